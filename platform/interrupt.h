// Ending a program by an interrupt the tidy way. Once UseTidyInterrupts() has run, SIGINT,
// SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break and closing the console window) remove
// every temporary file and lock file of this run, then end the program with status 128 plus
// the signal's number (130 for Ctrl-C; 130 for each of them on Windows). Files that the run
// has not yet replaced keep their old content, byte for byte. A second interrupt while the
// first is being handled ends the program at once. A program that comes to its end after an
// interrupt has come (one held back until a replacement was done) ends with that status too.
#pragma once

#include <mutex>

namespace sdf {

// Installs the handling; call once, early in main, before threads start.
void UseTidyInterrupts();

// While one lives, an interrupt waits before it removes anything: for replacing several files
// as one step (both archives of a build), which an interrupt must not cut in half.
class InterruptsHeldBack {
 public:
  InterruptsHeldBack();
  ~InterruptsHeldBack();
  InterruptsHeldBack(const InterruptsHeldBack&) = delete;
  InterruptsHeldBack& operator=(const InterruptsHeldBack&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// For the two halves: held by InterruptsHeldBack, taken for good by the interrupt's handling.
std::recursive_mutex& InterruptGate();

}  // namespace sdf
