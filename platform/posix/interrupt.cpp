#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/work_files.h"
#include "platform/work_files_record.h"

// The signal handler itself only passes the signal on through a pipe, which is all it may
// safely do; a thread of its own waits for it there and does the removal with ordinary code.
namespace sdf {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int pipeEnds[2] = {-1, -1};
std::atomic<bool> interrupted{false};

void OnSignal(int signal) {
  if (interrupted.exchange(true)) ::_exit(128 + signal);
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(pipeEnds[1], &number, 1);
}

void WaitForSignal() {
  unsigned char number = 0;
  ssize_t got;
  do {
    got = ::read(pipeEnds[0], &number, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return;
  // Taken for good: a replacement in progress finishes first, none starts after.
  InterruptGate().lock();
  RemoveWorkFilesOfThisRun();
  ::_exit(128 + number);
}

// A program that comes to its end after an interrupt has come (a replacement held it back to
// the last step) waits there for the interrupt's handling, which ends it: the user sees the
// interrupt's status, and the handling does not race the program's own tidying up as it ends.
void WaitIfInterrupted() {
  if (!interrupted.load()) return;
  for (;;) ::pause();
}

}  // namespace

void UseTidyInterrupts() {
  if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  // Registered after the record of work files is made, so that it runs before that goes.
  MakeWorkFilesRecord();
  std::atexit(WaitIfInterrupted);
  std::thread(WaitForSignal).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) {
    struct sigaction previous {};
    // A signal that the caller's parent had ignored (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace sdf
