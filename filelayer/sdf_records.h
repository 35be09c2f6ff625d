// The pieces of a mounted archive's directory structures, read one unit at a time: the root
// directory, a directory's table, an entry's name and its entry group. Each read checks that
// the unit lies inside the image and fails (nullopt) when it does not. FindEntry,
// MergeDirectory and the tree walk are built from these; so is any tool that wants to walk an
// archive its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "filelayer/sdf_archive.h"
#include "filelayer/sdf_layout.h"

namespace sdf {

// A directory as its parent entry describes it: where its table lies and how many entries it
// holds.
struct SdfDirectory {
  std::uint32_t tableOffset = 0;
  std::uint32_t count = 0;
};

inline bool IsDirectoryEntry(const SdfEntryInfo& info) {
  return (info.flags & layout_b::kDirectoryFlag) != 0;
}
inline SdfDirectory SubdirectoryOf(const SdfEntryInfo& info) {
  return {info.offset, info.size};
}

// The root: its table right after the header, its count in the header's last four bytes.
// nullopt when the image is shorter than the header.
std::optional<SdfDirectory> RootDirectory(const SdfArchive& archive);

// The table's entry-record offsets in stored order; nullopt when the table does not fit in
// the image (checked before anything is allocated).
std::optional<std::vector<std::uint32_t>> ReadTable(const SdfArchive& archive,
                                                    SdfDirectory directory);

// The name of the entry record at `recordOffset`, exactly as stored (0 to 255 bytes).
std::optional<std::string> ReadName(const SdfArchive& archive, std::uint32_t recordOffset);

// The entry group (size, offset, flags) of the record at `recordOffset`, whose name is
// `nameLength` bytes long.
std::optional<SdfEntryInfo> ReadEntryGroup(const SdfArchive& archive, std::uint32_t recordOffset,
                                           std::size_t nameLength);

// True when a file entry's data lie inside the image.
bool DataInImage(const SdfArchive& archive, const SdfEntryInfo& file);

// Guards one walk through an archive against tables that loop back or overlap. In an archive
// as written every directory table is reached once and all tables fit in the image together;
// a walk that would break either is walking a damaged archive and must stop.
class SdfWalkGuard {
 public:
  explicit SdfWalkGuard(const SdfArchive& archive) : limit_(archive.image.size()) {}

  // True when the walk may read `directory`'s table. Empty tables hold nothing to loop
  // through and are always allowed.
  bool Enter(SdfDirectory directory);

 private:
  std::unordered_set<std::uint32_t> entered_;
  std::uint64_t tableBytes_ = 0;
  std::uint64_t limit_;
};

}  // namespace sdf
