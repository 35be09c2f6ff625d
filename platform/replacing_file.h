// Writes a file that may already exist without ever leaving it half-written: the data goes to
// a new temporary file in the target's directory, which Commit() flushes and renames over the
// target. Until then the target is untouched; an object destroyed without a successful
// Commit() removes its temporary file.
//
// What the user sees of the target stays as it was, as far as a new file can keep it:
// - only a file the user may write is replaced: one that cannot be opened for writing is a
//   failure (std::errc::permission_denied, or the system's reason), although the rename alone
//   would only need the directory;
// - a symbolic link stays a link: the file it finally points to is replaced, and the temporary
//   file lies in that file's directory; a link that another user made in a sticky
//   world-writable directory is not followed, as the system itself would not follow it;
// - the permission bits are kept, and the owner and group where the process may set them;
// - a file with several hard links is split: the name written gets the new content, its other
//   names keep the old one.
//
// Temporary names are ".sdf-" and six letters or digits, in this run's work directory in the
// target's directory (see work_files.h): what a killed run left is removed by the next run
// that writes there, by proof, never by its name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace sdf {

struct ReplaceOptions {
  // Commit() flushes the file to the device before the rename and the directory after it, so
  // that the new content survives a crash of the machine. A caller that writes many files may
  // flush them all at once at its end instead.
  bool syncOnCommit = true;
};

// True for the names that ReplacingFile gives its temporary files. A user's file may have such
// a name too: it says nothing about whose a file is (IsOwnWorkFile does).
bool IsReplacingFileTemporaryName(std::string_view name);

class ReplacingFile {
 public:
  static std::optional<ReplacingFile> Create(const std::filesystem::path& target,
                                             std::error_code& error);
  static std::optional<ReplacingFile> Create(const std::filesystem::path& target,
                                             const ReplaceOptions& options, std::error_code& error);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  File& file() { return file_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  // The file that Commit() replaces: the target, or the file its links point to.
  const std::filesystem::path& targetPath() const { return target_; }

  // Flushes the temporary file, renames it over the target and closes it. On failure the
  // temporary file is removed and the target keeps what it had.
  bool Commit(std::error_code& error);

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, File file,
                const ReplaceOptions& options);
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  File file_;
  ReplaceOptions options_;
  bool active_ = true;
};

}  // namespace sdf
