// How `sdf` talks to the user: results on stdout, one line per problem on stderr, each naming
// the file and what went wrong ("sdf: FILE: what went wrong"), on a line of its own also while
// a progress line is shown.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/console.h"
#include "platform/problem.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {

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
