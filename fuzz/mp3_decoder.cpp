// Arbitrary bytes as an MP3 file through the decoder and the measuring loop: making the
// decoder, finding the first frame and decoding to the end must finish and never touch memory
// outside their buffers, whatever the bytes.
#include "mp3prep/mp3_decoder.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mp3prep/converter.h"

namespace {

// One scratch file for the whole run, rewritten for every input.
const std::string& ScratchPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/sdf-fuzz-mp3-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    std::string name = pattern;
    std::atexit([] { std::remove(ScratchPath().c_str()); });
    return name;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  if (auto decoder = sdf::CreateMp3Decoder(path)) sdf::MeasurePcmBytes(*decoder);
  return 0;
}
