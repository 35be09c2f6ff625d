// A layout A archive nested far deeper than the writer allows, as a hostile archive may be:
// for tests of readers whose cost must not grow with the square of the depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/dir_table.h"
#include "archive/directory_area.h"
#include "archive/format.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf::test_support {

// Directories nested `depth` deep, each named D, the last holding an empty file F: far deeper
// than the writer allows, as a hostile archive may be.
inline std::vector<std::byte> DeepArchive(std::uint32_t depth) {
  constexpr std::uint32_t kBlock = 4 + 15;  // length word, one slot, one record named "D"
  std::vector<std::byte> image(12);
  image[0] = std::byte{'R'}, image[1] = std::byte{'Y'}, image[2] = std::byte{'S'};
  image[3] = std::byte{HeaderFlagsFor(ArchiveType::kStored)};
  StoreLe32(image.data() + 8, 1);
  ScrambleArchive(std::span(image).subspan(8, 4));
  for (std::uint32_t level = 0; level <= depth; ++level) {
    const bool last = level == depth;
    std::byte block[kBlock] = {};
    StoreLe32(block, 15);
    ScrambleArchive(std::span(block, 4));
    StoreLe32(block + 4, 4);
    const auto next = static_cast<std::uint32_t>(image.size() + kBlock);
    StoreLe32(block + 8, last ? 0 : 1);
    StoreLe32(block + 12, next);
    block[16] = std::byte{last ? std::uint8_t{0} : std::uint8_t{1}};
    block[17] = static_cast<std::byte>(last ? 'F' : 'D');
    ScrambleArchive(std::span(block + 4, 15));
    image.insert(image.end(), block, block + kBlock);
  }
  StoreLe32(image.data() + 4, static_cast<std::uint32_t>(image.size()));
  return image;
}

// A layout A archive of type 6, `depth` directories deep with a file beside each directory and
// one in the deepest, all names `nameLength` bytes long; every file entry points at one packed
// block at the end.
inline std::vector<std::byte> DeepArchiveWithLongNames(std::uint32_t depth, std::size_t nameLength) {
  const std::string_view content = "shared data";
  auto block = *EncodePackedBlock(std::as_bytes(std::span(content)));
  ScrambleArchive(block);
  const std::string dirName(nameLength, 'D'), fileName(nameLength, 'F');
  const std::size_t blockSize = 4 + 2 * layout::EntryFootprint(nameLength);
  const std::size_t dataAt =
      layout::kHeaderSize + depth * blockSize + 4 + layout::EntryFootprint(nameLength);
  std::vector<std::byte> image(layout::kHeaderSize);
  for (std::uint32_t level = 0; level <= depth; ++level) {
    DirRecord record;
    EntryRecord file;
    file.name = fileName;
    file.size = static_cast<std::uint32_t>(block.size());
    file.offset = static_cast<std::uint32_t>(dataAt);
    record.entries.push_back(file);
    if (level < depth) {
      EntryRecord dir;
      dir.name = dirName;
      dir.flags = layout::kEntryFlagDirectory;
      dir.size = level + 1 < depth ? 2 : 1;
      dir.offset = static_cast<std::uint32_t>(image.size() + blockSize);
      record.entries.push_back(dir);
    }
    std::vector<std::byte> body = BuildDirectoryBody(record);
    std::byte length[4];
    StoreLe32(length, static_cast<std::uint32_t>(body.size()));
    ScrambleArchive(length);
    ScrambleArchive(body);
    image.insert(image.end(), length, length + 4);
    image.insert(image.end(), body.begin(), body.end());
  }
  image.insert(image.end(), block.begin(), block.end());
  image[0] = std::byte{'R'}, image[1] = std::byte{'Y'}, image[2] = std::byte{'S'};
  image[3] = std::byte{HeaderFlagsFor(ArchiveType::kCompressedScrambled)};
  StoreLe32(image.data() + 4, static_cast<std::uint32_t>(image.size()));
  StoreLe32(image.data() + 8, 2);
  ScrambleArchive(std::span(image).subspan(8, 4));
  return image;
}

}  // namespace sdf::test_support
