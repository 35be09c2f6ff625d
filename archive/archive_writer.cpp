#include "archive/archive_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "archive/data_block.h"
#include "archive/directory_area.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "platform/ordered_pipeline.h"

namespace sdf {
namespace {

// What the read and encode stage hands to the write stage for one file. The stage runs on
// any thread, so it reports instead of touching the writer's state; the write stage sends the
// diagnostics and records the problems in archive order.
struct EncodedBlock {
  std::vector<std::byte> data;
  std::uint64_t inputSize = 0;
  bool reused = false;  // taken from the previous archive
  std::optional<VouchedBlock> vouched;  // copied from the previous archive, not in `data`
  BlockDigest digest{};                 // of the stored bytes, when there is a ledger
  std::optional<Problem> problem;
  std::string diagnostic;
  bool cancelled = false;
};

bool IsCancelled(const WriteOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// Opens the entry's file, or notes in `block` why it cannot be.
std::unique_ptr<InputFile> OpenInput(const InputOpener& inputs, const EntryRecord& entry,
                                     EncodedBlock& block) {
  std::error_code error;
  auto file = inputs.Open(entry.sourcePath, error);
  if (!file) {
    block.diagnostic = "Couldn't open " + entry.sourcePath + " for reading\n";
    block.problem = Problem{entry.sourcePath, "cannot open for reading (" + error.message() + ")"};
  }
  return file;
}

EncodedBlock ReadAndEncodeOrThrow(const InputOpener& inputs, const EntryRecord& entry,
                                  ArchiveType type, PackedBlockEncoder* encoder, BlockReuse* reuse,
                                  const WriteOptions& options) {
  EncodedBlock block;
  if (IsCancelled(options)) {
    block.cancelled = true;
    return block;
  }
  const auto& progress = options.inputProgress;
  if (progress) progress(entry.sourcePath, 0);
  if (options.ledger) {
    if (auto vouched = options.ledger->Vouch(entry)) {
      if (progress) progress(entry.sourcePath, entry.size);
      block.inputSize = entry.size;
      block.reused = true;
      block.digest = vouched->digest;
      block.vouched = vouched;
      return block;
    }
  }
  auto file = OpenInput(inputs, entry, block);
  if (!file) return block;
  if (options.ledger) options.ledger->Opened(entry, *file);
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
  if (reuse) {
    if (auto stored = reuse->Take(entry, *data)) {
      // Nothing to encode: the whole file is taken in at once.
      if (progress) progress(entry.sourcePath, data->size());
      block.data = std::move(*stored);
      block.reused = true;
      if (options.ledger) block.digest = options.ledger->Digest(block.data);
      return block;
    }
  }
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
  // The bytes written are the encoder's in any case; an old block that is exactly them only
  // makes the file count as reused.
  if (reuse && reuse->TakeIfSame(entry, block.inputSize, block.data)) block.reused = true;
  if (options.ledger) block.digest = options.ledger->Digest(block.data);
  return block;
}

// A file too large for the memory there is, or one that fails in a way only an exception
// reports, fails the archive by name like any other input.
EncodedBlock ReadAndEncode(const InputOpener& inputs, const EntryRecord& entry, ArchiveType type,
                           PackedBlockEncoder* encoder, BlockReuse* reuse,
                           const WriteOptions& options) {
  try {
    return ReadAndEncodeOrThrow(inputs, entry, type, encoder, reuse, options);
  } catch (const std::bad_alloc&) {
    EncodedBlock block;
    block.problem = Problem{entry.sourcePath, "not enough memory to pack it (" +
                                                  std::to_string(entry.size) + " bytes)"};
    return block;
  } catch (const std::exception& error) {
    EncodedBlock block;
    block.problem = Problem{entry.sourcePath, std::string("cannot pack (") + error.what() + ")"};
    return block;
  }
}

// Once the archive has failed nothing more is encoded, but the remaining inputs are still
// looked at, so that one run reports every file that stands in the way.
EncodedBlock CheckInput(const InputOpener& inputs, const EntryRecord& entry) {
  EncodedBlock block;
  auto file = OpenInput(inputs, entry, block);
  std::error_code error;
  if (!file) return block;
  if (auto size = file->Size(error); size && *size > layout::kMaxFileSize) {
    block.problem = Problem{entry.sourcePath, "file is 2 GiB or larger"};
  }
  return block;
}

class Writer {
 public:
  Writer(DirTable& table, ArchiveType type, const InputOpener& inputs, ArchiveOutput& output,
         const WriteOptions& options)
      : table_(table), type_(type), inputs_(inputs), out_(output), options_(options) {}

  WriteResult Run();
  // Run(), with an exception (out of memory, an I/O library's throw) as a failure naming the
  // archive; the caller then drops the output unfinished.
  WriteResult RunGuarded() {
    try {
      return Run();
    } catch (const std::bad_alloc&) {
      return Abandon("not enough memory to write the archive");
    } catch (const std::exception& error) {
      return Abandon(std::string("cannot write (") + error.what() + ")");
    }
  }

 private:
  WriteResult Abandon(std::string reason) {
    Fail(out_.Name(), std::move(reason));
    result_.ok = false;
    return result_;
  }
  void Fail(std::string path, std::string reason) {
    result_.problems.push_back({std::move(path), std::move(reason)});
  }
  void FailOutput(std::string_view diagnostic, const std::error_code& error) {
    options_.debug.Send(diagnostic);
    Fail(out_.Name(), "cannot write (" + error.message() + ")");
  }
  bool WriteHeaderAndDirectoryBlocks();
  bool WriteDataBlocks();
  bool WriteDataBlock(EntryRecord& entry, const EncodedBlock& block);
  bool RewriteDirectoryBlocksAndSize();

  DirTable& table_;
  const ArchiveType type_;
  const InputOpener& inputs_;
  ArchiveOutput& out_;
  const WriteOptions& options_;
  WriteResult result_;
  std::uint64_t position_ = 0;
};

bool Writer::WriteHeaderAndDirectoryBlocks() {
  std::error_code error;
  std::array<std::byte, layout::kHeaderSize> header{};
  std::copy(layout::kMagic.begin(), layout::kMagic.end(), header.begin());
  header[layout::kFlagsOffset] = static_cast<std::byte>(HeaderFlagsFor(type_));
  if (!out_.Write(std::span(header).first(4), error)) {
    FailOutput("Couldn't write header\n", error);
    return false;
  }
  // The first four bytes again, as the placeholder of the total size.
  if (!out_.Write(std::span(header).first(4), error)) {
    FailOutput("Couldn't write filesize\n", error);
    return false;
  }
  std::byte rootCount[4];
  StoreLe32(rootCount, table_.records()[0].entryCount());
  ScrambleArchive(rootCount);
  std::vector<std::byte> directory = BuildDirectoryArea(table_);
  if (!out_.Write(rootCount, error) || !out_.Write(directory, error)) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  position_ = layout::kHeaderSize + directory.size();
  return true;
}

bool Writer::WriteDataBlock(EntryRecord& entry, const EncodedBlock& block) {
  const std::uint64_t size = block.vouched ? block.vouched->size : block.data.size();
  if (position_ + size > layout::kMaxArchiveSize) {
    Fail(entry.sourcePath, "the archive would reach 4 GiB, more than the format can address");
    return false;
  }
  std::error_code error;
  const bool written =
      block.vouched
          ? out_.AppendFrom(*block.vouched->image, block.vouched->offset, size, error)
          : out_.Write(block.data, error);
  if (!written) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  entry.offset = static_cast<std::uint32_t>(position_);
  entry.size = size;
  if (options_.ledger) {
    options_.ledger->Written(entry, position_, static_cast<std::uint32_t>(size), block.digest);
  }
  position_ += size;
  result_.bytesIn += block.inputSize;
  ++result_.fileCount;
  if (block.reused) {
    ++result_.filesReused;
    result_.bytesReused += size;
  }
  if (block.vouched) ++result_.filesVouched;
  return true;
}

// Files are read and encoded on several threads and written here in archive order, so the
// archive is the same bytes for any number of threads.
bool Writer::WriteDataBlocks() {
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
  BlockReuse* reuse = IsCompressed(type_) ? options_.reuse : nullptr;
  std::atomic<bool> stopEncoding{false};
  bool failed = false;
  RunOrderedPipeline<EncodedBlock>(
      files.size(), threads, options_.memoryBudget,
      [&](std::size_t i) {
        // The input and, while it is being made, its encoded copy, which may be a little
        // longer than the input; with reuse, instead the old block and what it inflates to.
        const std::uint64_t size = files[i]->size;
        if (!IsCompressed(type_)) return size + 4096;
        return (reuse ? 3 : 2) * size + size / 16 + 4096;
      },
      [&](std::size_t i, unsigned worker) {
        // Cancelled: the remaining items pass through empty.
        if (IsCancelled(options_)) {
          EncodedBlock skipped;
          skipped.cancelled = true;
          return skipped;
        }
        if (stopEncoding) return CheckInput(inputs_, *files[i]);
        return ReadAndEncode(inputs_, *files[i], type_,
                             encoders.empty() ? nullptr : &encoders[worker], reuse, options_);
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
        } else if (!failed && !WriteDataBlock(*files[i], block)) {
          failed = true;
        }
        if (failed) stopEncoding = true;
        ++progress.filesDone;
        progress.bytesDone += block.inputSize;
        if (options_.progress) options_.progress(progress);
      });
  return !failed;
}

bool Writer::RewriteDirectoryBlocksAndSize() {
  std::error_code error;
  std::vector<std::byte> directory = BuildDirectoryArea(table_);
  if (!out_.WriteAt(layout::kHeaderSize, directory, error)) {
    FailOutput("Couldn't write\n", error);
    return false;
  }
  std::byte totalSize[4];
  StoreLe32(totalSize, static_cast<std::uint32_t>(position_));
  if (!out_.WriteAt(layout::kTotalSizeOffset, totalSize, error)) {
    FailOutput("Couldn't write filesize\n", error);
    return false;
  }
  return true;
}

WriteResult Writer::Run() {
  if (!IsKnownArchiveType(type_)) {
    Fail(out_.Name(), "unknown archive type " + std::to_string(static_cast<std::uint32_t>(type_)));
    return result_;
  }
  const auto dataStart = LayOutDirectoryArea(table_);
  if (!dataStart) {
    Fail(out_.Name(), "the directory alone would reach 4 GiB");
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
      Fail(out_.Name(), "the archive would reach 4 GiB (" + std::to_string(total) +
                            " bytes), more than the format can address");
      return result_;
    }
  }
  // Inside the guard: a hostile previous archive that costs more memory than there is fails
  // this archive by name, like any other shortage.
  if (IsCompressed(type_) && options_.reuse) options_.reuse->Plan();
  if (!WriteHeaderAndDirectoryBlocks() || !WriteDataBlocks() || !RewriteDirectoryBlocksAndSize()) {
    return result_;
  }
  if (IsCancelled(options_)) {
    result_.cancelled = true;
    return result_;
  }
  result_.bytesOut = position_;
  result_.ok = true;
  return result_;
}

}  // namespace

WriteResult WriteArchive(DirTable& table, ArchiveType type, const InputOpener& inputs,
                         ArchiveOutput& output, const WriteOptions& options) {
  return Writer(table, type, inputs, output, options).RunGuarded();
}

}  // namespace sdf
