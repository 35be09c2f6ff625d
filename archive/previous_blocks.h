// The file blocks of a previous archive, as a rebuild that may copy them needs to know them:
// a strict walk of the layout A directory that takes only what is exactly as the writer lays
// it out. The walk reads the directory block by block (never the archive whole), keeps a
// stack instead of recursing, descrambles each directory block once and refuses blocks that
// overlap one already read, so its time and memory follow what the archive really holds.
// A damaged block is skipped with everything below it; the rest is still listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/format.h"

namespace sdf {

struct PreviousBlock {
  std::string path;                  // upper-case names from the root down, joined with '/'
  std::uint32_t offset = 0;          // the stored data block
  std::uint32_t size = 0;            // its stored length
  std::uint32_t originalLength = 0;  // its packed block's length word: the file's length
};

struct PreviousBlocks {
  std::vector<PreviousBlock> blocks;  // in the order of the data area
  // Why the archive, or a part of it, cannot be used; empty when all of it could be read.
  std::string note;
};

// The file blocks of the archive in `image` when its header says it is a layout A archive of
// the compressed `type`; none for any other archive. A block is listed only when it lies
// inside the image, is at least as long as the packed block of empty data, and is no longer
// than the writer's capacity for its length word.
PreviousBlocks ListPreviousBlocks(const ArchiveImage& image, ArchiveType type);

}  // namespace sdf
