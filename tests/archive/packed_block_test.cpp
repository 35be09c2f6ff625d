/*
 * Checks the packed block format: a 4-byte little-endian word with the plain length, followed by
 * the zlib stream that compress2 makes at level 9. One-shot, reused and chunked encoding are each
 * compared byte for byte with a reference, so a change that still decodes but alters the bytes
 * fails too. Decoding is tested on good blocks and on blocks with a single defect each, where it
 * must return nothing and set an error.
 */
#include "archive/packed_block.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;

// Reference stream without the length word. `length` goes in as the buffer's capacity and comes
// back as the bytes written, hence the final resize.
std::vector<std::byte> Compress2Level9(const std::vector<std::byte>& data) {
  uLongf length = compressBound(data.size());
  std::vector<std::byte> out(length);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), 9),
            Z_OK);
  out.resize(length);
  return out;
}

// The fraction is dropped after the sum: 19 * 1.05 + 16 = 35.95 gives 35, while 20 gives exactly
// 37.
TEST(PackedBlockTest, CapacityIsTheWholePartOfLengthTimesOnePointZeroFivePlusSixteen) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 16}, {1, 17}, {10, 26}, {19, 35}, {20, 37}, {100, 121}, {1000, 1066}, {1u << 20, 1101020},
  };
  for (auto [n, capacity] : cases) EXPECT_EQ(PackedBlockCapacity(n), capacity) << n;
  // compressBound is zlib's worst case, so a buffer of at least that size cannot be too small for
  // compress2.
  for (std::size_t n : {0u, 1u, 100u, 65536u, 1u << 24}) {
    EXPECT_GE(PackedBlockCapacity(n), compressBound(n)) << n;
  }
}

TEST(PackedBlockTest, BlockIsLengthWordThenCompress2AtLevel9) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "block " + std::to_string(i % 17) + " ";
  // Empty data still produces a block: a zero length word and then a short but non-empty zlib
  // stream.
  for (const auto& data : {Bytes(""), Bytes("A"), Bytes(text)}) {
    auto block = EncodePackedBlock(data);
    ASSERT_TRUE(block);
    std::vector<std::byte> expected(4);
    StoreLe32(expected.data(), static_cast<std::uint32_t>(data.size()));
    auto stream = Compress2Level9(data);
    expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_EQ(*block, expected) << data.size();

    std::string error;
    auto decoded = DecodePackedBlock(*block, 1 << 20, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, data);
  }
}

TEST(PackedBlockTest, ReusedEncoderMakesTheSameBlocksAsCompress2) {
  PackedBlockEncoder encoder;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  // Long, empty, tiny and medium inputs alternate, and the first one returns at the end, so state
  // left over from an earlier call would change a later block.
  for (const auto& data :
       {Bytes(text), Bytes(""), Bytes("x"), Bytes(text.substr(0, 999)), Bytes(text)}) {
    auto block = encoder.Encode(data);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, *EncodePackedBlock(data)) << data.size();
  }
}

// Input of several chunks, part text and part noise, so deflate's blocks and window cross
// the chunk boundaries.
std::vector<std::byte> SeveralChunks() {
  std::vector<std::byte> data;
  std::uint32_t noise = 12345;
  const std::size_t size = 2 * PackedBlockEncoder::kChunkSize + 77777;
  for (std::size_t i = 0; data.size() < size; ++i) {
    // The kind of data switches every 100000 steps. A text step adds 8 to 10 bytes and a noise
    // step one, so text stretches are far longer than noise stretches.
    if ((i / 100000) % 2 == 0) {
      for (char c : "chunk " + std::to_string(i % 977) + " ") data.push_back(std::byte(c));
    } else {
      noise = noise * 1103515245 + 12345;
      // Takes the top byte because the low bits of such a generator repeat after very short
      // periods.
      data.push_back(std::byte(noise >> 24));
    }
  }
  // The last text step can overshoot, so the excess is cut to make the size exact.
  data.resize(size);
  return data;
}

