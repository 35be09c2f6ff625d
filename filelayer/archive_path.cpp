/*
 * Builds the components in one pass, starting from one empty string, so "a//b" gives "A", "" and
 * "B".
 */
#include "filelayer/archive_path.h"

#include "platform/ascii.h"

namespace sdf {

std::vector<std::string> SplitArchivePath(std::string_view path) {
  std::vector<std::string> components(1);
  for (char c : path) {
    if (c == '\\' || c == '/') {
      components.emplace_back();
    } else {
      components.back() += ToUpperAscii(c);
    }
  }
  return components;
}

}  // namespace sdf
