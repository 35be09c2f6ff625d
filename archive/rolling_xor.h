// The rolling-XOR scrambler family. Every 4-byte little-endian word is XORed with a 32-bit key,
// which is then rotated right by its own low five bits and XORed with the number of bytes that
// were left before the word. The key stream depends only on the seed and the length, so one call
// both scrambles and descrambles. The variants differ in their seed and in what happens to the
// last 1 to 3 bytes. Pure functions: no allocation, no I/O, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sdf {

enum class RollingXorTail {
  kLeave,  // the last 1 to 3 bytes stay as they are
  kXor,    // tail byte j is XORed with byte j of the key, least significant first
};

// The shared step, in place over `data`, starting from key `seed`.
void RollingXor(std::span<std::byte> data, std::uint32_t seed, RollingXorTail tail);

// The same step over one unit of `unitLength` bytes that arrives in pieces, so that a large
// block is descrambled through a small window: the key stream of the whole unit, applied to
// each piece in turn. Every piece but the last must be a whole number of words.
class RollingXorStream {
 public:
  RollingXorStream(std::uint32_t seed, std::size_t unitLength, RollingXorTail tail)
      : key_(seed), remaining_(unitLength), tail_(tail) {}

  void Apply(std::span<std::byte> piece);

 private:
  std::uint32_t key_;
  std::size_t remaining_;  // bytes of the unit not reached yet
  RollingXorTail tail_;
};

// The archive variant's stream over a unit of `unitLength` bytes.
RollingXorStream ArchiveScrambleStream(std::uint32_t unitLength);

// Archive variant: seed = length XOR ArchiveKey, tail left alone. Used for the root count,
// every directory block and the data of scrambled archive types.
void ScrambleArchive(std::span<std::byte> data);

// File-object variant: seed = length XOR VfsFileKey, tail XORed.
void ScrambleVfsFile(std::span<std::byte> data);

// Mounted-archive variant for one field unit that starts at absolute archive offset
// `unitOffset`: seed = wordKey XOR unitOffset, tail XORed.
void ScrambleMountedUnit(std::span<std::byte> data, std::uint32_t wordKey,
                         std::uint32_t unitOffset);

// Mounted-archive file data, byte by byte: the byte at absolute archive offset p is XORed with
// byteKey XOR (p mod 256). `firstOffset` is the archive offset of data[0].
void ScrambleMountedData(std::span<std::byte> data, std::uint8_t byteKey,
                         std::uint32_t firstOffset);

}  // namespace sdf
