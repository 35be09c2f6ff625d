#include "archive/archive_writer.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "archive/data_block.h"
#include "archive/directory_area.h"
#include "archive/rolling_xor.h"
#include "platform/file.h"
#include "platform/little_endian.h"
#include "platform/replacing_file.h"

namespace sdf {
namespace {

class Writer {
 public:
  Writer(DirTable& table, const std::filesystem::path& target, ArchiveType type,
         const WriteOptions& options)
      : table_(table), target_(target), type_(type), options_(options) {}

  WriteResult Run();

 private:
  void Fail(std::string path, std::string reason) {
    result_.problems.push_back({std::move(path), std::move(reason)});
  }
  void FailOutput(std::string_view diagnostic, const std::error_code& error) {
    options_.debug.Send(diagnostic);
    Fail(target_.string(), "cannot write (" + error.message() + ")");
  }
  bool WriteHeaderAndDirectoryBlocks(File& out);
  void WriteDataBlock(File& out, EntryRecord& entry);
  void CheckInput(const EntryRecord& entry);
  std::optional<std::vector<std::byte>> ReadInput(const EntryRecord& entry);
  bool RewriteDirectoryBlocksAndSize(File& out);

  DirTable& table_;
  const std::filesystem::path& target_;
  const ArchiveType type_;
  const WriteOptions& options_;
  WriteResult result_;
  WriteProgress progress_;
  std::uint64_t position_ = 0;
};

bool Writer::WriteHeaderAndDirectoryBlocks(File& out) {
  std::error_code error;
  std::array<std::byte, layout::kHeaderSize> header{};
  std::copy(layout::kMagic.begin(), layout::kMagic.end(), header.begin());
  header[layout::kFlagsOffset] = static_cast<std::byte>(HeaderFlagsFor(type_));
  if (!out.Write(std::span(header).first(4), error)) {
    FailOutput("Couldn't write header\n", error);
    return false;
  }
  // The first four bytes again, as the placeholder of the total size.
  if (!out.Write(std::span(header).first(4), error)) {
    FailOutput("Couldn't write filesize\n", error);
    return false;
  }
  std::byte rootCount[4];
  StoreLe32(rootCount, table_.records()[0].entryCount());
  ScrambleArchive(rootCount);
  std::vector<std::byte> directory = BuildDirectoryArea(table_);
  if (!out.Write(rootCount, error) || !out.Write(directory, error)) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  position_ = layout::kHeaderSize + directory.size();
  return true;
}

std::optional<std::vector<std::byte>> Writer::ReadInput(const EntryRecord& entry) {
  std::error_code error;
  auto file = File::OpenForReading(table_.ResolveSource(entry.sourcePath), error);
  if (!file) {
    options_.debug.Send("Couldn't open " + entry.sourcePath + " for reading\n");
    Fail(entry.sourcePath, "cannot open for reading (" + error.message() + ")");
    return std::nullopt;
  }
  auto data = file->ReadToEnd(layout::kMaxFileSize, error);
  if (!data) {
    if (error == std::errc::file_too_large) {
      Fail(entry.sourcePath, "file is 2 GiB or larger");
    } else {
      options_.debug.Send("Couldn't read data for file " + entry.sourcePath + "\n");
      Fail(entry.sourcePath, "cannot read (" + error.message() + ")");
    }
  }
  return data;
}

// After a failure nothing more is written, but the remaining inputs are still looked at, so
// that one run reports every file that stands in the way.
void Writer::CheckInput(const EntryRecord& entry) {
  std::error_code error;
  auto file = File::OpenForReading(table_.ResolveSource(entry.sourcePath), error);
  if (!file) {
    options_.debug.Send("Couldn't open " + entry.sourcePath + " for reading\n");
    Fail(entry.sourcePath, "cannot open for reading (" + error.message() + ")");
    return;
  }
  auto size = file->Size(error);
  if (size && *size > layout::kMaxFileSize) Fail(entry.sourcePath, "file is 2 GiB or larger");
}

void Writer::WriteDataBlock(File& out, EntryRecord& entry) {
  auto data = ReadInput(entry);
  if (!data) return;
  const std::uint64_t inputSize = data->size();
  if (!EncodeDataBlock(*data, type_)) {
    Fail(entry.sourcePath, "compression failed");
    return;
  }
  if (position_ + data->size() > layout::kMaxArchiveSize) {
    Fail(entry.sourcePath, "the archive would reach 4 GiB, more than the format can address");
    return;
  }
  std::error_code error;
  if (!out.Write(*data, error)) {
    FailOutput("Couldn't write\n", error);
    return;
  }
  entry.offset = static_cast<std::uint32_t>(position_);
  entry.size = data->size();
  position_ += data->size();
  result_.bytesIn += inputSize;
  ++result_.fileCount;
}

bool Writer::RewriteDirectoryBlocksAndSize(File& out) {
  std::error_code error;
  std::vector<std::byte> directory = BuildDirectoryArea(table_);
  if (!out.Seek(layout::kHeaderSize, error) || !out.Write(directory, error)) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  std::byte totalSize[4];
  StoreLe32(totalSize, static_cast<std::uint32_t>(position_));
  if (!out.Seek(layout::kTotalSizeOffset, error) || !out.Write(totalSize, error)) {
    FailOutput("Couldn't write filesize\n", error);
    return false;
  }
  return true;
}

WriteResult Writer::Run() {
  if (!IsKnownArchiveType(type_)) {
    Fail(target_.string(),
         "unknown archive type " + std::to_string(static_cast<std::uint32_t>(type_)));
    return result_;
  }
  if (!LayOutDirectoryArea(table_)) {
    Fail(target_.string(), "the directory alone would reach 4 GiB");
    return result_;
  }
  std::error_code error;
  auto output = ReplacingFile::Create(target_, error);
  if (!output) {
    Fail(target_.string(), "cannot create (" + error.message() + ")");
    return result_;
  }
  File& out = output->file();
  bool failed = !WriteHeaderAndDirectoryBlocks(out);

  progress_.filesTotal = table_.fileCount();
  for (const DirRecord& record : table_.records()) {
    for (const EntryRecord& entry : record.entries) {
      if (!entry.IsDirectory()) progress_.bytesTotal += entry.size;
    }
  }
  for (DirRecord& record : table_.records()) {
    for (EntryRecord& entry : record.entries) {
      if (entry.IsDirectory()) continue;
      if (failed) {
        CheckInput(entry);
        continue;
      }
      const std::size_t problemsBefore = result_.problems.size();
      const std::uint64_t bytesBefore = result_.bytesIn;
      WriteDataBlock(out, entry);
      failed = result_.problems.size() != problemsBefore;
      ++progress_.filesDone;
      progress_.bytesDone += result_.bytesIn - bytesBefore;
      if (options_.progress) options_.progress(progress_);
    }
  }

  if (failed || !RewriteDirectoryBlocksAndSize(out)) return result_;
  if (!output->Commit(error)) {
    Fail(target_.string(), "cannot save (" + error.message() + ")");
    return result_;
  }
  result_.bytesOut = position_;
  result_.ok = true;
  return result_;
}

}  // namespace

WriteResult WriteArchive(DirTable& table, const std::filesystem::path& target, ArchiveType type,
                         const WriteOptions& options) {
  return Writer(table, target, type, options).Run();
}

}  // namespace sdf
