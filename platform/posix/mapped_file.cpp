#include "platform/mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/file.h"

namespace sdf {
namespace {

// The copy in progress on this thread, if any: where a fault inside it jumps back to.
thread_local sigjmp_buf* tGuardedCopy = nullptr;
struct sigaction gPreviousBusAction {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (tGuardedCopy != nullptr) siglongjmp(*tGuardedCopy, 1);
  // Not ours: hand the signal to whoever had it before; returning re-runs the faulting access.
  if ((gPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && gPreviousBusAction.sa_sigaction) {
    gPreviousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  ::sigaction(SIGBUS, &gPreviousBusAction, nullptr);
}

void InstallBusHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: the jump leaves the handler without restoring the mask, so the signal must
    // not be blocked while it runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
  }();
  (void)installed;
}

}  // namespace

bool CopyMappedBytes(std::span<std::byte> destination, const std::byte* source) {
  if (destination.empty()) return true;
  InstallBusHandler();
  sigjmp_buf resume;
  if (sigsetjmp(resume, 0) != 0) {
    tGuardedCopy = nullptr;
    return false;
  }
  tGuardedCopy = &resume;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(destination.data(), source, destination.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tGuardedCopy = nullptr;
  return true;
}

std::optional<MappedFile> MappedFile::Open(const std::filesystem::path& path,
                                           std::error_code& error) {
  auto file = File::OpenForReading(path, error);
  if (!file) return std::nullopt;
  auto size = file->Size(error);
  if (!size) return std::nullopt;
  if (*size == 0) return MappedFile(nullptr, 0);
  if (*size > std::numeric_limits<std::size_t>::max()) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  void* data = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE,
                      file->NativeHandle(), 0);
  if (data == MAP_FAILED) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  error.clear();
  return MappedFile(static_cast<const std::byte*>(data), static_cast<std::size_t>(*size));
}

void MappedFile::Unmap() {
  if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace sdf
