/*
 * Hands lines to a sink that copies of one DebugOutput share together with its mutex.
 */
#include "platform/debug_output.h"

#include <cstdio>

#include "platform/console.h"

namespace sdf {

DebugOutput::DebugOutput(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

DebugOutput DebugOutput::Stderr() {
  return DebugOutput([](std::string_view line) {
    WriteText(stderr, line);
    std::fflush(stderr);
  });
}

void DebugOutput::Send(std::string_view line) const {
  if (!shared_ || !shared_->sink) return;
  // Held while the sink runs, so a sink must not send to this same channel.
  std::lock_guard lock(shared_->mutex);
  shared_->sink(line);
}

}  // namespace sdf
