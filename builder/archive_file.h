// Writing an archive file: the archive goes to a temporary file beside the target, renamed
// over it only once complete and flushed, so when anything fails no archive is produced, an
// existing file of that name stays as it was, and the result names every problem. Asked to,
// it first opens the archive it replaces and lends the writer the blocks of files whose bytes
// have not changed, which gives the same bytes as a full build.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/archive_writer.h"
#include "platform/replacing_file.h"

namespace sdf {

class ArchiveFileImage;

class ArchiveFileOutput : public ArchiveOutput {
 public:
  static std::optional<ArchiveFileOutput> Create(const std::filesystem::path& target,
                                                 std::error_code& error);

  std::string Name() const override { return name_; }
  // Collects small writes into larger ones: an archive of many small files would otherwise
  // cost one system call per block on the writing thread. WriteAt writes out what is held
  // first, so its failure also reports any failure of the appended bytes.
  bool Write(std::span<const std::byte> data, std::error_code& error) override;
  bool WriteAt(std::uint64_t position, std::span<const std::byte> data,
               std::error_code& error) override;
  // From a ArchiveFileImage, the system copies the bytes (platform/copy_range.h); adjacent
  // ranges are gathered into one copy. Other sources are read and appended.
  bool AppendFrom(const ArchiveImage& source, std::uint64_t offset, std::uint64_t size,
                  std::error_code& error) override;
  // Writes out what is held or still to be copied; call before the source of a copy closes.
  bool Flush(std::error_code& error);
  // The temporary file being written, for reading back what was written.
  File& file() { return file_.file(); }
  // The file this output replaces once committed.
  const std::filesystem::path& targetPath() const { return file_.targetPath(); }
  // Writes out what is held and puts the archive under the target's name; see
  // ReplacingFile::Commit.
  bool Commit(std::error_code& error) { return Flush(error) && file_.Commit(error); }

 private:
  ArchiveFileOutput(std::string name, ReplacingFile file)
      : name_(std::move(name)), file_(std::move(file)) {}
  bool FlushHeld(std::error_code& error);
  bool FlushCopy(std::error_code& error);
  // Appends `data` to the file and hands each run of written bytes to the disk.
  bool WriteOut(std::span<const std::byte> data, std::error_code& error);

  std::string name_;  // the target as the caller gave it
  ReplacingFile file_;
  std::uint64_t end_ = 0;  // what was appended, held bytes included
  std::vector<std::byte> held_;
  std::uint64_t unhintedBytes_ = 0;  // written since the last run was handed to the disk
  // A copy still to be made, after everything held (at most one of the two is pending).
  const File* copySource_ = nullptr;
  std::uint64_t copyOffset_ = 0;
  std::uint64_t copySize_ = 0;
};

// What became of the archive a build replaces when its blocks were offered for reuse.
struct PreviousArchiveReport {
  bool found = false;      // there was a file to look at
  std::size_t blocks = 0;  // its blocks that files could take
  std::string note;        // why it, or a part of it, was not used; empty when all was sound
};

// Writes `table` as an archive of `type` into `output`, reading the files below `baseDir`,
// and leaves the commit to the caller, so that several archives can be replaced together. With
// `previous` given and a compressed type, the file the output replaces is read first and its
// blocks reused where a file's bytes are what one holds; `previous` then says what came of it.
// That file is closed again before this returns, so it is never open at the rename.
WriteResult WriteArchiveFileInto(DirTable& table, ArchiveFileOutput& output, ArchiveType type,
                                 const std::filesystem::path& baseDir,
                                 const WriteOptions& options = {},
                                 PreviousArchiveReport* previous = nullptr);

// As WriteArchiveFileInto, into a temporary file beside `target` that is committed here.
WriteResult WriteArchiveFile(DirTable& table, const std::filesystem::path& target, ArchiveType type,
                             const std::filesystem::path& baseDir, const WriteOptions& options = {},
                             PreviousArchiveReport* previous = nullptr);

}  // namespace sdf
