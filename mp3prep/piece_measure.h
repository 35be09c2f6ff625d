// Measuring one long MP3 file in pieces on several threads (stream_pieces.h says where it is
// cut): each piece's decoder counts only its own frames, and the pieces' tallies add up to
// what one decoder gives for the whole file, sample for sample. The first piece's decoder is
// the file's own (Mp3Decoder from the file's start), so what happens only at a stream's start
// (the first frames with an empty reservoir, the information frame, the search for the first
// frame behind a tag) happens there alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mp3prep/converter.h"
#include "mp3prep/stream_pieces.h"
#include "platform/debug_output.h"

namespace sdf {

// How a file is to be measured: in `pieces`, or, when there are fewer than two, whole by
// ConvertFile (a damaged or short stream, a file read from an archive, a file that would be
// its own output).
struct PiecePlan {
  std::vector<StreamPiece> pieces;
  std::uint32_t fileSize = 0;  // the size the pieces were planned for
};

// Plans the pieces of the file at `path`, each at least `size`. Sends no diagnostics: the
// decoder that measures the file sends them.
PiecePlan PlanPieces(std::string_view path, const PieceSize& size);

// What one piece's decoder counted, and for the first piece the stream's format.
struct PieceTally {
  PcmTally pcm;
  std::uint32_t bytesPerSecond = 0;  // the first piece only: the wave format's
};

// Decodes piece `index` of `plan`. nullopt, after the line that ConvertFile would send, when
// no decoder could be made for it, the file is no longer the size it was planned for, or the
// measuring loop gave up.
std::optional<PieceTally> MeasurePiece(std::string_view path, const PiecePlan& plan,
                                       std::size_t index, const DebugOutput& diagnostics = {});

// The playing time of the file from all its pieces' tallies, in piece order; nullopt when one
// of them failed or there is no PCM.
std::optional<float> PlayingTimeOfPieces(std::span<const std::optional<PieceTally>> tallies);

// The whole file's tally measured piece after piece on the calling thread; the tally of one
// decoder when the file is not cut. For tests and the fuzz target, which compare the two.
std::optional<PcmTally> MeasureInPieces(std::string_view path, const PieceSize& size);

}  // namespace sdf
