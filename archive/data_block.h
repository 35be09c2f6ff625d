// One file's data block: its bytes encoded by the archive type. Pure; the writer's encode
// stage, so it may run on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "archive/format.h"

namespace sdf {

class PackedBlockEncoder;

// Encodes `data` in place into the block the archive stores: unchanged (type 1), scrambled
// (2), a packed block (4), or a packed block scrambled as a whole (6). False when compression
// fails or the type is unknown; `data` is then unspecified. An encoder, when given, is reused
// for the packed block (same bytes, less set-up per block) and then tells `onChunk` of its
// progress as PackedBlockEncoder::Encode does; false from it fails the encoding.
bool EncodeDataBlock(std::vector<std::byte>& data, ArchiveType type,
                     PackedBlockEncoder* encoder = nullptr,
                     const std::function<bool(std::size_t bytes)>& onChunk = {});

}  // namespace sdf
