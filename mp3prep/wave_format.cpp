/*
 * Packs a wave format record field by field at fixed offsets in little-endian order, so neither
 * struct padding nor the machine's byte order reaches the output.
 */
#include "mp3prep/wave_format.h"

#include "platform/little_endian.h"

namespace sdf {

std::array<std::byte, kWaveFormatSize> StoreWaveFormat(const WaveFormatEx& format) {
  std::array<std::byte, kWaveFormatSize> bytes{};
  StoreLe16(&bytes[0], format.wFormatTag);
  StoreLe16(&bytes[2], format.nChannels);
  StoreLe32(&bytes[4], format.nSamplesPerSec);
  StoreLe32(&bytes[8], format.nAvgBytesPerSec);
  StoreLe16(&bytes[12], format.nBlockAlign);
  StoreLe16(&bytes[14], format.wBitsPerSample);
  StoreLe16(&bytes[16], format.cbSize);
  return bytes;
}

}  // namespace sdf
