// The diagnostics channel. Library code sends its fixed English lines here (each ends in a
// line feed) and never prints; the program decides where they go: nowhere by default, stderr
// under --verbose, a list that a test or the desktop program shows.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace sdf {

class DebugOutput {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Discards everything.
  DebugOutput() = default;
  explicit DebugOutput(Sink sink);

  static DebugOutput Stderr();

  // Safe to call from several threads at once; the sink sees one line at a time.
  void Send(std::string_view line) const;

 private:
  struct Shared {
    Sink sink;
    std::mutex mutex;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace sdf
