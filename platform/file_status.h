// What a status query tells of a file without reading it, as a rebuild compares it with what it
// recorded the last time: length, the times of the last change to the content and to the file
// itself, and the file's identity on its volume. Two equal records of one path mean the file
// was not written between them, except within one tick of the file system's clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.h"

namespace sdf {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // content last written, ns since 1970
  // POSIX: the inode's last change (ctime), which no program can set back. Windows: the
  // change time of the file's basic information, which moves on the same events.
  std::int64_t changedNs = 0;
  std::uint64_t device = 0;  // POSIX: st_dev; Windows: the volume serial number
  std::uint64_t inode = 0;   // POSIX: st_ino; Windows: the file index

  bool operator==(const FileStatus&) const = default;
};

// The status of the regular file at `path` (links followed). Directories and other
// non-regular files are refused as File::OpenForReading refuses them.
std::optional<FileStatus> RegularFileStatus(const std::filesystem::path& path,
                                            std::error_code& error);

// The status of an open file.
std::optional<FileStatus> StatusOf(const File& file, std::error_code& error);

}  // namespace sdf
