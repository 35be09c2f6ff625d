// Arbitrary bytes as an MP3 file, measured whole by one decoder and in pieces (piece_measure.h)
// of a few frames each: the two must count the same PCM, sample for sample, whatever the bytes.
// The first byte picks the piece size, so the fuzzer explores cuts of every length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "scratch_file.h"
#include "mp3prep/converter.h"
#include "mp3prep/mp3_decoder.h"
#include "mp3prep/piece_measure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = sdf::fuzz::WriteScratch(data, size);

  std::optional<sdf::PcmTally> whole;
  if (auto decoder = sdf::CreateMp3Decoder(path)) whole = sdf::MeasurePcm(*decoder);
  const std::uint32_t frames = size ? 2 + data[0] % 7 : 2;
  const auto split = sdf::MeasureInPieces(path, {0, frames});
  if (split != whole) {
    std::fprintf(stderr, "split and whole differ: %llu vs %llu samples, pieces of %u frames\n",
                 split ? static_cast<unsigned long long>(split->samples) : 0ull,
                 whole ? static_cast<unsigned long long>(whole->samples) : 0ull, frames);
    std::abort();
  }
  return 0;
}
