#include "platform/path_text.h"

namespace sdf {

// The file system's names are bytes; UTF-8 is what they hold by convention, so nothing changes.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace sdf
