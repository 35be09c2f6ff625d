#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/windows/last_error.h"

// The lock is the open lock file itself: opened with no sharing at all, so a second opener
// gets a sharing violation while the holder lives, and with FILE_FLAG_DELETE_ON_CLOSE, so the
// file goes when the holder closes it, also when the system closes it for a killed process.
namespace sdf {

std::optional<FileLock> FileLock::TryAcquire(const std::filesystem::path& guarded,
                                             std::error_code& error) {
  std::filesystem::path path = LockFileOf(guarded);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  // A lock file that its holder has just closed refuses opens with access denied until the
  // system has removed it: a moment, so try again for a little while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED) break;
    ::Sleep(1);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = code == ERROR_SHARING_VIOLATION
                ? std::make_error_code(std::errc::resource_unavailable_try_again)
                : windows::LastError();
    return std::nullopt;
  }
  error.clear();
  return FileLock(std::move(path), reinterpret_cast<std::intptr_t>(handle));
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // removes the lock file
}

}  // namespace sdf
