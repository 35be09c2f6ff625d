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
  while (!decoder.inputDrained() && !decoder.windowEnded()) {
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
  if (!decoder.windowEnded() && decoder.position() < decoder.size()) return std::nullopt;
  return total;
}

PcmTally& PcmTally::operator+=(const PcmTally& other) {
  bytes += other.bytes;
  samples += other.samples;
  for (const auto& [rate, count] : other.bytesByRate) bytesByRate[rate] += count;
  return *this;
}

std::optional<PcmTally> MeasurePcm(Mp3Decoder& decoder, std::uint32_t framesPerBuffer) {
  const auto pcmBytes = MeasurePcmBytes(decoder, framesPerBuffer);
  if (!pcmBytes) return std::nullopt;
  return PcmTally{*pcmBytes, decoder.deliveredByRate(), decoder.decodedSamples()};
}

std::optional<float> PlayingTimeOf(const PcmTally& tally, std::uint32_t bytesPerSecond) {
  if (tally.bytes == 0) return std::nullopt;
  if (tally.bytesByRate.size() <= 1) return PlayingSeconds(tally.bytes, bytesPerSecond);
  // The format changed mid-stream: the bytes of each part at their own rate, since one rate
  // for all would time the other parts wrongly.
  double seconds = 0;
  for (const auto& [partBytesPerSecond, bytes] : tally.bytesByRate) {
    if (partBytesPerSecond) seconds += static_cast<double>(bytes) / partBytesPerSecond;
  }
  return static_cast<float>(seconds);
}

void NoteDecodingStopped(const DebugOutput& diagnostics, std::string_view path) {
  Note(diagnostics, "decoding stopped before the end of", path);
}

std::optional<float> MeasurePlayingTime(std::string_view path, const DebugOutput& diagnostics) {
  auto decoder = CreateMp3Decoder(path, diagnostics);
  if (!decoder) return std::nullopt;
  const auto tally = MeasurePcm(*decoder);
  if (!tally) {
    NoteDecodingStopped(diagnostics, path);
    return std::nullopt;
  }
  return PlayingTimeOf(*tally, decoder->waveFormat().nAvgBytesPerSec);
}

bool ConvertFile(std::string_view path, const DebugOutput& diagnostics) {
  // Checked first, so that a file that would be its own output is not even decoded.
  if (MpdOutputIsInput(path)) {
    Note(diagnostics, "output would overwrite its input", path);
    return false;
  }
  return FinishConversion(path, MeasurePlayingTime(path, diagnostics), diagnostics);
}

bool FinishConversion(std::string_view path, std::optional<float> seconds,
                      const DebugOutput& diagnostics) {
  if (!seconds) {
    Note(diagnostics, "no playing time measured for", path);
    return false;
  }
  return WriteMpdFile(path, *seconds, diagnostics);
}

}  // namespace sdf
