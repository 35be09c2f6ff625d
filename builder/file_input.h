// The files to pack, on disk: the status query that measures a file for the tree, and the
// input opener through which the writer reads each file below the base directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "archive/archive_io.h"
#include "archive/dir_table.h"
#include "archive/problem.h"

namespace sdf {

// Adds the file at `path` (relative to `baseDir`) to `table`, measured by one status query.
// Whether it can be read is the writer's to find out when it reads it; here it is refused only
// for what the tree refuses and for not being an existing regular file.
std::optional<Problem> AddFileFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                       std::string_view path);

class FileInputOpener : public InputOpener {
 public:
  // Relative source paths are opened below `baseDir`; an empty one means the current
  // directory.
  explicit FileInputOpener(std::filesystem::path baseDir) : baseDir_(std::move(baseDir)) {}

  std::unique_ptr<InputFile> Open(const std::string& sourcePath,
                                  std::error_code& error) const override;

 private:
  std::filesystem::path baseDir_;
};

}  // namespace sdf
