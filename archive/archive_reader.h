// Reads archives as the writer makes them, through an ArchiveImage: checks the header, walks
// the directory tree (archive/directory_reader.h), and decodes each file's data block. Every field
// is checked against the file's size before it is used, so a truncated or damaged archive is
// reported as such, never read out of range. The reader keeps names as stored; deciding whether a
// name is safe to create on disk is the caller's business.
//
// The archive is outside input, so the reader's cost follows what the file really holds:
// - the directory is read and descrambled once, at open, and kept as names and numbers
//   without full paths; paths are built on a stack while the entries are visited, so a tree
//   nested as deep as the file allows costs its depth times its longest name, not the square;
// - every directory block and every data block must lie in its own bytes: blocks that
//   overlap, or a directory reached twice, are refused (the writer never makes them), so no
//   byte of the file is decoded twice and no entry can make many others out of one block;
// - a file's data are read through a window of fixed size and inflated as they stream, with
//   the packed block's length word checked against what its stream really holds.
// An archive on disk is opened with OpenArchiveFile (builder/archive_file_image.h), whose image
// reads positionally, never through a mapping: a file cut short by someone else while it is
// read is a read error, not a signal.
//
// Once open, a reader may serve several threads at once: ForEachEntry, ReadFile and
// OriginalSize change nothing but the work counters, which are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_io.h"
#include "archive/directory_reader.h"
#include "archive/format.h"
#include "archive/packed_block.h"

namespace sdf {

// One entry while the entries are visited; the strings are valid during the visit only.
struct ArchiveEntryView {
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;  // own name as stored
  bool isDirectory = false;
  std::uint32_t size = 0;    // file: stored block length; directory: its entry count
  std::uint32_t offset = 0;  // file: data block offset; directory: its block offset
  std::uint32_t depth = 0;   // 0 for the root's entries
};

// An entry with its own copy of the path.
struct ArchiveEntry {
  std::string path;
  std::string name;
  bool isDirectory = false;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint32_t depth = 0;

  operator ArchiveEntryView() const { return {path, name, isDirectory, size, offset, depth}; }
};

class ArchiveReader {
 public:
  // Checks the archive that `image` holds; the reader keeps the image. Nullopt with the reason
  // (without the file's path) when it is not an archive the reader accepts. The directory's
  // memory follows what the image holds; running out of it throws std::bad_alloc, for the
  // program's guard.
  static std::optional<ArchiveReader> FromImage(std::unique_ptr<const ArchiveImage> image,
                                                std::string& reason);
  // Checks an archive held in memory; the bytes must outlive the reader.
  static std::optional<ArchiveReader> FromBytes(std::span<const std::byte> image,
                                                std::string& reason);

  ArchiveType type() const { return type_; }
  std::uint32_t totalSize() const { return totalSize_; }
  std::uint32_t directoryCount() const { return directory_.directoryCount(); }
  std::size_t entryCount() const { return directory_.nodes().size(); }

  // Calls `visit` for every entry, depth first: a directory is followed by its contents, each
  // directory's entries in stored order. Stops early when `visit` returns false.
  void ForEachEntry(const std::function<bool(const ArchiveEntryView&)>& visit) const;

  // Every entry as ForEachEntry gives them, each with its own path. For small archives and
  // tests: the paths together grow with the square of the tree's depth.
  std::vector<ArchiveEntry> entries() const;

  // Streams the file's original bytes, descrambled and unpacked as the archive type says, to
  // `sink` in pieces of at most PackedBlockInflater::kInflateWindow bytes. False when the data
  // cannot be read or do not decode, with the reason (without the entry's path) in `reason`;
  // or when `sink` returned false, with `reason` left empty. A failure may come after some
  // bytes were delivered: a packed block's length is only known to be right at its end.
  bool ReadFile(const ArchiveEntryView& entry, const ByteSink& sink, std::string& reason) const;

  // The file's original bytes in memory, or nullopt with the reason (without the entry's path)
  // in `reason`. For small files and tests; tools stream instead.
  std::optional<std::vector<std::byte>> ReadFile(const ArchiveEntryView& entry,
                                                 std::string& reason) const;

  // The file's original length without decoding it (for packed blocks, their length word), or
  // nullopt with the reason (without the entry's path).
  std::optional<std::uint32_t> OriginalSize(const ArchiveEntryView& entry,
                                            std::string& reason) const;

  // What the reader has decoded so far: bytes descrambled (directory and data) and bytes
  // inflated. Both stay within the archive's size plus what ReadFile delivered.
  struct Work {
    std::uint64_t descrambled = 0;
    std::uint64_t inflated = 0;
  };
  Work work() const {
    return {directory_.descrambled() + work_.descrambled.load(), work_.inflated.load()};
  }

 private:
  ArchiveReader() = default;
  bool Parse(std::string& reason);
  // Reads image bytes at `offset`; false with the reason when they cannot all be read.
  bool ReadImage(std::uint64_t offset, std::span<std::byte> out, std::string& reason) const {
    return image_->ReadAt(offset, out, reason);
  }

  std::unique_ptr<const ArchiveImage> image_;
  ArchiveType type_ = ArchiveType::kStored;
  std::uint32_t totalSize_ = 0;
  ArchiveDirectory directory_;
  struct Counters {
    std::atomic<std::uint64_t> descrambled{0};
    std::atomic<std::uint64_t> inflated{0};
    Counters() = default;
    Counters(Counters&& other) noexcept
        : descrambled(other.descrambled.load()), inflated(other.inflated.load()) {}
  };
  mutable Counters work_;
};

}  // namespace sdf
