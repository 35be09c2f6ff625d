#include "archive/packed_block.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/little_endian.h"

namespace sdf {
namespace {

// Deflate cannot expand data by more than about 1032:1; allow a margin on top of that.
constexpr std::uint64_t kMaxDeflateRatio = 1040;

}  // namespace

std::size_t PackedBlockCapacity(std::size_t n) {
  return static_cast<std::size_t>(static_cast<double>(n) * 1.05 + 16.0);
}

std::optional<std::size_t> PackBlockStream(std::span<const std::byte> source,
                                           std::span<std::byte> destination) {
  if (source.size() > std::numeric_limits<uLong>::max() ||
      destination.size() > std::numeric_limits<uLongf>::max()) {
    return std::nullopt;
  }
  uLongf length = static_cast<uLongf>(destination.size());
  int status = compress2(reinterpret_cast<Bytef*>(destination.data()), &length,
                         reinterpret_cast<const Bytef*>(source.data()),
                         static_cast<uLong>(source.size()), 9);
  if (status != Z_OK) return std::nullopt;
  return static_cast<std::size_t>(length);
}

std::optional<std::vector<std::byte>> EncodePackedBlock(std::span<const std::byte> source) {
  if (source.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::byte> block(kPackedBlockLengthSize + PackedBlockCapacity(source.size()));
  StoreLe32(block.data(), static_cast<std::uint32_t>(source.size()));
  auto streamLength = PackBlockStream(source, std::span(block).subspan(kPackedBlockLengthSize));
  if (!streamLength) return std::nullopt;
  block.resize(kPackedBlockLengthSize + *streamLength);
  return block;
}

struct PackedBlockEncoder::Stream {
  z_stream z{};
  bool ready = false;
};

PackedBlockEncoder::PackedBlockEncoder() : stream_(std::make_unique<Stream>()) {
  // The parameters compress2 uses at level 9, so the streams are the same bytes.
  stream_->ready = deflateInit(&stream_->z, 9) == Z_OK;
}

PackedBlockEncoder::~PackedBlockEncoder() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

std::optional<std::vector<std::byte>> PackedBlockEncoder::Encode(std::span<const std::byte> source,
                                                                 const ChunkHook& onChunk) {
  if (!stream_->ready || source.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const std::size_t capacity = PackedBlockCapacity(source.size());
  std::vector<std::byte> block(kPackedBlockLengthSize + capacity);
  StoreLe32(block.data(), static_cast<std::uint32_t>(source.size()));
  z_stream& z = stream_->z;
  if (deflateReset(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(source.data()));
  z.next_out = reinterpret_cast<Bytef*>(block.data() + kPackedBlockLengthSize);
  z.avail_out = static_cast<uInt>(capacity);
  // Without flushes deflate decides its blocks by what it has seen, not by how the input
  // arrives, so chunks give the bytes of a single call. The output room never runs out
  // (capacity is above deflateBound), so each call takes its whole chunk.
  std::size_t remaining = source.size();
  for (;;) {
    const std::size_t chunk = std::min(remaining, kChunkSize);
    remaining -= chunk;
    z.avail_in = static_cast<uInt>(chunk);
    const bool last = remaining == 0;
    const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (last ? status != Z_STREAM_END : status != Z_OK || z.avail_in != 0) return std::nullopt;
    if (onChunk && !onChunk(chunk)) return std::nullopt;
    if (last) break;
  }
  block.resize(kPackedBlockLengthSize + z.total_out);
  return block;
}

std::optional<std::vector<std::byte>> DecodePackedBlock(std::span<const std::byte> block,
                                                        std::size_t maxLength, std::string& error) {
  if (block.size() < kPackedBlockLengthSize) {
    error = "packed block is shorter than its length word";
    return std::nullopt;
  }
  const std::uint32_t length = LoadLe32(block.data());
  std::span<const std::byte> stream = block.subspan(kPackedBlockLengthSize);
  if (length > maxLength || length > stream.size() * kMaxDeflateRatio + 64) {
    error = "packed block claims " + std::to_string(length) + " bytes, more than its " +
            std::to_string(stream.size()) + "-byte stream can hold";
    return std::nullopt;
  }
  std::vector<std::byte> data(length);
  uLongf produced = length;
  uLong consumed = static_cast<uLong>(stream.size());
  // With room for 0 bytes zlib decodes into a scratch byte of its own, so data() may be null.
  int status = uncompress2(reinterpret_cast<Bytef*>(data.data()), &produced,
                           reinterpret_cast<const Bytef*>(stream.data()), &consumed);
  if (status != Z_OK) {
    error = status == Z_BUF_ERROR ? "packed block holds more data than its length word says"
                                  : "packed block's stream is damaged or ends early";
    return std::nullopt;
  }
  if (produced != length) {
    error = "packed block's stream holds " + std::to_string(produced) +
            " bytes, its length word says " + std::to_string(length);
    return std::nullopt;
  }
  if (consumed != stream.size()) {
    error = "bytes follow the packed block's stream";
    return std::nullopt;
  }
  return data;
}

}  // namespace sdf
