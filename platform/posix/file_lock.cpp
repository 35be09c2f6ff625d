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
namespace {

constexpr std::string_view kLockPrefix = ".sdf-lock-";
constexpr std::size_t kHashDigits = 16;

// FNV-1a: a stable name for the same file on every run and machine.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace

std::filesystem::path FileLock::LockFileOf(const std::filesystem::path& guarded) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = NameHash(guarded.filename().native());
  std::string name(kLockPrefix);
  for (std::size_t i = 0; i < kHashDigits; ++i) name += kHex[(hash >> (60 - 4 * i)) & 0xF];
  return guarded.parent_path() / name;
}

bool FileLock::IsLockFileName(std::string_view name) {
  if (name.size() != kLockPrefix.size() + kHashDigits || !name.starts_with(kLockPrefix)) {
    return false;
  }
  return name.substr(kLockPrefix.size()).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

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
