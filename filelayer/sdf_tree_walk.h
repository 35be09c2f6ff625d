// Every entry of a mounted archive, from the root down, for tools that list or extract a
// whole archive: walk the tree once, then read each file's data with
// SdfArchive::ReadAt(destination, entry.info.offset, SdfReadMode::kByteWise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filelayer/sdf_archive.h"

namespace sdf {

// The entries keep their own names only: a full path per entry would grow with the square of
// the tree's depth, and a damaged archive can nest as deep as its image is long.
struct SdfTreeEntry {
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

  std::string name;                // own name as stored
  std::size_t parent = kNoParent;  // index of the directory's entry; kNoParent in the root
  std::uint32_t depth = 0;         // 0 for the root's entries
  bool isDirectory = false;
  // As stored: a file's data length and offset; a directory's entry count and table offset.
  SdfEntryInfo info;
};

struct SdfTreeWalk {
  // Depth first: a directory is followed by its contents, each directory's entries in table
  // order. When the walk stopped early, the entries read until then.
  std::vector<SdfTreeEntry> entries;
  // Empty when the whole tree was read; else what stopped the walk, naming the offset.
  std::string problem;

  bool complete() const { return problem.empty(); }

  // The path of entries[index]: names from the root down, joined with '/'.
  std::string PathOf(std::size_t index) const;
  // Calls `visit` for every entry in order with its path, which is valid during the call.
  void ForEachWithPath(const std::function<void(std::size_t index, const SdfTreeEntry& entry,
                                                std::string_view path)>& visit) const;
};

// Walks the whole tree. Stops at the first thing the image cannot back: a count, table, name
// or entry group outside the image, file data that run past its end, a table or an entry
// record reached a second time (which would make the walk loop), or tables that together do
// not fit in the image.
SdfTreeWalk WalkTree(const SdfArchive& archive);

}  // namespace sdf
