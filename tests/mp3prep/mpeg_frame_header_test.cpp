// Frame headers and the search for a sync that the following headers confirm.
#include "mp3prep/mpeg_frame_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sdf {
namespace {

std::vector<std::byte> Bytes(std::uint32_t word) {
  return {std::byte(word >> 24), std::byte(word >> 16), std::byte(word >> 8), std::byte(word)};
}

// `count` frames of the header `word`, each frameBytes long, the body filled with `fill`.
void AppendFrames(std::vector<std::byte>& out, std::uint32_t word, int count,
                  std::byte fill = std::byte{0}) {
  const auto header = ParseMpegFrameHeader(Bytes(word));
  ASSERT_TRUE(header && header->frameBytes > 0);
  for (int i = 0; i < count; ++i) {
    const auto head = Bytes(word);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), header->frameBytes - kMpegHeaderSize, fill);
  }
}

TEST(MpegFrameHeaderTest, ParsesVersionLayerRateAndFrameLength) {
  struct Case {
    std::uint32_t word;
    int version, layer;
    std::uint32_t sampleRate, frameBytes;
  };
  const Case cases[] = {
      {0xFFFB9064, 10, 3, 44100, 417},  // 128 kbit/s
      {0xFFFB9264, 10, 3, 44100, 418},  // the same, padded
      {0xFFFDC400, 10, 2, 48000, 768},  // 256 kbit/s
      {0xFFFFC464, 10, 1, 48000, 384},  // 384 kbit/s, four-byte slots
      {0xFFF34000, 20, 3, 22050, 104},  // 32 kbit/s, half the samples per frame
      {0xFFE32800, 25, 3, 8000, 144},   // 16 kbit/s
      {0xFFFB0064, 10, 3, 44100, 0},    // free format: no length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const auto header = ParseMpegFrameHeader(Bytes(c.word));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, c.version);
    EXPECT_EQ(header->layer, c.layer);
    EXPECT_EQ(header->sampleRate, c.sampleRate);
    EXPECT_EQ(header->frameBytes, c.frameBytes);
  }
  for (std::uint32_t bad :
       {0xFFEB9064u /* reserved version */, 0xFFF99064u /* layer */, 0xFFFBF064u /* bit rate 15 */,
        0xFFFB9C64u /* sample rate 3 */, 0xFF7B9064u /* no sync */}) {
    EXPECT_FALSE(ParseMpegFrameHeader(Bytes(bad))) << bad;
  }
  EXPECT_FALSE(ParseMpegFrameHeader(std::vector<std::byte>(3, std::byte{0xFF})));
}

TEST(MpegFrameHeaderTest, ATrustedSyncIsConfirmedByTheHeadersThatFollow) {
  // The tail of a frame whose header is gone, holding a false header of another layer and
  // rate, then the stream's frames.
  std::vector<std::byte> stream(100, std::byte{0});
  const auto fake = Bytes(0xFFFEC464);
  std::copy(fake.begin(), fake.end(), stream.begin() + 10);
  AppendFrames(stream, 0xFFFB9064, 5);
  EXPECT_EQ(FindTrustedSync(stream, true), 100u);

  // A stream that starts right away, as an MPD file's does, is taken from its first byte; so
  // is one of a single frame that the file ends behind.
  std::vector<std::byte> direct;
  AppendFrames(direct, 0xFFFDC400, 3);
  EXPECT_EQ(FindTrustedSync(direct, true), 0u);
  std::vector<std::byte> single;
  AppendFrames(single, 0xFFFDC400, 1);
  EXPECT_EQ(FindTrustedSync(single, true), 0u);
  // ... but not when the data is only the start of a longer file, nor when a lone header
  // claims a frame that runs past the end.
  EXPECT_FALSE(FindTrustedSync(single, false));
  std::vector<std::byte> lateFake(5000, std::byte{0});
  const auto late = Bytes(0xFFFB9064);
  std::copy(late.begin(), late.end(), lateFake.begin() + 4800);
  EXPECT_FALSE(FindTrustedSync(lateFake, true));

  // Changes of bit rate or channel mode keep the run; a change of rate or layer breaks it.
  std::vector<std::byte> changing;
  AppendFrames(changing, 0xFFFB9064, 1);
  AppendFrames(changing, 0xFFFBA0C4, 1);  // 160 kbit/s, mono
  AppendFrames(changing, 0xFFFB9064, 1);
  EXPECT_EQ(FindTrustedSync(changing, false), 0u);
  std::vector<std::byte> broken;
  AppendFrames(broken, 0xFFFB9064, 2);
  AppendFrames(broken, 0xFFFDC400, 1);
  EXPECT_FALSE(FindTrustedSync(broken, false));

  // Free format and noise confirm nothing.
  std::vector<std::byte> free(2000, std::byte{0});
  for (std::size_t at = 0; at + 4 <= free.size(); at += 500) {
    const auto head = Bytes(0xFFFB0064);
    std::copy(head.begin(), head.end(), free.begin() + at);
  }
  EXPECT_FALSE(FindTrustedSync(free, true));
  EXPECT_FALSE(FindTrustedSync(std::vector<std::byte>(5000, std::byte{0xFF}), true));
}

}  // namespace
}  // namespace sdf
