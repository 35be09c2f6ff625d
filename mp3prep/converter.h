// The conversion of one MP3 file into an MPD file: measure the playing time by decoding the
// whole file, then write the time and the file's bytes (mpd_file.h). The driver calls
// ConvertFile once per file, possibly for several files at once on different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/debug_output.h"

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

// The playing time of the MP3 or MPD file at `path`, decoded from its byte 4 (see
// mp3_decoder.h). nullopt when no decoder could be made for the file, nothing decoded, or the
// measurement failed as MeasurePcmBytes says.
std::optional<float> MeasurePlayingTime(std::string_view path, const DebugOutput& diagnostics = {});

// Converts the MP3 file at `path` into its MPD file. True when the MPD file was written with a
// measured playing time. False when no time could be measured (nothing is written then, and
// an existing MPD file stays as it was), when the output would replace the input itself, and
// when the MPD file could not be written (see WriteMpdFile).
bool ConvertFile(std::string_view path, const DebugOutput& diagnostics = {});

}  // namespace sdf
