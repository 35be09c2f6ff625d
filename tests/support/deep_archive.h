// A layout A archive nested far deeper than the writer allows, as a hostile archive may be:
// for tests of readers whose cost must not grow with the square of the depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/format.h"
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

}  // namespace sdf::test_support
