// The conversion of one MP3 file into an MPD file: measure the playing time by decoding the
// whole file, then write the time and the file's bytes (mpd_file.h). The driver calls
// ConvertFile once per file, possibly for several files at once on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/problem.h"

namespace sdf {

class Mp3Decoder;

// The decode buffer holds this many frames of the first frame's size.
inline constexpr std::uint32_t kFramesPerBuffer = 500;

// Seconds of `pcmBytes` bytes of PCM at `bytesPerSecond`: the quotient in double precision,
// rounded to the nearest single-precision value.
float PlayingSeconds(std::uint64_t pcmBytes, std::uint32_t bytesPerSecond);

// Decodes the rest of `decoder`'s stream into a buffer of `framesPerBuffer` frames, reused by
// every call, and counts the PCM bytes of every call up to the one that finds the input used
// up. Frames that fail to decode count nothing and decoding goes on behind them. nullopt when
// the count cannot be trusted: the file could not be read to its end, or the decoder stopped
// making progress.
std::optional<std::uint64_t> MeasurePcmBytes(Mp3Decoder& decoder,
                                             std::uint32_t framesPerBuffer = kFramesPerBuffer);

// What the decoded PCM of a stream, or of a piece of one, adds up to.
struct PcmTally {
  std::uint64_t bytes = 0;
  // The bytes by the bytes per second of the format they came in (Mp3Decoder::deliveredByRate).
  std::map<std::uint32_t, std::uint64_t> bytesByRate;
  // Samples per channel (Mp3Decoder::decodedSamples).
  std::uint64_t samples = 0;

  PcmTally& operator+=(const PcmTally& other);
  bool operator==(const PcmTally&) const = default;
};

// Decodes the rest of `decoder`'s stream as MeasurePcmBytes does, and tallies what it gave.
std::optional<PcmTally> MeasurePcm(Mp3Decoder& decoder,
                                   std::uint32_t framesPerBuffer = kFramesPerBuffer);

// The playing time of `tally`, with `bytesPerSecond` the format of the stream's first frame
// (Mp3Decoder::waveFormat): nullopt for no PCM. A stream whose format changed is timed part by
// part.
std::optional<float> PlayingTimeOf(const PcmTally& tally, std::uint32_t bytesPerSecond);

// The playing time of the MP3 or MPD file at `path`, decoded from its byte 4 (see
// mp3_decoder.h). nullopt when no decoder could be made for the file, nothing decoded, or the
// measurement failed as MeasurePcmBytes says.
std::optional<float> MeasurePlayingTime(std::string_view path, const DebugOutput& diagnostics = {});

// What became of one file, for the user: whether its MPD file was written, the playing time
// that was measured, and when nothing was written, why, in plain words ("no MPEG audio frame
// could be decoded", "cannot read: ...") rather than the decoder's diagnostic lines.
struct Conversion {
  bool converted = false;
  std::optional<float> seconds;
  std::string failure;
};

// The playing time as MeasurePlayingTime gives it, or why there is none.
struct Measurement {
  std::optional<float> seconds;
  std::string failure;
};
Measurement MeasureFile(std::string_view path, const DebugOutput& diagnostics = {});

// Why no decoder could be made for `path`: the file cannot be read, it holds only one or two
// frames, no MPEG audio frame is found in its head, or none of those found decodes.
std::string NoDecoderReason(std::string_view path);
inline constexpr std::string_view kDecodingStopped = "decoding stopped before the end of the file";
inline constexpr std::string_view kNoAudio = "no audio decoded";
inline constexpr std::string_view kOutOfMemory = "not enough memory to convert it";

// Why the MPD file for `path` was not written, for the line under its report: the writer's
// reason, after the path of the file it concerns when that is not `path` itself.
std::string WriteFailureReason(std::string_view path, const Problem& problem);

// mpdbaker's guard of its unit of work, one file: runs `work`, a file's conversion or a part
// of it, and turns running out of memory in it into false, for the file to fail with
// kOutOfMemory while the batch goes on. The one place the converter catches std::bad_alloc;
// what runs below it lets it pass.
bool RunConversionGuarded(const std::function<void()>& work);

// ConvertFile with what it found out; running out of memory fails the file with kOutOfMemory
// (RunConversionGuarded), leaving no temporary file and any older MPD file as it was.
Conversion Convert(std::string_view path, const DebugOutput& diagnostics = {});

// Converts the MP3 file at `path` into its MPD file. True when the MPD file was written with a
// measured playing time. False when no time could be measured (nothing is written then, and
// an existing MPD file stays as it was), when the output would replace the input itself, and
// when the MPD file could not be written (see WriteMpdFile).
bool ConvertFile(std::string_view path, const DebugOutput& diagnostics = {});

// The end of ConvertFile once the playing time has been measured (no seconds: it could not
// be, and the measurement's failure is the conversion's): writes the MPD file, or says why not.
Conversion FinishConversion(std::string_view path, const Measurement& measurement,
                            const DebugOutput& diagnostics = {});

// The line ConvertFile sends when the measuring loop gave up on `path`.
void NoteDecodingStopped(const DebugOutput& diagnostics, std::string_view path);

}  // namespace sdf
