// Arbitrary bytes as an MP3 file through the decoder and the measuring loop: making the
// decoder, finding the first frame and decoding to the end must finish and never touch memory
// outside their buffers, whatever the bytes.
#include "mp3prep/mp3_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "scratch_file.h"
#include "mp3prep/converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = sdf::fuzz::WriteScratch(data, size);
  if (auto decoder = sdf::CreateMp3Decoder(path)) sdf::MeasurePcmBytes(*decoder);
  return 0;
}
