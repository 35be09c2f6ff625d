/*
 * Owns one file descriptor and does reading, writing, positioning and flushing on it. Transfers
 * loop over short counts and interrupted calls, so a caller sees either the full amount, the end
 * of the file or an error. Read, Write, Seek and Position share the descriptor's file position,
 * while ReadAt leaves it alone. Errors travel through the error argument, which is cleared on
 * success. Close reports a failure that the destructor would drop.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sdf {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

}  // namespace

// Follows links, so a link to a regular file gives the size of its target.
std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path,
                                             std::error_code& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = LastError();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                       : std::errc::invalid_argument);
    return std::nullopt;
  }
  error.clear();
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<File> File::OpenForReading(const std::filesystem::path& path,
                                         std::error_code& error) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below as not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  // Owned from here on, so the early returns below close the descriptor.
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = LastError();
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  // O_NONBLOCK stays set: it changes nothing for a regular file.
  error.clear();
  return file;
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, std::error_code& error) {
  // O_EXCL lets the call succeed only if it makes the file itself; an existing one is neither
  // opened nor truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return File(fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closes the file held so far, ignoring any error; call Close first where that error matters.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills the buffer unless the file ends first, so a count below the buffer's size means the end
// was reached, and 0 that nothing was left. After an error the position may already have moved
// past bytes whose count is not returned.
std::optional<std::size_t> File::Read(std::span<std::byte> buffer, std::error_code& error) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t got = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  error.clear();
  return done;
}

// The offset advances with the bytes received: for 100 bytes at 50, a first read of 60 is followed
// by one of 40 at 110. As the shared position is not used, threads can read through one File at
// once.
std::optional<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::byte> buffer,
                                        std::error_code& error) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t got =
        ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  error.clear();
  return done;
}

// The system may take only part of the data per call, so the rest is offered again. After an
// error, part of the data may already be in the file.
bool File::Write(std::span<const std::byte> data, std::error_code& error) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd_, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  error.clear();
  return true;
}

bool File::Seek(std::uint64_t position, std::error_code& error) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

std::optional<std::uint64_t> File::Position(std::error_code& error) const {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return static_cast<std::uint64_t>(position);
}

std::optional<std::uint64_t> File::Size(std::error_code& error) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return static_cast<std::uint64_t>(info.st_size);
}

// Waits until the file's data and metadata have been handed to the storage device.
bool File::Sync(std::error_code& error) {
  if (::fsync(fd_) != 0) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

// Starts writing the range's changed pages without waiting for them. It does not replace Sync:
// metadata is not written and the result is ignored. Outside Linux it does nothing.
void File::StartWriteOut(std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

bool File::Close(std::error_code& error) {
  // Given up before the close, so that the destructor does not close the same number again, which
  // might by then belong to another file. That holds even if the close fails, and a second Close
  // succeeds without doing anything.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace sdf
