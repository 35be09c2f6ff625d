/*
 * Collects an archive into a replacing file and runs the archive writer against it. Appended bytes
 * wait in one of two places, a held buffer for small writes or a pending range to copy out of the
 * old archive. Write and AppendFrom each settle the other kind before adding their own, so at most
 * one is pending and file order equals call order. end_ counts bytes as they are accepted, ahead
 * of what the file holds. The free functions open the old archive for block reuse, run the writer,
 * and commit only a complete, uncancelled result.
 */
#include "builder/archive_file.h"

#include <memory>

#include "archive/block_reuse.h"
#include "builder/file_input.h"
#include "builder/archive_file_image.h"
#include "platform/copy_range.h"
#include "platform/path_text.h"

namespace sdf {

std::optional<ArchiveFileOutput> ArchiveFileOutput::Create(const std::filesystem::path& target,
                                                           std::error_code& error) {
  auto file = ReplacingFile::Create(target, error);
  if (!file) return std::nullopt;
  return ArchiveFileOutput(Utf8FromPath(target), std::move(*file));
}

namespace {

constexpr std::size_t kWriteChunk = 1 << 20;
// Gathered copies go out at this size at the latest, so that the writing thread copies while
// the encoding threads are still checking the blocks after them.
constexpr std::uint64_t kCopyRun = 16 << 20;
// Written blocks are handed to the disk in runs of this size while the encoding goes on, so
// that the flush of the commit waits only for the last of them.
constexpr std::uint64_t kWriteOutRun = 8 << 20;

}  // namespace

// The buffer is emptied even when the write fails, so a later flush does not append the same bytes
// again; the failure reaches the caller only through this return value.
bool ArchiveFileOutput::FlushHeld(std::error_code& error) {
  if (held_.empty()) return true;
  const bool written = WriteOut(held_, error);
  held_.clear();
  return written;
}

bool ArchiveFileOutput::WriteOut(std::span<const std::byte> data, std::error_code& error) {
  File& file = file_.file();
  if (!file.Write(data, error)) return false;
  unhintedBytes_ += data.size();
  // The run handed over is taken to end at the current file position and to reach back
  // unhintedBytes_ from there.
  if (unhintedBytes_ >= kWriteOutRun) {
    if (auto position = file.Position(error)) {
      file.StartWriteOut(*position - unhintedBytes_, unhintedBytes_);
    }
    unhintedBytes_ = 0;
  }
  // The bytes are already written here, so failing to learn the position costs only the early
  // write-out; clearing the error keeps it from looking like a failed write.
  error.clear();
  return true;
}

bool ArchiveFileOutput::FlushCopy(std::error_code& error) {
  if (!copySource_) return true;
  const File& source = *copySource_;
  // Cleared before the copy runs, so a failed copy is not tried again by the next flush.
  copySource_ = nullptr;
  return CopyFileRange(source, copyOffset_, copySize_, file_.file(), error);
}

bool ArchiveFileOutput::Flush(std::error_code& error) {
  return FlushHeld(error) && FlushCopy(error);
}

bool ArchiveFileOutput::AppendFrom(const ArchiveImage& source, std::uint64_t offset,
                                   std::uint64_t size, std::error_code& error) {
  const auto* previous = dynamic_cast<const ArchiveFileImage*>(&source);
  if (!previous) return ArchiveOutput::AppendFrom(source, offset, size, error);
  end_ += size;
  // Grows the pending copy only when the new range starts where it ends: with 4096 bytes pending
  // from offset 8192, a range at 12288 joins it, and one at 16384 forces a flush and starts a new
  // copy.
  if (copySource_ == &previous->file() && copyOffset_ + copySize_ == offset) {
    copySize_ += size;
    return copySize_ < kCopyRun || FlushCopy(error);
  }
  if (!Flush(error)) return false;
  copySource_ = &previous->file();
  copyOffset_ = offset;
  copySize_ = size;
  return true;
}

bool ArchiveFileOutput::Write(std::span<const std::byte> data, std::error_code& error) {
  if (!FlushCopy(error)) return false;
  end_ += data.size();
  // Held bytes go out before they would pass the chunk size: 600 KiB held plus 500 KiB new exceeds
  // 1024 KiB, so the 600 are written and the 500 held. It also means nothing is held when a block
  // of a full chunk or more bypasses the buffer below, which keeps the order.
  if (held_.size() + data.size() > kWriteChunk && !FlushHeld(error)) return false;
  if (data.size() >= kWriteChunk) return WriteOut(data, error);
  held_.insert(held_.end(), data.begin(), data.end());
  return true;
}

bool ArchiveFileOutput::WriteAt(std::uint64_t position, std::span<const std::byte> data,
                                std::error_code& error) {
  // Only bytes already appended may be overwritten. Subtracting instead of adding avoids overflow:
  // with end_ at 100, 20 bytes at 90 are refused because 20 exceeds the 10 left.
  if (position > end_ || data.size() > end_ - position) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  File& file = file_.file();
  // Pending bytes must reach the file first, as the position may lie within them. The last seek
  // returns to the end, where the next append belongs.
  return Flush(error) && file.Seek(position, error) && file.Write(data, error) &&
         file.Seek(end_, error);
}

WriteResult WriteArchiveFileInto(DirTable& table, ArchiveFileOutput& output, ArchiveType type,
                                 const std::filesystem::path& baseDir, const WriteOptions& options,
                                 PreviousArchiveReport* previous) {
  std::error_code error;
  // Declared before reuse, which refers to the image, so that reuse is destroyed first.
  std::unique_ptr<ArchiveFileImage> image;
  std::unique_ptr<BlockReuse> reuse;
  WriteOptions writeOptions = options;
  if (previous && IsCompressed(type)) {
    image = ArchiveFileImage::Open(output.targetPath(), error);
    previous->found = image != nullptr;
    if (!image) {
      previous->note = error == std::errc::no_such_file_or_directory
                           ? "there is none"
                           : "it cannot be read (" + error.message() + ")";
    } else {
      // The writer reads the old archive's directory inside its guard.
      reuse = std::make_unique<BlockReuse>(*image, type, table);
      writeOptions.reuse = reuse.get();
    }
  }
  WriteResult result = WriteArchive(table, type, FileInputOpener(baseDir), output, writeOptions);
  // Read only after the writer has run, since the old directory is examined during that call. A
  // non-null reuse implies that previous is non-null.
  if (reuse) {
    previous->blocks = reuse->candidateCount();
    previous->note = reuse->note();
  }
  return result;
}

WriteResult WriteArchiveFile(DirTable& table, const std::filesystem::path& target, ArchiveType type,
                             const std::filesystem::path& baseDir, const WriteOptions& options,
                             PreviousArchiveReport* previous) {
  WriteResult result;
  std::error_code error;
  auto output = ArchiveFileOutput::Create(target, error);
  if (!output) {
    result.problems.push_back({Utf8FromPath(target), "cannot write: " + error.message()});
    return result;
  }
  result = WriteArchiveFileInto(table, *output, type, baseDir, options, previous);
  // Returning without a commit leaves the existing target as it was.
  if (!result.ok || result.cancelled) return result;
  if (!output->Commit(error)) {
    result.ok = false;
    result.problems.push_back({Utf8FromPath(target), "cannot save (" + error.message() + ")"});
  }
  return result;
}

}  // namespace sdf
