// The packed block: the uncompressed length as a little-endian 32-bit word, then the zlib
// stream (header, deflate data, Adler-32) that compress2 makes at level 9. Pure functions over
// bytes; the output for a given input is always the same.
#pragma once

#include <cstddef>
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

// The bytes a packed block holds. Fails, with the reason in `error`, when the block is shorter
// than its length word, the stream is damaged or ends early, bytes follow the stream, or the
// length word promises more than `maxLength` bytes or more than any deflate stream of that size
// can expand to (so a hostile block cannot make us allocate gigabytes).
std::optional<std::vector<std::byte>> DecodePackedBlock(std::span<const std::byte> block,
                                                        std::size_t maxLength, std::string& error);

}  // namespace sdf
