#include "platform/file_lock.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"
#include "platform/work_files_record.h"

// The lock is the open lock file itself: opened with no sharing at all, so a second opener
// gets a sharing violation while the holder lives, and with FILE_FLAG_DELETE_ON_CLOSE, so the
// file goes when the holder closes it, also when the system closes it for a killed process.
// A file under the lock's name that is not ours (a user's, with other content; a directory; a
// link) is never opened for deletion: the lock fails and says why.
namespace sdf {
namespace {

constexpr DWORD kLockFlags =
    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE OpenLock(const std::filesystem::path& path, DWORD disposition) {
  return ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                       nullptr, disposition, kLockFlags, nullptr);
}

// Whether the existing file at `path` may be taken over as a lock: empty or holding our mark,
// a regular file and no link. Opened without deletion, so a refused file stays.
std::error_code CheckExisting(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::LastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  HANDLE file = ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION
               ? std::make_error_code(std::errc::resource_unavailable_try_again)
               : windows::LastError();
  }
  char text[64];
  DWORD got = 0;
  const bool read = ::ReadFile(file, text, sizeof text, &got, nullptr);
  ::CloseHandle(file);
  const std::string_view content(text, got);
  if (!read || !(content.empty() || content == kLockMark)) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {};
}

}  // namespace

std::optional<FileLock> FileLock::TryAcquire(const std::filesystem::path& guarded,
                                             std::error_code& error) {
  const std::optional<std::filesystem::path> target = ReplacementTarget(guarded, error);
  if (!target) return std::nullopt;
  std::filesystem::path path = LockFileOf(*target);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // A lock file that its holder has just closed refuses opens with access denied until the
  // system has removed it: a moment, so try again for a little while.
  for (int attempt = 0; attempt < 50 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    handle = OpenLock(path, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) break;
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS) {
      error = CheckExisting(path);
      if (error == std::errc::no_such_file_or_directory) continue;  // gone meanwhile
      if (error) return std::nullopt;
      handle = OpenLock(path, OPEN_EXISTING);
      if (handle != INVALID_HANDLE_VALUE) break;
      code = ::GetLastError();
    }
    if (code == ERROR_SHARING_VIOLATION) {
      error = std::make_error_code(std::errc::resource_unavailable_try_again);
      return std::nullopt;
    }
    if (code != ERROR_ACCESS_DENIED && code != ERROR_FILE_NOT_FOUND) {
      error = {static_cast<int>(code), std::system_category()};
      return std::nullopt;
    }
    ::Sleep(1);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
    return std::nullopt;
  }
  DWORD written = 0;
  ::SetEndOfFile(handle);
  ::WriteFile(handle, kLockMark.data(), DWORD(kLockMark.size()), &written, nullptr);
  error.clear();
  return FileLock(std::move(path), reinterpret_cast<std::intptr_t>(handle));
}

std::string FileLock::FailureReason(const std::filesystem::path& guarded,
                                    const std::error_code& error) {
  std::error_code ignored;
  const std::filesystem::path path =
      LockFileOf(ReplacementTarget(guarded, ignored).value_or(guarded));
  const std::string lockName = Utf8FromPath(path.filename());
  if (error == std::errc::resource_unavailable_try_again) {
    return "another build of " + Utf8FromPath(guarded.filename()) + " is running";
  }
  if (error == std::errc::too_many_symbolic_link_levels) {
    return "the lock file's name " + lockName +
           " is taken by a link, which is not followed; remove it to build here";
  }
  if (error == std::errc::is_a_directory) {
    return "the lock file's name " + lockName + " is taken by a directory; remove it to build here";
  }
  if (error == std::errc::file_exists) {
    return "a file named " + lockName + " is there that is not a lock file of this program; " +
           "it is left as it is: remove or rename it to build here";
  }
  return "cannot write: " + error.message() + " (making the lock file " + lockName + ")";
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // removes the lock file
}

}  // namespace sdf
