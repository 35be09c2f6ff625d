// Every entry of a mounted archive, from the root down, for tools that list or extract a
// whole archive: walk the tree once, then read each file's data with
// SdfArchive::ReadAt(destination, entry.info.offset, SdfReadMode::kByteWise).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filelayer/sdf_archive.h"

namespace sdf {

struct SdfTreeEntry {
  std::string path;         // names from the root down, joined with '/'
  std::string name;         // own name as stored
  std::uint32_t depth = 0;  // 0 for the root's entries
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
};

// Walks the whole tree. Stops at the first thing the image cannot back: a count, table, name
// or entry group outside the image, file data that run past its end, a table or an entry
// record reached a second time (which would make the walk loop), or tables that together do
// not fit in the image.
SdfTreeWalk WalkTree(const SdfArchive& archive);

}  // namespace sdf
