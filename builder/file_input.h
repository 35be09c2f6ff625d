// The files to pack, on disk: the status query that measures a file for the tree, and the
// input opener through which the writer reads each file below the base directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_io.h"
#include "archive/dir_table.h"
#include "platform/file_status.h"
#include "platform/problem.h"

namespace sdf {

// Adds the file at `path` (relative to `baseDir`) to `table`, measured by one status query.
// Whether it can be read is the writer's to find out when it reads it; here it is refused only
// for what the tree refuses and for not being an existing regular file.
std::optional<Problem> AddFileFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                       std::string_view path);

// AddFileFromDisk for every entry, in order, with the status queries made on `jobs` threads
// (0: one per core) ahead of the adds, which a build of many small files would otherwise wait
// for one by one. Returns what was refused, in order.
std::vector<Problem> AddFilesFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                      const std::vector<std::string>& entries, unsigned jobs = 0);

class FileInputOpener : public InputOpener {
 public:
  // Relative source paths are opened below `baseDir`; an empty one means the current
  // directory.
  explicit FileInputOpener(std::filesystem::path baseDir)
      : baseDir_(std::move(baseDir)), statuses_(baseDir_) {}

  std::unique_ptr<InputFile> Open(const std::string& sourcePath,
                                  std::error_code& error) const override;

 private:
  std::filesystem::path baseDir_;
  FileStatusesBelow statuses_;  // an open file's status, as a query by its name gives it
};

}  // namespace sdf
