// How `sdf` talks to the user: results on stdout, one line per problem on stderr, each naming
// the file and what went wrong ("sdf: FILE: what went wrong"), on a line of its own also while
// a progress line is shown.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/path_text.h"
#include "platform/printable_name.h"
#include "platform/problem.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {

// A path as every report shows it: in the system's own spelling throughout, so on Windows with
// '\\' also in the part that came from an archive entry's name or was typed with '/', and
// escaped as a name is.
inline std::string ShownPath(const std::filesystem::path& path) {
  return PrintableName(Utf8FromPath(std::filesystem::path(path).make_preferred()));
}
inline std::string ShownPath(const std::string& utf8) {
  return ShownPath(PathFromUtf8(utf8));
}

inline void PrintError(std::string_view path, std::string_view reason) {
  ClearShownProgressLine();
  if (path.empty()) {
    sdf::PrintText(stderr, "sdf: %.*s\n", int(reason.size()), reason.data());
  } else {
    sdf::PrintText(stderr, "sdf: %.*s: %.*s\n", int(path.size()), path.data(), int(reason.size()),
                   reason.data());
  }
}

inline void PrintError(const Problem& problem) { PrintError(problem.path, problem.reason); }

}  // namespace sdf::cli
