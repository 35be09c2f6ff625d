// What a status query tells of a file without reading it, as a rebuild compares it with what it
// recorded the last time: length, the times of the last change to the content and to the file
// itself, and the file's identity on its volume. Two equal records of one path mean the file
// was not written between them, except within one tick of the file system's clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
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

// Statuses of many files below one directory, as a rebuild looks at every listed file: a
// query walks only the relative path (on POSIX from the directory opened once) and allocates
// nothing once its thread's buffer is long enough. Safe from several threads at once. The
// relative path is UTF-8; a backslash in it counts as a separator.
class FileStatusesBelow {
 public:
  explicit FileStatusesBelow(const std::filesystem::path& directory);
  ~FileStatusesBelow();
  FileStatusesBelow(const FileStatusesBelow&) = delete;
  FileStatusesBelow& operator=(const FileStatusesBelow&) = delete;

  // As RegularFileStatus(directory / relative).
  std::optional<FileStatus> Of(std::string_view relative, std::error_code& error) const;
  // Of(relative)->size, by the cheapest query the system has for a size alone (on Windows one
  // by name, which opens no handle of the program's own).
  std::optional<std::uint64_t> SizeOf(std::string_view relative, std::error_code& error) const;
  // The status of `file`, opened by `relative`, from the open file itself: what Of(relative)
  // would give at that moment. On Windows the volume is taken to be the one of the directory
  // that holds the name, which it is unless the name is a link to another volume; such a
  // file's status then differs from Of's, so that a comparison of the two can only fail.
  std::optional<FileStatus> OfOpened(std::string_view relative, const File& file,
                                     std::error_code& error) const;

 private:
  std::filesystem::path directory_;
  int directoryFd_ = -1;  // POSIX: the directory; -1 where the query goes by the whole path
};

}  // namespace sdf
