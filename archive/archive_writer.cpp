#include "archive/archive_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "archive/data_block.h"
#include "archive/directory_area.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/file.h"
#include "platform/little_endian.h"
#include "platform/ordered_pipeline.h"
#include "platform/replacing_file.h"

namespace sdf {
namespace {

// What the read and encode stage hands to the write stage for one file. The stage runs on
// any thread, so it reports instead of touching the writer's state; the write stage sends the
// diagnostics and records the problems in archive order.
struct EncodedBlock {
  std::vector<std::byte> data;
  std::uint64_t inputSize = 0;
  std::optional<Problem> problem;
  std::string diagnostic;
  bool cancelled = false;
};

bool IsCancelled(const WriteOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// Opens the entry's file, or notes in `block` why it cannot be.
std::optional<File> OpenInput(const DirTable& table, const EntryRecord& entry,
                              EncodedBlock& block) {
  std::error_code error;
  auto file = File::OpenForReading(table.ResolveSource(entry.sourcePath), error);
  if (!file) {
    block.diagnostic = "Couldn't open " + entry.sourcePath + " for reading\n";
    block.problem = Problem{entry.sourcePath, "cannot open for reading (" + error.message() + ")"};
  }
  return file;
}

EncodedBlock ReadAndEncode(const DirTable& table, const EntryRecord& entry, ArchiveType type,
                           PackedBlockEncoder* encoder, const WriteOptions& options) {
  EncodedBlock block;
  if (IsCancelled(options)) {
    block.cancelled = true;
    return block;
  }
  const auto& progress = options.inputProgress;
  if (progress) progress(entry.sourcePath, 0);
  auto file = OpenInput(table, entry, block);
  if (!file) return block;
  std::error_code error;
  auto data = file->ReadToEnd(layout::kMaxFileSize, error);
  if (!data) {
    if (error == std::errc::file_too_large) {
      block.problem = Problem{entry.sourcePath, "file is 2 GiB or larger"};
    } else {
      block.diagnostic = "Couldn't read data for file " + entry.sourcePath + "\n";
      block.problem = Problem{entry.sourcePath, "cannot read (" + error.message() + ")"};
    }
    return block;
  }
  block.inputSize = data->size();
  if (progress && !IsCompressed(type)) progress(entry.sourcePath, data->size());
  auto onChunk = [&](std::size_t bytes) {
    if (progress) progress(entry.sourcePath, bytes);
    return !IsCancelled(options);
  };
  if (!EncodeDataBlock(*data, type, encoder, onChunk)) {
    if (IsCancelled(options)) {
      block.cancelled = true;
      return block;
    }
    block.problem = Problem{entry.sourcePath, "compression failed"};
    return block;
  }
  block.data = std::move(*data);
  return block;
}

// Once the archive has failed nothing more is encoded, but the remaining inputs are still
// looked at, so that one run reports every file that stands in the way.
EncodedBlock CheckInput(const DirTable& table, const EntryRecord& entry) {
  EncodedBlock block;
  auto file = OpenInput(table, entry, block);
  std::error_code error;
  if (!file) return block;
  if (auto size = file->Size(error); size && *size > layout::kMaxFileSize) {
    block.problem = Problem{entry.sourcePath, "file is 2 GiB or larger"};
  }
  return block;
}

class Writer {
 public:
  Writer(DirTable& table, const std::filesystem::path& target, ArchiveType type,
         const WriteOptions& options)
      : table_(table), target_(target), type_(type), options_(options) {}

  // Into `given` when there is one, left for the caller to commit; otherwise into a file made
  // and committed here.
  WriteResult Run(ReplacingFile* given = nullptr);

 private:
  void Fail(std::string path, std::string reason) {
    result_.problems.push_back({std::move(path), std::move(reason)});
  }
  void FailOutput(std::string_view diagnostic, const std::error_code& error) {
    options_.debug.Send(diagnostic);
    Fail(target_.string(), "cannot write (" + error.message() + ")");
  }
  bool WriteHeaderAndDirectoryBlocks(File& out);
  bool WriteDataBlocks(File& out);
  bool WriteDataBlock(File& out, EntryRecord& entry, const EncodedBlock& block);
  bool RewriteDirectoryBlocksAndSize(File& out);

  DirTable& table_;
  const std::filesystem::path& target_;
  const ArchiveType type_;
  const WriteOptions& options_;
  WriteResult result_;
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

bool Writer::WriteDataBlock(File& out, EntryRecord& entry, const EncodedBlock& block) {
  if (position_ + block.data.size() > layout::kMaxArchiveSize) {
    Fail(entry.sourcePath, "the archive would reach 4 GiB, more than the format can address");
    return false;
  }
  std::error_code error;
  if (!out.Write(block.data, error)) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  entry.offset = static_cast<std::uint32_t>(position_);
  entry.size = block.data.size();
  position_ += block.data.size();
  result_.bytesIn += block.inputSize;
  ++result_.fileCount;
  return true;
}

// Files are read and encoded on several threads and written here in archive order, so the
// archive is the same bytes for any number of threads.
bool Writer::WriteDataBlocks(File& out) {
  std::vector<EntryRecord*> files;
  files.reserve(table_.fileCount());
  WriteProgress progress;
  for (DirRecord& record : table_.records()) {
    for (EntryRecord& entry : record.entries) {
      if (entry.IsDirectory()) continue;
      files.push_back(&entry);
      progress.bytesTotal += entry.size;
    }
  }
  progress.filesTotal = files.size();

  const unsigned threads =
      options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
  std::vector<PackedBlockEncoder> encoders(IsCompressed(type_) ? threads : 0);
  std::atomic<bool> stopEncoding{false};
  bool failed = false;
  RunOrderedPipeline<EncodedBlock>(
      files.size(), threads, options_.memoryBudget,
      [&](std::size_t i) {
        // The input and, while it is being made, its encoded copy.
        return files[i]->size * (IsCompressed(type_) ? 2 : 1) + 4096;
      },
      [&](std::size_t i, unsigned worker) {
        // Cancelled: the remaining items pass through empty.
        if (IsCancelled(options_)) {
          EncodedBlock skipped;
          skipped.cancelled = true;
          return skipped;
        }
        if (stopEncoding) return CheckInput(table_, *files[i]);
        return ReadAndEncode(table_, *files[i], type_,
                             encoders.empty() ? nullptr : &encoders[worker], options_);
      },
      [&](std::size_t i, EncodedBlock&& block) {
        if (block.cancelled || IsCancelled(options_)) {
          result_.cancelled = failed = stopEncoding = true;
          return;
        }
        if (!block.diagnostic.empty()) options_.debug.Send(block.diagnostic);
        if (block.problem) {
          result_.problems.push_back(std::move(*block.problem));
          failed = true;
        } else if (!failed && !WriteDataBlock(out, *files[i], block)) {
          failed = true;
        }
        if (failed) stopEncoding = true;
        ++progress.filesDone;
        progress.bytesDone += block.inputSize;
        if (options_.progress) options_.progress(progress);
      });
  return !failed;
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

WriteResult Writer::Run(ReplacingFile* given) {
  if (!IsKnownArchiveType(type_)) {
    Fail(target_.string(),
         "unknown archive type " + std::to_string(static_cast<std::uint32_t>(type_)));
    return result_;
  }
  const auto dataStart = LayOutDirectoryArea(table_);
  if (!dataStart) {
    Fail(target_.string(), "the directory alone would reach 4 GiB");
    return result_;
  }
  // Stored data keeps its size, so an archive too large for the format is known before a byte
  // is written; compressed data can only be caught as it is written.
  if (!IsCompressed(type_)) {
    std::uint64_t total = *dataStart;
    for (const DirRecord& record : table_.records()) {
      for (const EntryRecord& entry : record.entries) {
        if (!entry.IsDirectory()) total += entry.size;
      }
    }
    if (total > layout::kMaxArchiveSize) {
      Fail(target_.string(), "the archive would reach 4 GiB (" + std::to_string(total) +
                                 " bytes), more than the format can address");
      return result_;
    }
  }
  std::error_code error;
  std::optional<ReplacingFile> created;
  if (!given) {
    auto made = ReplacingFile::Create(target_, error);
    if (!made) {
      Fail(target_.string(), "cannot create (" + error.message() + ")");
      return result_;
    }
    created.emplace(std::move(*made));
  }
  ReplacingFile& output = given ? *given : *created;
  File& out = output.file();
  if (!WriteHeaderAndDirectoryBlocks(out) || !WriteDataBlocks(out) ||
      !RewriteDirectoryBlocksAndSize(out)) {
    return result_;
  }
  if (IsCancelled(options_)) {
    result_.cancelled = true;
    return result_;
  }
  if (!given && !output.Commit(error)) {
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

WriteResult WriteArchiveInto(DirTable& table, ReplacingFile& output, ArchiveType type,
                             const WriteOptions& options) {
  return Writer(table, output.targetPath(), type, options).Run(&output);
}

}  // namespace sdf
