// List entries as the system spells them, for tests that compare a list with paths written
// with '/'.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/native_path.h"

namespace sdf::test_support {

#ifdef _WIN32
inline constexpr bool kCaseSensitiveFiles = false;
#else
inline constexpr bool kCaseSensitiveFiles = true;
#endif

inline std::string Entry(std::string path) {
  std::replace(path.begin(), path.end(), '/', kPathSeparator);
  return path;
}
inline std::vector<std::string> Entries(std::vector<std::string> paths) {
  for (std::string& path : paths) path = Entry(path);
  return paths;
}

}  // namespace sdf::test_support
