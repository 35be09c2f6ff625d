#include "archive/rolling_xor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "archive/keys.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;

// The worked 9-byte unit with seed 0x12345678: k0 = seed, k1 = ror(k0, 24) ^ 9 = 0x3456781B,
// k2 = ror(k1, 27) ^ 5 = 0x8ACF0363. Over zeros the output is the key stream itself.
TEST(RollingXorTest, NineByteUnitFollowsTheKeySchedule) {
  std::vector<std::byte> withTail(9), wholeWords(9);
  RollingXor(withTail, 0x12345678, RollingXorTail::kXor);
  RollingXor(wholeWords, 0x12345678, RollingXorTail::kLeave);
  EXPECT_EQ(withTail, Bytes({0x78, 0x56, 0x34, 0x12, 0x1B, 0x78, 0x56, 0x34, 0x63}));
  EXPECT_EQ(wholeWords, Bytes({0x78, 0x56, 0x34, 0x12, 0x1B, 0x78, 0x56, 0x34, 0x00}));
}

TEST(RollingXorTest, TailBytesTakeTheKeyFromItsLowByteUp) {
  // 7 bytes: one word, then three tail bytes XORed with bytes 0, 1, 2 of k1.
  const std::uint32_t k0 = 7 ^ VfsFileKey;
  const std::uint32_t k1 = ((k0 >> (k0 & 31)) | (k0 << ((32 - (k0 & 31)) & 31))) ^ 7;
  std::vector<std::byte> data(7);
  ScrambleVfsFile(data);
  EXPECT_EQ(LoadLe32(data.data()), k0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(data[4 + j], std::byte(k1 >> (8 * j))) << j;
}

// ScrambleArchive over units of 0 to 7 bytes: below 4 bytes nothing changes; from 4 on the
// first word is XORed with its seed (length ^ ArchiveKey) and the tail stays plain.
TEST(RollingXorTest, ArchiveVariantOverShortUnits) {
  for (std::size_t n = 0; n <= 7; ++n) {
    std::vector<std::byte> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = std::byte(0xA0 + i);
    const std::vector<std::byte> plain = data;
    ScrambleArchive(data);
    if (n < 4) {
      EXPECT_EQ(data, plain) << n;
      continue;
    }
    EXPECT_EQ(LoadLe32(data.data()),
              LoadLe32(plain.data()) ^ static_cast<std::uint32_t>(n) ^ ArchiveKey)
        << n;
    EXPECT_TRUE(std::equal(data.begin() + 4, data.end(), plain.begin() + 4)) << n;
  }
}

TEST(RollingXorTest, FourByteUnitIsValueXorFourXorKey) {
  std::byte word[4];
  StoreLe32(word, 19);
  ScrambleArchive(word);
  EXPECT_EQ(LoadLe32(word), 19u ^ 4u ^ ArchiveKey);
}

TEST(RollingXorTest, EveryVariantUndoesItself) {
  for (std::size_t n : {0, 1, 3, 4, 5, 8, 9, 63, 64, 65, 1000, 4099}) {
    std::vector<std::byte> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = std::byte(i * 131 + 7);
    auto data = plain;
    ScrambleArchive(data);
    if (n >= 4) {
      EXPECT_NE(data, plain) << n;
    }
    ScrambleArchive(data);
    EXPECT_EQ(data, plain) << n;
    ScrambleVfsFile(data);
    ScrambleVfsFile(data);
    EXPECT_EQ(data, plain) << n;
    ScrambleMountedUnit(data, 0xCAFEF00D, 0x1234);
    ScrambleMountedUnit(data, 0xCAFEF00D, 0x1234);
    EXPECT_EQ(data, plain) << n;
  }
}

TEST(RollingXorTest, MountedUnitSeedIsWordKeyXorOffset) {
  std::vector<std::byte> a(4), b(4);
  ScrambleMountedUnit(a, 0xCAFEF00D, 0x40);
  RollingXor(b, 0xCAFEF00D ^ 0x40, RollingXorTail::kXor);
  EXPECT_EQ(a, b);
  EXPECT_EQ(LoadLe32(a.data()), 0xCAFEF00Du ^ 0x40u);
}

TEST(RollingXorTest, MountedDataIsByteKeyXorLowOffsetByte) {
  // Bytes at archive offsets 0x233..0x235 with byte key 0x5A.
  std::vector<std::byte> data = Bytes({0x00, 0x00, 0xFF});
  ScrambleMountedData(data, 0x5A, 0x233);
  EXPECT_EQ(data, Bytes({0x5A ^ 0x33, 0x5A ^ 0x34, 0xFF ^ 0x5A ^ 0x35}));
  // The offset wraps modulo 256.
  std::vector<std::byte> wrap(2);
  ScrambleMountedData(wrap, 0x00, 0x1FF);
  EXPECT_EQ(wrap, Bytes({0xFF, 0x00}));
}

// A unit descrambled piece by piece through a window gets the key stream of the whole unit:
// the same bytes as one call, for every tail rule and any cut into whole words.
TEST(RollingXorTest, StreamInPiecesEqualsTheWholeUnit) {
  for (RollingXorTail tail : {RollingXorTail::kLeave, RollingXorTail::kXor}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{9},
                          std::size_t{4099}}) {
      for (std::size_t piece : {std::size_t{4}, std::size_t{8}, std::size_t{1024}}) {
        std::vector<std::byte> whole(n), pieces(n);
        for (std::size_t i = 0; i < n; ++i) whole[i] = pieces[i] = std::byte(i * 31 + 7);
        RollingXor(whole, 0x9E3779B9u ^ static_cast<std::uint32_t>(n), tail);
        RollingXorStream stream(0x9E3779B9u ^ static_cast<std::uint32_t>(n), n, tail);
        for (std::size_t at = 0; at < n; at += piece) {
          stream.Apply(std::span(pieces).subspan(at, std::min(piece, n - at)));
        }
        EXPECT_EQ(pieces, whole) << "n " << n << ", piece " << piece;
      }
    }
  }
  std::vector<std::byte> archive(10), streamed(10);
  ScrambleArchive(archive);
  ArchiveScrambleStream(10).Apply(streamed);
  EXPECT_EQ(streamed, archive);
}

}  // namespace
}  // namespace sdf
