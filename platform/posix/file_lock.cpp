#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "platform/work_files_record.h"

namespace sdf {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the file holds nothing or our mark: a lock file of ours, perhaps one that a
// killed holder left. Anything else under the lock name is the user's and stays as it is.
bool HoldsOnlyOurMark(int fd) {
  char text[64];
  ssize_t got;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  const std::string_view content(text, std::size_t(got));
  return content.empty() || (content.size() == kLockMark.size() && content == kLockMark);
}

// One attempt at the lock file at `path`: its descriptor, held and marked; else -1, with
// `again` when the file held had lost its name meanwhile, or `error`.
int TakeLockFile(const std::filesystem::path& path, bool& again, std::error_code& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0644);
  if (fd < 0) {
    error = errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                           : LastError();
    return -1;
  }
  struct stat opened {
  }, named{};
  // Only a regular file of our own user is ever taken over, and so later removed.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
    error = S_ISREG(opened.st_mode) ? std::make_error_code(std::errc::permission_denied)
                                    : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return -1;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                 : LastError();
    ::close(fd);
    return -1;
  }
  if (::lstat(path.c_str(), &named) != 0 || !SameFile(opened, named)) {
    ::close(fd);
    again = true;
    return -1;
  }
  if (!HoldsOnlyOurMark(fd)) {
    error = std::make_error_code(std::errc::file_exists);
    ::close(fd);
    return -1;
  }
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, kLockMark.data(), kLockMark.size(), 0) != ssize_t(kLockMark.size())) {
    error = LastError();
    // Held, and it held nothing or our mark: a lock file of ours, which is not left behind.
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<FileLock> FileLock::TryAcquire(const std::filesystem::path& guarded,
                                             std::error_code& error) {
  // The lock of the file that the name leads to: a link to an archive and the archive's own
  // name share one lock.
  const std::optional<std::filesystem::path> target = ReplacementTarget(guarded, error);
  if (!target) return std::nullopt;
  const std::filesystem::path path = LockFileOf(*target);
  // The holder removes the file as it lets go, so a file locked here may have lost its name
  // meanwhile: then try again with the file that has the name now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool again = false;
    // Made and recorded as one step, so that an interrupt never leaves a lock file behind.
    const int fd = TakeRecordedLockFile(path, [&] { return TakeLockFile(path, again, error); });
    if (fd >= 0) {
      error.clear();
      return FileLock(path, fd);
    }
    if (!again) return std::nullopt;
  }
  error = std::make_error_code(std::errc::resource_unavailable_try_again);
  return std::nullopt;
}

std::string FileLock::FailureReason(const std::filesystem::path& guarded,
                                    const std::error_code& error) {
  std::error_code ignored;
  const std::filesystem::path path =
      LockFileOf(ReplacementTarget(guarded, ignored).value_or(guarded));
  const std::string lockName = Utf8FromPath(path.filename());
  struct stat info {};
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  const std::string ofUser =
      exists && info.st_uid != ::geteuid() ? " of user id " + std::to_string(info.st_uid) : "";
  if (error == std::errc::resource_unavailable_try_again) {
    const std::string running =
        "another build of " + Utf8FromPath(guarded.filename()) + " is running";
    if (ofUser.empty()) return running;
    return running + " (the lock file " + lockName + " is held by user id " +
           std::to_string(info.st_uid) + ")";
  }
  if (exists && S_ISLNK(info.st_mode)) {
    return "the lock file's name " + lockName + " is taken by a symbolic link" + ofUser +
           ", which is not followed; remove it to build here";
  }
  if (exists && S_ISDIR(info.st_mode)) {
    return "the lock file's name " + lockName + " is taken by a directory" + ofUser +
           "; remove it to build here";
  }
  if (exists && !S_ISREG(info.st_mode)) {
    return "the lock file's name " + lockName + " is taken by something that is not a file" +
           ofUser + "; remove it to build here";
  }
  if (!ofUser.empty()) {
    return "the lock file " + lockName + " belongs to another user (user id " +
           std::to_string(info.st_uid) +
           "): their build may be running, or the name is taken; it is not taken over";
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
  if (handle_ < 0) return;
  // Removed while still held, so that no one locks a file that is about to lose its name.
  RemoveRecordedLockFile(path_, static_cast<int>(handle_));
  ::close(static_cast<int>(handle_));
}

}  // namespace sdf
