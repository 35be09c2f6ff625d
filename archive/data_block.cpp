/*
 * Turns a file's bytes into the block the archive stores, compressing first and scrambling last,
 * so the length at a packed block's head is scrambled with the rest.
 */
#include "archive/data_block.h"

#include "archive/packed_block.h"
#include "archive/rolling_xor.h"

namespace sdf {

bool EncodeDataBlock(std::vector<std::byte>& data, ArchiveType type, PackedBlockEncoder* encoder,
                     const std::function<bool(std::size_t bytes)>& onChunk) {
  if (!IsKnownArchiveType(type)) return false;
  if (IsCompressed(type)) {
    auto block = encoder ? encoder->Encode(data, onChunk) : EncodePackedBlock(data);
    if (!block) return false;
    data = std::move(*block);
  }
  if (IsScrambled(type)) ScrambleArchive(data);
  return true;
}

}  // namespace sdf
