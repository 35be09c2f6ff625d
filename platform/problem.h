// What went wrong with one input or output, for the caller to show: the path as the user knows
// it and the reason in plain words. The one result shape above platform/'s error codes, so it
// lives at the bottom where every layer can return it.
#pragma once

#include <string>

namespace sdf {

struct Problem {
  std::string path;
  std::string reason;

  std::string Describe() const { return path.empty() ? reason : path + ": " + reason; }
  bool operator==(const Problem&) const = default;
};

}  // namespace sdf
