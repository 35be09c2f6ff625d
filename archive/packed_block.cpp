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

std::uint64_t MaxPackedLength(std::uint64_t streamLength) {
  return streamLength * kMaxDeflateRatio + 64;
}

std::optional<std::vector<std::byte>> DecodePackedBlock(std::span<const std::byte> block,
                                                        std::size_t maxLength, std::string& reason) {
  if (block.size() < kPackedBlockLengthSize) {
    reason = "packed block is shorter than its length word";
    return std::nullopt;
  }
  const std::uint64_t bound =
      std::min<std::uint64_t>(maxLength, MaxPackedLength(block.size() - kPackedBlockLengthSize));
  std::vector<std::byte> data;
  PackedBlockInflater inflater(bound);
  const ByteSink append = [&](std::span<const std::byte> piece) {
    data.insert(data.end(), piece.begin(), piece.end());
    return true;
  };
  if (!inflater.Feed(block, append, reason) || !inflater.Finish(append, reason)) return std::nullopt;
  return data;
}

struct PackedBlockInflater::Stream {
  z_stream z{};
  bool ready = false;
  std::unique_ptr<std::byte[]> window;
};

PackedBlockInflater::PackedBlockInflater(std::uint64_t maxLength)
    : stream_(std::make_unique<Stream>()), maxLength_(maxLength) {}

void PackedBlockInflater::Reset(std::uint64_t maxLength) {
  maxLength_ = maxLength;
  lengthBytes_ = 0;
  declared_ = 0;
  produced_ = 0;
  ended_ = false;
}

PackedBlockInflater::~PackedBlockInflater() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

bool PackedBlockInflater::Feed(std::span<const std::byte> bytes, const ByteSink& sink,
                               std::string& reason) {
  while (lengthBytes_ < kPackedBlockLengthSize && !bytes.empty()) {
    lengthWord_[lengthBytes_++] = bytes.front();
    bytes = bytes.subspan(1);
    if (lengthBytes_ < kPackedBlockLengthSize) continue;
    declared_ = LoadLe32(lengthWord_);
    if (declared_ > maxLength_) {
      reason = "packed block claims " + std::to_string(declared_) +
              " bytes, more than its stream can hold";
      return false;
    }
    if (!stream_->window) stream_->window = std::make_unique<std::byte[]>(kInflateWindow);
    if (stream_->ready ? inflateReset(&stream_->z) != Z_OK : inflateInit(&stream_->z) != Z_OK) {
      reason = "cannot set up zlib's inflation";
      return false;
    }
    stream_->ready = true;
  }
  if (bytes.empty()) return true;
  if (ended_) {
    reason = "bytes follow the packed block's stream";
    return false;
  }
  z_stream& z = stream_->z;
  // zlib takes at most 4 GiB - 1 input bytes per call; the callers feed far less.
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  if (!Pump(sink, reason)) return false;
  if (ended_ && z.avail_in > 0) {
    reason = "bytes follow the packed block's stream";
    return false;
  }
  return true;
}

// Inflates until the stream ends or wants more input. Output is asked for only up to the
// length word, plus one byte to catch a stream that holds more: every byte inflated but that
// one reaches the sink.
bool PackedBlockInflater::Pump(const ByteSink& sink, std::string& reason) {
  z_stream& z = stream_->z;
  while (!ended_) {
    // Once the length word's bytes are all out, one byte more is asked for: a stream that
    // gives it holds more than the word says.
    const std::uint64_t wanted = declared_ - produced_;
    const auto room = static_cast<uInt>(std::clamp<std::uint64_t>(wanted, 1, kInflateWindow));
    z.next_out = reinterpret_cast<Bytef*>(stream_->window.get());
    z.avail_out = room;
    const int status = inflate(&z, Z_NO_FLUSH);
    const uInt got = room - z.avail_out;
    produced_ += got;
    if (produced_ > declared_) {
      reason = "packed block holds more data than its length word says";
      return false;
    }
    if (got > 0 && !sink(std::span(stream_->window.get(), got))) {
      reason.clear();
      return false;
    }
    if (status == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (status == Z_BUF_ERROR) break;  // no progress possible: wants more input
    if (status != Z_OK) {
      reason = "packed block's stream is damaged";
      return false;
    }
    if (got < room && z.avail_in == 0) break;
  }
  return true;
}

bool PackedBlockInflater::Finish(const ByteSink& sink, std::string& reason) {
  if (lengthBytes_ < kPackedBlockLengthSize) {
    reason = "packed block is shorter than its length word";
    return false;
  }
  stream_->z.next_in = nullptr;
  stream_->z.avail_in = 0;
  if (!Pump(sink, reason)) return false;
  if (!ended_) {
    reason = "packed block's stream is damaged or ends early";
    return false;
  }
  if (produced_ != declared_) {
    reason = "packed block's stream holds " + std::to_string(produced_) +
            " bytes, its length word says " + std::to_string(declared_);
    return false;
  }
  return true;
}

}  // namespace sdf
