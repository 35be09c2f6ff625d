#include "mp3prep/converter.h"

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "mp3prep/mp3_decoder.h"
#include "mp3prep/mpd_file.h"

namespace sdf {
namespace {

// Calls in a row that neither read input nor delivered PCM. A damaged stream makes a few of
// them between two chunks (one per bad frame); a decoder that makes none in thousands has
// stopped.
constexpr int kMaxStalledCalls = 4096;

void Note(const DebugOutput& diagnostics, std::string_view what, std::string_view path) {
  std::string line = "ConvertFile(): ";
  line.append(what).append(" ").append(path).push_back('\n');
  diagnostics.Send(line);
}

}  // namespace

float PlayingSeconds(std::uint64_t pcmBytes, std::uint32_t bytesPerSecond) {
  // The rate is a signed 32-bit value in the wave format's consumers; a real one is far
  // below 2^31.
  return static_cast<float>(static_cast<double>(pcmBytes) /
                            static_cast<double>(static_cast<std::int32_t>(bytesPerSecond)));
}

std::optional<std::uint64_t> MeasurePcmBytes(Mp3Decoder& decoder, std::uint32_t framesPerBuffer) {
  const std::uint64_t capacity = std::uint64_t{framesPerBuffer} * decoder.framePcmBytes();
  if (capacity == 0 || capacity > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::byte> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::uint64_t total = 0;
  int stalledCalls = 0;
  // Every call's output counts, the last one's too; the loop ends only once the decoder has
  // asked for more and the file had nothing left, so frames still inside the decoder when the
  // last chunk was read are counted as well.
  while (!decoder.inputDrained()) {
    const std::uint32_t positionBefore = decoder.position();
    std::uint32_t produced = 0;
    // A false result is a frame that failed to decode; it counts nothing and the next call
    // goes on behind it.
    decoder.DecodeToBuffer(buffer, produced);
    total += produced;
    if (produced > 0 || decoder.position() != positionBefore) {
      stalledCalls = 0;
    } else if (++stalledCalls > kMaxStalledCalls) {
      return std::nullopt;
    }
  }
  // The input ended before the file did: a read failed.
  if (decoder.position() < decoder.size()) return std::nullopt;
  return total;
}

std::optional<float> MeasurePlayingTime(std::string_view path, const DebugOutput& diagnostics) {
  auto decoder = CreateMp3Decoder(path, diagnostics);
  if (!decoder) return std::nullopt;
  const auto pcmBytes = MeasurePcmBytes(*decoder);
  if (!pcmBytes) {
    Note(diagnostics, "decoding stopped before the end of", path);
    return std::nullopt;
  }
  if (*pcmBytes == 0) return std::nullopt;
  const auto& byRate = decoder->deliveredByRate();
  if (byRate.size() <= 1) return PlayingSeconds(*pcmBytes, decoder->waveFormat().nAvgBytesPerSec);
  // The format changed mid-stream: the bytes of each part at their own rate, since one rate
  // for all would time the other parts wrongly.
  double seconds = 0;
  for (const auto& [bytesPerSecond, bytes] : byRate) {
    if (bytesPerSecond) seconds += static_cast<double>(bytes) / bytesPerSecond;
  }
  return static_cast<float>(seconds);
}

bool ConvertFile(std::string_view path, const DebugOutput& diagnostics) {
  // Checked first, so that a file that would be its own output is not even decoded.
  if (MpdOutputIsInput(path)) {
    Note(diagnostics, "output would overwrite its input", path);
    return false;
  }
  const auto seconds = MeasurePlayingTime(path, diagnostics);
  if (!seconds) {
    Note(diagnostics, "no playing time measured for", path);
    return false;
  }
  return WriteMpdFile(path, *seconds, diagnostics);
}

}  // namespace sdf
