// The packed block: the uncompressed length as a little-endian 32-bit word, then the zlib
// stream (header, deflate data, Adler-32) that compress2 makes at level 9. Pure functions over
// bytes; the output for a given input is always the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sdf {

inline constexpr std::size_t kPackedBlockLengthSize = 4;

// Room for the zlib stream of n bytes: the whole part of n x 1.05 + 16, computed in floating
// point as the format has always done. Always at least zlib's own bound.
std::size_t PackedBlockCapacity(std::size_t n);

// Compresses `source` into `destination`, which holds at least PackedBlockCapacity(size) bytes.
// Returns the length of the zlib stream, or nullopt when zlib reports an error. The caller puts
// the length word in front.
std::optional<std::size_t> PackBlockStream(std::span<const std::byte> source,
                                           std::span<std::byte> destination);

// The whole packed block of `source`: length word and zlib stream. nullopt when zlib fails or
// the source does not fit the 32-bit length word.
std::optional<std::vector<std::byte>> EncodePackedBlock(std::span<const std::byte> source);

// Makes packed blocks byte for byte as EncodePackedBlock does, but keeps one deflate state
// for all the blocks it makes instead of setting one up per block, which dominates the cost of
// small files. One encoder per thread.
class PackedBlockEncoder {
 public:
  PackedBlockEncoder();
  ~PackedBlockEncoder();
  PackedBlockEncoder(const PackedBlockEncoder&) = delete;
  PackedBlockEncoder& operator=(const PackedBlockEncoder&) = delete;

  // Told the input bytes deflate took in after each chunk of at most kChunkSize; returning
  // false stops the encoding, and Encode then returns nullopt.
  using ChunkHook = std::function<bool(std::size_t bytes)>;
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

  // As EncodePackedBlock. The input goes to deflate in chunks (the bytes do not depend on how
  // the input is cut), so that `onChunk` can follow a large file and stop it.
  std::optional<std::vector<std::byte>> Encode(std::span<const std::byte> source,
                                               const ChunkHook& onChunk = {});

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// The most bytes a packed block whose zlib stream is `streamLength` bytes long can hold:
// deflate cannot expand data by more than about 1032:1, so a length word above this bound is a
// lie that no reader needs to believe.
std::uint64_t MaxPackedLength(std::uint64_t streamLength);

// The bytes a packed block holds. Fails, with the reason in `reason`, when the block is shorter
// than its length word, the stream is damaged or ends early, bytes follow the stream, or the
// length word promises more than `maxLength` bytes or more than any deflate stream of that size
// can expand to. The result grows as the stream inflates; nothing is sized from the length word.
std::optional<std::vector<std::byte>> DecodePackedBlock(std::span<const std::byte> block,
                                                        std::size_t maxLength, std::string& reason);

// Receives inflated bytes piece by piece; returning false stops the inflation.
using ByteSink = std::function<bool(std::span<const std::byte>)>;

// Inflates one packed block as its bytes arrive, a window of at most kInflateWindow bytes at a
// time, so that a block of any size needs a fixed amount of memory. The length word is checked
// against what the stream really holds: the inflation stops as soon as the stream gives one
// byte more than the word says, and Finish() fails when it gave fewer.
class PackedBlockInflater {
 public:
  static constexpr std::size_t kInflateWindow = 64 * 1024;

  // Refuses (see Feed) a length word above `maxLength`.
  explicit PackedBlockInflater(std::uint64_t maxLength);
  // Ready for the next block, keeping zlib's state and the window: setting them up again for
  // every block would dominate the cost of small ones.
  void Reset(std::uint64_t maxLength);
  ~PackedBlockInflater();
  PackedBlockInflater(const PackedBlockInflater&) = delete;
  PackedBlockInflater& operator=(const PackedBlockInflater&) = delete;

  // The next bytes of the block, length word included. False with the reason in `reason` when
  // the block is damaged, or with `reason` empty when `sink` returned false.
  bool Feed(std::span<const std::byte> bytes, const ByteSink& sink, std::string& reason);
  // After the block's last byte: true when the stream ended and held exactly the bytes that
  // the length word says.
  bool Finish(const ByteSink& sink, std::string& reason);

  // Bytes inflated so far, at most one beyond the length word.
  std::uint64_t inflated() const { return produced_; }

 private:
  struct Stream;
  bool Pump(const ByteSink& sink, std::string& reason);

  std::unique_ptr<Stream> stream_;
  std::uint64_t maxLength_;
  std::byte lengthWord_[kPackedBlockLengthSize] = {};
  std::size_t lengthBytes_ = 0;
  std::uint64_t declared_ = 0;
  std::uint64_t produced_ = 0;
  bool ended_ = false;
};

}  // namespace sdf
