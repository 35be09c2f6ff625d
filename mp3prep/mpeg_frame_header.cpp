#include "mp3prep/mpeg_frame_header.h"

#include <array>

namespace sdf {
namespace {

// Kilobits per second by bit-rate index; index 0 is free format, 15 is not allowed.
constexpr std::array<std::array<std::uint16_t, 15>, 3> kMpeg1Rates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
}};
constexpr std::array<std::array<std::uint16_t, 15>, 2> kMpeg2Rates = {{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layers II and III
}};
constexpr std::array<std::uint32_t, 3> kMpeg1SampleRates = {44100, 48000, 32000};

}  // namespace

std::optional<MpegFrameHeader> ParseMpegFrameHeader(std::span<const std::byte> bytes) {
  if (bytes.size() < kMpegHeaderSize) return std::nullopt;
  const std::uint32_t word = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                             std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
  if ((word & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
  const unsigned versionBits = (word >> 19) & 3;
  const unsigned layerBits = (word >> 17) & 3;
  const unsigned rateIndex = (word >> 12) & 15;
  const unsigned sampleRateIndex = (word >> 10) & 3;
  const unsigned padding = (word >> 9) & 1;
  if (versionBits == 1 || layerBits == 0 || rateIndex == 15 || sampleRateIndex == 3) {
    return std::nullopt;
  }
  MpegFrameHeader header;
  header.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
  header.layer = 4 - static_cast<int>(layerBits);
  header.sampleRate = kMpeg1SampleRates[sampleRateIndex] >> (header.version == 10   ? 0
                                                             : header.version == 20 ? 1
                                                                                    : 2);
  header.streamKey = word & 0xFFFE0C00u;
  const bool mpeg1 = header.version == 10;
  const std::uint32_t kbps = mpeg1 ? kMpeg1Rates[header.layer - 1][rateIndex]
                                   : kMpeg2Rates[header.layer == 1 ? 0 : 1][rateIndex];
  if (kbps == 0) return header;
  const std::uint32_t bitsPerSecond = kbps * 1000;
  if (header.layer == 1) {
    header.frameBytes = (12 * bitsPerSecond / header.sampleRate + padding) * 4;
  } else {
    // Layer III outside MPEG-1 has half as many samples per frame, so half the bytes.
    const std::uint32_t factor = header.layer == 3 && !mpeg1 ? 72 : 144;
    header.frameBytes = factor * bitsPerSecond / header.sampleRate + padding;
  }
  return header;
}

std::optional<std::size_t> FindTrustedSync(std::span<const std::byte> bytes, bool endIsEndOfFile) {
  for (std::size_t start = 0; start + kMpegHeaderSize <= bytes.size(); ++start) {
    const auto first = ParseMpegFrameHeader(bytes.subspan(start));
    if (!first || first->frameBytes == 0) continue;
    std::size_t next = start + first->frameBytes;
    int run = 1;
    while (run < kTrustedRunLength && next + kMpegHeaderSize <= bytes.size()) {
      const auto header = ParseMpegFrameHeader(bytes.subspan(next));
      if (!header || header->frameBytes == 0 || header->streamKey != first->streamKey) break;
      next += header->frameBytes;
      ++run;
    }
    if (run == kTrustedRunLength) return start;
    // Fewer frames than a run, the last of them ending where the file does: a stream that is
    // too short for a run. A false header near the end claims a length that rarely ends
    // exactly there.
    if (endIsEndOfFile && next == bytes.size()) return start;
  }
  return std::nullopt;
}

}  // namespace sdf
