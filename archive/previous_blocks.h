// The file blocks of a previous archive, as a rebuild that may copy them needs to know them.
// The directory is read by the one layout A directory reader (archive/directory_reader.h),
// which leaves a damaged branch out and lists the rest; entries keep the index of their
// parent instead of a path, so a tree nested as deep as the file allows costs what the file
// holds. The archive is read piece by piece, never whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/directory_reader.h"
#include "archive/format.h"

namespace sdf {

struct PreviousBlock {
  std::uint32_t node = 0;            // the file's entry in PreviousBlocks::directory
  std::uint32_t offset = 0;          // the stored data block
  std::uint32_t size = 0;            // its stored length
  std::uint32_t originalLength = 0;  // its packed block's length word: the file's length
};

struct PreviousBlocks {
  ArchiveDirectory directory;
  std::vector<PreviousBlock> blocks;  // in the order of the data area
  // Why the archive, or a part of it, cannot be used; empty when all of it could be read.
  std::string note;

  // The block's path as stored: names from the root down, joined with '/'.
  std::string PathOf(const PreviousBlock& block) const { return directory.PathOf(block.node); }
};

// The file blocks of the archive in `image` when its header says it is a layout A archive of
// the compressed `type`; none for any other archive. A block is listed only when it lies
// inside the image, is at least as long as the packed block of empty data, and is no longer
// than the writer's capacity for its length word. May throw std::bad_alloc.
PreviousBlocks ListPreviousBlocks(const ArchiveImage& image, ArchiveType type);

}  // namespace sdf
