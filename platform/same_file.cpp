#include "platform/same_file.h"

namespace sdf {

// Windows answers it itself, so that a path past MAX_PATH works too.
#ifndef _WIN32
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b,
                std::error_code& error) {
  error.clear();
  return std::filesystem::equivalent(a, b, error);
}
#endif

}  // namespace sdf
