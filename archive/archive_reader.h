// Reads archives as the writer makes them: checks the header, walks the directory tree from
// the root block at offset 12, and decodes each file's data block. Every field is checked
// against the file's size before it is used, so a truncated or damaged archive is reported as
// such, never read out of range. The reader keeps names as stored; deciding whether a name is
// safe to create on disk is the caller's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/mapped_file.h"

namespace sdf {

struct ArchiveEntry {
  std::string path;  // names from the root down, joined with '/'
  std::string name;  // own name as stored
  bool isDirectory = false;
  std::uint32_t size = 0;    // file: stored block length; directory: its entry count
  std::uint32_t offset = 0;  // file: data block offset; directory: its block offset
  std::uint32_t depth = 0;   // 0 for the root's entries
};

class ArchiveReader {
 public:
  // Maps and checks the archive file at `path`.
  static std::optional<ArchiveReader> Open(const std::filesystem::path& path, std::string& error);
  // Checks an archive held in memory; the bytes must outlive the reader.
  static std::optional<ArchiveReader> FromBytes(std::span<const std::byte> image,
                                                std::string& error);

  ArchiveType type() const { return type_; }
  std::uint32_t totalSize() const { return static_cast<std::uint32_t>(image_.size()); }
  std::uint32_t directoryCount() const { return directoryCount_; }
  // Every entry, depth first: a directory is followed by its contents, each directory's
  // entries in stored order.
  const std::vector<ArchiveEntry>& entries() const { return entries_; }

  // The file's original bytes: descrambled and unpacked as the archive type says.
  std::optional<std::vector<std::byte>> ReadFile(const ArchiveEntry& entry,
                                                 std::string& error) const;
  // The file's original length without decoding it (for packed blocks, their length word).
  std::optional<std::uint32_t> OriginalSize(const ArchiveEntry& entry, std::string& error) const;

 private:
  ArchiveReader() = default;
  bool Parse(std::string& error);

  std::optional<MappedFile> mapping_;
  std::span<const std::byte> image_;
  ArchiveType type_ = ArchiveType::kStored;
  std::uint32_t directoryCount_ = 0;
  std::vector<ArchiveEntry> entries_;
};

}  // namespace sdf
