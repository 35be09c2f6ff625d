// Writes a file that may already exist without ever leaving it half-written: the data goes to
// a new temporary file in the same directory, which Commit() flushes and renames over the
// target. Until then the target is untouched; an object destroyed without a successful
// Commit() removes its temporary file. The temporary name starts with a dot and never equals
// the target's name, so a reader never sees a partial file under the real name.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.h"

namespace sdf {

class ReplacingFile {
 public:
  static std::optional<ReplacingFile> Create(const std::filesystem::path& target,
                                             std::error_code& error);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  File& file() { return file_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  const std::filesystem::path& targetPath() const { return target_; }

  // Flushes and closes the temporary file, then renames it over the target. On failure the
  // temporary file is removed and the target keeps what it had.
  bool Commit(std::error_code& error);

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, File file);
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  File file_;
  bool active_ = true;
};

}  // namespace sdf
