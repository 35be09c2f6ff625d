// The description of decoded PCM that the MP3 decoder fills in: the fields, meanings and
// on-disk layout of the wave-format record that wave files and the consumers of MPD files
// know (18 bytes, little-endian, no gaps). The record is a plain struct in memory; its bytes
// are produced by StoreWaveFormat, never by casting the struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sdf {

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::size_t kWaveFormatSize = 18;

struct WaveFormatEx {
  std::uint16_t wFormatTag = 0;       // kWaveFormatPcm once filled
  std::uint16_t nChannels = 0;        // 1 or 2
  std::uint32_t nSamplesPerSec = 0;   // per channel, in Hz
  std::uint32_t nAvgBytesPerSec = 0;  // nBlockAlign * nSamplesPerSec
  std::uint16_t nBlockAlign = 0;      // bytes of one sample of all channels
  std::uint16_t wBitsPerSample = 0;   // 8 or 16
  std::uint16_t cbSize = 0;           // no extra bytes follow

  friend bool operator==(const WaveFormatEx&, const WaveFormatEx&) = default;
};

// The record as its 18 bytes, in field order.
std::array<std::byte, kWaveFormatSize> StoreWaveFormat(const WaveFormatEx& format);

}  // namespace sdf
