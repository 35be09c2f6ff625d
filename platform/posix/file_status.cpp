/*
 * Gathers size, times and identity of regular files, by path, by name below a directory, or from
 * an open file. The three ways differ only in the stat call and meet in Checked, which refuses
 * anything but a regular file and converts the rest. FileStatusesBelow keeps its directory open,
 * so looking up many names does not walk the directory's own path again for each.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace sdf {
namespace {

// Widened to 64 bits before the multiplication: 2 seconds and 5 nanoseconds give 2000000005.
std::int64_t Nanoseconds(const struct timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileStatus FromStat(const struct stat& info) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modifiedNs = Nanoseconds(info.st_mtim);
  status.changedNs = Nanoseconds(info.st_ctim);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  return status;
}

// A directory gets an error of its own, so that callers can tell it from devices, pipes and
// sockets.
std::optional<FileStatus> Checked(const struct stat& info, std::error_code& error) {
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                       : std::errc::invalid_argument);
    return std::nullopt;
  }
  error.clear();
  return FromStat(info);
}

}  // namespace

std::optional<FileStatus> RegularFileStatus(const std::filesystem::path& path,
                                            std::error_code& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Checked(info, error);
}

FileStatusesBelow::FileStatusesBelow(const std::filesystem::path& directory)
    : directory_(directory) {
#ifdef O_PATH
  // O_PATH gives a descriptor that serves only as a starting point for lookups, and needs no read
  // permission on the directory.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  // A failure is not reported here: Of sees the negative descriptor and goes by the full path,
  // whose lookup gives the error.
  directoryFd_ = ::open(directory_.empty() ? "." : directory_.c_str(), kFlags);
}

FileStatusesBelow::~FileStatusesBelow() {
  if (directoryFd_ >= 0) ::close(directoryFd_);
}

std::optional<FileStatus> FileStatusesBelow::Of(std::string_view relative,
                                                std::error_code& error) const {
  // Kept per thread: a name is copied only to end it with a 0 byte.
  thread_local std::string name;
  name.assign(relative);
  // Backslashes count as separators, so sub\a.txt is looked up as sub/a.txt.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (directoryFd_ < 0) return RegularFileStatus(directory_ / name, error);
  struct stat info {};
  // With flags 0 links are followed, as in RegularFileStatus, so both ways describe the same file.
  if (::fstatat(directoryFd_, name.c_str(), &info, 0) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Checked(info, error);
}

std::optional<std::uint64_t> FileStatusesBelow::SizeOf(std::string_view relative,
                                                       std::error_code& error) const {
  auto status = Of(relative, error);
  if (!status) return std::nullopt;
  return status->size;
}

// The open file is asked directly, so the name is not needed, and the answer fits the opened file
// even if the name now leads to another.
std::optional<FileStatus> FileStatusesBelow::OfOpened(std::string_view, const File& file,
                                                      std::error_code& error) const {
  return StatusOf(file, error);
}

std::optional<FileStatus> StatusOf(const File& file, std::error_code& error) {
  struct stat info {};
  if (::fstat(file.NativeHandle(), &info) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Checked(info, error);
}

}  // namespace sdf
