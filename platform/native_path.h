// The rules of the system's own path spelling, as UTF-8 text: which bytes separate components,
// which one list entries and reports use, and when a full path lies inside a directory. POSIX:
// '/' only, names compared byte for byte. Windows: '\' and '/' both separate, '\' is shown, and
// the base-directory test compares ASCII letters without regard to case, as its file systems do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sdf {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kPathSeparators = "/";
#endif

constexpr bool IsPathSeparator(char c) {
  return kPathSeparators.find(c) != std::string_view::npos;
}

// `path` less its trailing separators; a root ("/", "C:\") keeps its own.
std::string WithoutTrailingSeparators(std::string path);

// The part of the full path `path` below the full path `directory`, or nullopt when `path` is
// not inside it. Both are resolved and without trailing separators (a root keeps its own); an
// empty result means `path` is `directory` itself.
std::optional<std::string> PathBelow(std::string_view directory, std::string_view path);

}  // namespace sdf
