/*
 * XORs bytes in place with a running key. The word-based functions each choose a seed and a tail
 * rule, then RollingXor builds a stream for the buffer's full length and applies it once. A unit
 * that arrives in pieces needs one stream and its pieces in order, because the key and remaining
 * count carry over between Apply calls. ScrambleMountedData uses no stream: its key follows from
 * each byte's offset.
 */
#include "archive/rolling_xor.h"

#include <bit>

#include "archive/keys.h"
#include "platform/little_endian.h"

namespace sdf {

void RollingXorStream::Apply(std::span<std::byte> piece) {
  // Locals, not members: stores through std::byte may alias anything, members included.
  std::uint32_t key = key_;
  std::size_t remaining = remaining_;
  std::byte* p = piece.data();
  std::size_t left = piece.size();
  // A 10-byte unit takes words with 10 and 6 bytes remaining, then leaves 2 for the tail.
  while (left > 3 && remaining > 3) {
    StoreLe32(p, LoadLe32(p) ^ key);
    // Only the low 32 bits of the remaining count take part, as in the 32-bit original.
    key = std::rotr(key, static_cast<int>(key & 31)) ^ static_cast<std::uint32_t>(remaining);
    p += 4;
    left -= 4;
    remaining -= 4;
  }
  // The unit's last 0 to 3 bytes, once they are reached.
  if (remaining <= 3 && left > 0) {
    if (tail_ == RollingXorTail::kXor) {
      for (std::size_t j = 0; j < left && j < remaining; ++j) {
        p[j] ^= static_cast<std::byte>(key >> (8 * j));
      }
    }
    // With nothing remaining, a further Apply changes no bytes.
    remaining = 0;
  }
  key_ = key;
  remaining_ = remaining;
}

RollingXorStream ArchiveScrambleStream(std::uint32_t unitLength) {
  return RollingXorStream(unitLength ^ ArchiveKey, unitLength, RollingXorTail::kLeave);
}

void RollingXor(std::span<std::byte> data, std::uint32_t seed, RollingXorTail tail) {
  RollingXorStream(seed, data.size(), tail).Apply(data);
}

void ScrambleArchive(std::span<std::byte> data) {
  RollingXor(data, static_cast<std::uint32_t>(data.size()) ^ ArchiveKey, RollingXorTail::kLeave);
}

void ScrambleVfsFile(std::span<std::byte> data) {
  RollingXor(data, static_cast<std::uint32_t>(data.size()) ^ VfsFileKey, RollingXorTail::kXor);
}

void ScrambleMountedUnit(std::span<std::byte> data, std::uint32_t wordKey,
                         std::uint32_t unitOffset) {
  RollingXor(data, wordKey ^ unitOffset, RollingXorTail::kXor);
}

void ScrambleMountedData(std::span<std::byte> data, std::uint8_t byteKey,
                         std::uint32_t firstOffset) {
  // The cast keeps offset mod 256, and the increment wraps from 255 to 0.
  std::uint8_t position = static_cast<std::uint8_t>(firstOffset);
  for (std::byte& b : data) {
    b ^= static_cast<std::byte>(byteKey ^ position++);
  }
}

}  // namespace sdf
