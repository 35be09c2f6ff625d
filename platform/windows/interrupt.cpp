#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

#include "platform/work_files.h"

// The console calls its handler on a thread of its own, where ordinary code may run. For the
// closing of the window the system waits a few seconds for the handler, enough for the removal.
namespace sdf {
namespace {

constexpr UINT kInterruptedStatus = 130;

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  if (interrupted.exchange(true)) ::ExitProcess(kInterruptedStatus);
  InterruptGate().lock();
  RemoveWorkFilesOfThisRun();
  ::ExitProcess(kInterruptedStatus);
}

}  // namespace

void UseTidyInterrupts() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace sdf
