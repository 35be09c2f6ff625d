/*
 * Shares one process-wide gate, recursive so that InterruptsHeldBack objects may nest on one
 * thread.
 */
#include "platform/interrupt.h"

namespace sdf {

std::recursive_mutex& InterruptGate() {
  static std::recursive_mutex gate;
  return gate;
}

InterruptsHeldBack::InterruptsHeldBack() : lock_(InterruptGate()) {}
InterruptsHeldBack::~InterruptsHeldBack() = default;

}  // namespace sdf
