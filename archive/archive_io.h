// What the writer reads and writes through, so that archive/ never touches a disk itself: an
// input opener for the files to pack, an output for the archive, and read access to the bytes
// of a previous archive whose blocks may be reused. builder/ has the file-backed versions;
// archive/memory_io.h has in-memory ones for tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_status.h"

namespace sdf {

// One opened input file.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Every byte from the start to the end of the file, however long it has become since it was
  // measured; fails with std::errc::file_too_large once more than `limit` bytes have come.
  virtual std::optional<std::vector<std::byte>> ReadToEnd(std::uint64_t limit,
                                                          std::error_code& error) = 0;
  // The file's length now.
  virtual std::optional<std::uint64_t> Size(std::error_code& error) = 0;
  // What the file system says of the open file now; nullopt, with the reason, for an input
  // that has no such status.
  virtual std::optional<FileStatus> Status(std::error_code& error) const = 0;
};

// Opens the files to pack by an entry's sourcePath. Called from several threads at once.
class InputOpener {
 public:
  virtual ~InputOpener() = default;
  virtual std::unique_ptr<InputFile> Open(const std::string& sourcePath,
                                          std::error_code& error) const = 0;
};

class ArchiveImage;

// Where the archive's bytes go. Called from one thread only.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  // The archive as the user knows it, for messages.
  virtual std::string Name() const = 0;
  // Appends `data` after everything written so far.
  virtual bool Write(std::span<const std::byte> data, std::error_code& error) = 0;
  // Overwrites bytes already written, from `position` on.
  virtual bool WriteAt(std::uint64_t position, std::span<const std::byte> data,
                       std::error_code& error) = 0;
  // Appends `size` bytes of `source` from `offset` on, as they are there. Here they are read
  // and appended; a file-backed output may have the system copy them instead.
  virtual bool AppendFrom(const ArchiveImage& source, std::uint64_t offset, std::uint64_t size,
                          std::error_code& error);
};

// Read access to an archive's bytes, piece by piece, so that a large one is never held whole:
// what every reader of archives reads through. builder/archive_file_image.h has the one on a
// file (positional reads, never a mapping, so a file cut short underfoot is a read error, not a
// signal); MemoryArchiveImage the one over bytes in memory. Called from several threads at once.
class ArchiveImage {
 public:
  virtual ~ArchiveImage() = default;
  // The archive's length as it was when the image was opened.
  virtual std::uint64_t Size() const = 0;
  // Fills `out` with the bytes from `offset` on. False when they are not all there, with why in
  // `reason` (the offsets it concerns and the system's words, never the archive's name).
  virtual bool ReadAt(std::uint64_t offset, std::span<std::byte> out,
                      std::string& reason) const = 0;
  // As above, for callers to whom a missing byte is only a block they cannot use.
  bool ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    std::string reason;
    return ReadAt(offset, out, reason);
  }
};

inline bool ArchiveOutput::AppendFrom(const ArchiveImage& source, std::uint64_t offset,
                                      std::uint64_t size, std::error_code& error) {
  constexpr std::uint64_t kPiece = 1 << 20;
  std::vector<std::byte> piece(static_cast<std::size_t>(std::min(size, kPiece)));
  while (size > 0) {
    const std::span<std::byte> part(piece.data(), static_cast<std::size_t>(std::min(size, kPiece)));
    if (!source.ReadAt(offset, part)) {
      error = std::make_error_code(std::errc::io_error);
      return false;
    }
    if (!Write(part, error)) return false;
    offset += part.size();
    size -= part.size();
  }
  return true;
}

}  // namespace sdf