TEST(PackedBlockTest, ChunkedEncodingGivesTheBytesOfCompress2AndReportsEveryChunk) {
  const auto data = SeveralChunks();
  PackedBlockEncoder encoder;
  std::vector<std::size_t> chunks;
  // The hook receives the number of plain bytes in each chunk, and returning true lets the
  // encoding go on.
  auto block = encoder.Encode(data, [&](std::size_t bytes) {
    chunks.push_back(bytes);
    return true;
  });
  ASSERT_TRUE(block);
  std::vector<std::byte> expected(4);
  StoreLe32(expected.data(), static_cast<std::uint32_t>(data.size()));
  auto stream = Compress2Level9(data);
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(*block, expected);
  const std::size_t chunk = PackedBlockEncoder::kChunkSize;
  EXPECT_EQ(chunks, (std::vector<std::size_t>{chunk, chunk, data.size() - 2 * chunk}));
}

TEST(PackedBlockTest, ChunkHookStopsTheEncodingAndTheEncoderStaysUsable) {
  const auto data = SeveralChunks();
  PackedBlockEncoder encoder;
  int calls = 0;
  // The first call returns true (1 < 2) and the second false, so the encoder stops before the
  // third chunk and returns nothing.
  EXPECT_FALSE(encoder.Encode(data, [&](std::size_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  auto small = Bytes("after a stop");
  // The stopped stream was left unfinished; the next Encode must start afresh to match.
  EXPECT_EQ(*encoder.Encode(small), *EncodePackedBlock(small));
}

TEST(PackedBlockTest, PackBlockStreamFillsTheCallersBuffer) {
  auto data = Bytes("hello hello hello hello");
  std::vector<std::byte> out(PackedBlockCapacity(data.size()));
  auto length = PackBlockStream(data, out);
  ASSERT_TRUE(length);
  out.resize(*length);
  // PackBlockStream writes the bare stream, without the length word EncodePackedBlock puts in
  // front.
  EXPECT_EQ(out, Compress2Level9(data));
  // Too small a destination is zlib's error, reported as no length.
  std::vector<std::byte> tiny(2);
  // The two-byte zlib header alone would fill this buffer.
  EXPECT_FALSE(PackBlockStream(data, tiny));
}

TEST(PackedBlockTest, DamagedBlocksAreRefused) {
  const auto good = *EncodePackedBlock(Bytes("some data, some data, some data"));
  // Works on a copy, so `good` stays intact for the other cases.
  auto withLength = [&](std::uint32_t length) {
    auto block = good;
    StoreLe32(block.data(), length);
    return block;
  };
  auto withTrailing = good;
  withTrailing.push_back(std::byte{0});
  auto truncated = good;
  // A zlib stream ends in a 4-byte checksum; this removes three of its bytes.
  truncated.resize(good.size() - 3);
  auto flipped = good;
  // Bytes 0 to 3 are the length word and 4 and 5 the zlib header, so byte 8 lies in the deflate
  // data.
  flipped[8] ^= std::byte{0x55};

  struct Case {
    const char* what;
    std::vector<std::byte> block;
  };
  // The true length is 31, so 5 and 40 miss it on either side. 1 << 30 stays below the limit of 1
  // << 31 passed to the decoder, so that limit is not what refuses it; deflate expands to roughly
  // 1032 times its input at most.
  const Case cases[] = {
      {"shorter than the length word", Bytes({1, 0})},
      {"length word too small", withLength(5)},
      {"length word too large", withLength(40)},
      {"length beyond any deflate ratio", withLength(1u << 30)},
      {"bytes after the stream", withTrailing},
      {"stream cut short", truncated},
      {"stream damaged", flipped},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message from an earlier one cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(DecodePackedBlock(c.block, std::size_t{1} << 31, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_FALSE(DecodePackedBlock(good, 10, error)) << "above the caller's limit";
}

}  // namespace
}  // namespace sdf
