#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace sdf {
namespace {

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

std::optional<FileStatus> StatusOf(const File& file, std::error_code& error) {
  struct stat info {};
  if (::fstat(file.NativeHandle(), &info) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Checked(info, error);
}

}  // namespace sdf
