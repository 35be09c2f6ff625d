#include "platform/native_path.h"

#include "platform/ascii.h"

namespace sdf {
namespace {

// A root is "/" on POSIX, and "C:\" or "\\server\share\" on Windows: what stays when every
// component is taken off, recognisable by ending in a separator after trimming.
bool IsRoot(std::string_view path) {
#ifdef _WIN32
  if (path.size() == 3 && path[1] == ':' && IsPathSeparator(path[2])) return true;
#endif
  return path.size() == 1 && IsPathSeparator(path[0]);
}

bool SameText(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return EqualsIgnoreCaseAscii(a, b);
#else
  return a == b;
#endif
}

}  // namespace

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && IsPathSeparator(path.back()) && !IsRoot(path)) path.pop_back();
  return path;
}

std::optional<std::string> PathBelow(std::string_view directory, std::string_view path) {
  if (SameText(path, directory)) return std::string();
  if (directory.empty()) return std::nullopt;
  // A component boundary is needed, so that a sibling such as /data2 does not pass for /data;
  // a root already ends with its separator.
  const std::size_t skip =
      IsPathSeparator(directory.back()) ? directory.size() : directory.size() + 1;
  if (path.size() <= skip || !SameText(path.substr(0, directory.size()), directory) ||
      !IsPathSeparator(path[skip - 1])) {
    return std::nullopt;
  }
  return std::string(path.substr(skip));
}

}  // namespace sdf
