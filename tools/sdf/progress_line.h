// A one-line progress display on stderr for long packing work. It shows only when stderr is a
// terminal and the work has run for a moment, so short runs and logs stay clean.
#pragma once

#include <chrono>
#include <string>

#include "archive/archive_writer.h"

namespace sdf::cli {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { Clear(); }

  void Update(const std::string& label, const WriteProgress& progress);
  // Erases the line, if one is shown, before other output.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace sdf::cli
