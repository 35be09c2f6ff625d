#include "mp3prep/converter.h"

#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "mp3prep/id3v2_tag.h"
#include "mp3prep/mp3_decoder.h"
#include "mp3prep/mpd_file.h"
#include "mp3prep/mpeg_frame_header.h"
#include "platform/file.h"
#include "platform/path_text.h"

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

// The head of a file that no decoder takes is read this far to tell the user why.
constexpr std::size_t kReasonProbeBytes = 64 * 1024;

// The frames that follow each other from `start` to the very end of `bytes`; nullopt when the
// headers do not reach the end that way (no frame there, junk, or more than was read).
std::optional<int> FramesToTheEnd(std::span<const std::byte> bytes, std::size_t start) {
  int frames = 0;
  std::size_t at = start;
  while (at < bytes.size()) {
    const auto header = ParseMpegFrameHeader(bytes.subspan(at));
    if (!header || header->frameBytes == 0) return std::nullopt;
    at += header->frameBytes;
    ++frames;
  }
  if (at != bytes.size() || frames == 0) return std::nullopt;
  return frames;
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
  std::vector<std::byte> buffer(static_cast<std::size_t>(capacity));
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

std::string NoDecoderReason(std::string_view path) {
  std::error_code error;
  auto file = File::OpenForReading(PathFromUtf8(path), error);
  if (!file) return "cannot read: " + error.message();
  std::vector<std::byte> head(kReasonProbeBytes);
  const auto got = file->Read(head, error);
  if (!got) return "cannot read: " + error.message();
  const bool wholeFile = *got < head.size();
  head.resize(*got);
  // Frames from the file's start, behind an ID3v2 tag, or behind an MPD file's header: one
  // frame (or a header frame and one more) gives the decoder nothing it can time.
  std::size_t start = Id3v2TagLength(head).value_or(0);
  if (start >= head.size()) return "no MPEG audio frame found";
  auto frames = FramesToTheEnd(head, start);
  if (!frames && start == 0 && head.size() > kMpdHeaderSize) frames = FramesToTheEnd(head, kMpdHeaderSize);
  if (frames && *frames <= 2) return *frames == 1 ? "only one frame" : "only two frames";
  const auto first = ParseMpegFrameHeader(std::span(head).subspan(start));
  if (first && wholeFile && start + first->frameBytes > head.size()) {
    return "only part of one frame";
  }
  if (!first && !FindTrustedSync(head, wholeFile)) return "no MPEG audio frame found";
  return "no MPEG audio frame could be decoded";
}

std::string WriteFailureReason(std::string_view path, const Problem& problem) {
  return problem.path == path ? problem.reason : problem.Describe();
}

Measurement MeasureFile(std::string_view path, const DebugOutput& diagnostics) {
  auto decoder = CreateMp3Decoder(path, diagnostics);
  if (!decoder) return {std::nullopt, NoDecoderReason(path)};
  const auto tally = MeasurePcm(*decoder);
  if (!tally) {
    NoteDecodingStopped(diagnostics, path);
    return {std::nullopt, std::string(kDecodingStopped)};
  }
  const auto seconds = PlayingTimeOf(*tally, decoder->waveFormat().nAvgBytesPerSec);
  if (!seconds) return {std::nullopt, std::string(kNoAudio)};
  return {seconds, {}};
}

std::optional<float> MeasurePlayingTime(std::string_view path, const DebugOutput& diagnostics) {
  return MeasureFile(path, diagnostics).seconds;
}

namespace {

// Convert without its guard.
Conversion ConvertUnguarded(std::string_view path, const DebugOutput& diagnostics) {
  // Checked first, so that a file that would be its own output is not even decoded.
  if (MpdOutputIsInput(path)) {
    Note(diagnostics, "output would overwrite its input", path);
    return {false, std::nullopt, "its MPD file would overwrite the file itself"};
  }
  return FinishConversion(path, MeasureFile(path, diagnostics), diagnostics);
}

}  // namespace

bool RunConversionGuarded(const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Conversion Convert(std::string_view path, const DebugOutput& diagnostics) {
  Conversion result;
  if (RunConversionGuarded([&] { result = ConvertUnguarded(path, diagnostics); })) return result;
  Note(diagnostics, "not enough memory to convert", path);
  return {false, std::nullopt, std::string(kOutOfMemory)};
}

bool ConvertFile(std::string_view path, const DebugOutput& diagnostics) {
  return Convert(path, diagnostics).converted;
}

Conversion FinishConversion(std::string_view path, const Measurement& measurement,
                            const DebugOutput& diagnostics) {
  if (!measurement.seconds) {
    Note(diagnostics, "no playing time measured for", path);
    return {false, std::nullopt, measurement.failure};
  }
  Conversion result{false, measurement.seconds, {}};
  const std::optional<Problem> problem = TryWriteMpdFile(path, *measurement.seconds, diagnostics);
  result.converted = !problem;
  if (problem) result.failure = WriteFailureReason(path, *problem);
  return result;
}

}  // namespace sdf
