#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace sdf {
std::optional<FileLock> FileLock::TryAcquire(const std::filesystem::path& guarded,
                                             std::error_code& error) {
  const std::filesystem::path path = LockFileOf(guarded);
  // The holder removes the file as it lets go, so a file locked here may have lost its name
  // meanwhile: then try again with the file that has the name now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = {errno, std::generic_category()};
      return std::nullopt;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                   : std::error_code{errno, std::generic_category()};
      ::close(fd);
      return std::nullopt;
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      error.clear();
      return FileLock(path, fd);
    }
    ::close(fd);
  }
  error = std::make_error_code(std::errc::resource_unavailable_try_again);
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

FileLock::~FileLock() {
  if (handle_ < 0) return;
  // Removed while still held, so that no one locks a file that is about to lose its name.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
}

}  // namespace sdf
