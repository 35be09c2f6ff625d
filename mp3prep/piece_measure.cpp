/*
 * Measures a long stream as several separately decoded pieces and adds up their PCM. PlanPieces
 * cuts the stream, MeasurePiece decodes one piece with a decoder of its own, and
 * PlayingTimeOfPieces turns the tallies into seconds. MeasureInPieces runs the pieces one after
 * another and returns the summed tally instead.
 */
#include "mp3prep/piece_measure.h"

#include <memory>

#include "mp3prep/mp3_decoder.h"
#include "mp3prep/mpd_file.h"

namespace sdf {

PiecePlan PlanPieces(std::string_view path, const PieceSize& size) {
  PiecePlan plan;
  if (MpdOutputIsInput(path)) return plan;
  const auto decoder = CreateMp3Decoder(path);
  // The walk reads the file's bytes as they are on disk; an archive entry's are stored
  // scrambled or packed.
  if (!decoder || (decoder->state() & (VfsStateInArchive | VfsStateScrambled)) != 0) return plan;
  auto pieces = SplitStream(decoder->content(), decoder->firstFrame(), size);
  // A plan is either empty or holds at least two pieces; MeasureInPieces takes an empty one as the
  // sign to decode the file whole.
  if (!pieces || pieces->size() < 2) return plan;
  plan.pieces = std::move(*pieces);
  plan.fileSize = decoder->size();
  return plan;
}

std::optional<PieceTally> MeasurePiece(std::string_view path, const PiecePlan& plan,
                                       std::size_t index, const DebugOutput& diagnostics) {
  const StreamPiece& piece = plan.pieces.at(index);
  std::unique_ptr<Mp3Decoder> decoder;
  if (index == 0) {
    decoder = CreateMp3Decoder(path, diagnostics);
  } else {
    decoder = std::make_unique<Mp3Decoder>(diagnostics);
    if (!decoder->ResetAt(path, piece.feedFrom)) decoder.reset();
  }
  if (!decoder) return std::nullopt;
  // Changed since it was planned: the pieces no longer meet at frame boundaries.
  if (decoder->size() != plan.fileSize || decoder->firstFrame() != piece.feedFrom) {
    NoteDecodingStopped(diagnostics, path);
    return std::nullopt;
  }
  // The window has to be set before measuring starts. It is half-open, so a frame that begins
  // exactly at countTo is not counted here.
  decoder->CountOnlyFrames(piece.countFrom, piece.countTo);
  auto pcm = MeasurePcm(*decoder);
  if (!pcm) {
    NoteDecodingStopped(diagnostics, path);
    return std::nullopt;
  }
  // Only the first piece carries a byte rate. PlayingTimeOfPieces reads it from the front tally,
  // so the tallies must be in plan order.
  return PieceTally{std::move(*pcm), index == 0 ? decoder->waveFormat().nAvgBytesPerSec : 0};
}

std::optional<float> PlayingTimeOfPieces(std::span<const std::optional<PieceTally>> tallies) {
  if (tallies.empty()) return std::nullopt;
  PcmTally total;
  for (const auto& tally : tallies) {
    // One missing piece voids the whole time, since a partial sum would come out too short.
    if (!tally) return std::nullopt;
    total += tally->pcm;
  }
  return PlayingTimeOf(total, tallies.front()->bytesPerSecond);
}

std::optional<PcmTally> MeasureInPieces(std::string_view path, const PieceSize& size) {
  const PiecePlan plan = PlanPieces(path, size);
  if (plan.pieces.size() < 2) {
    const auto decoder = CreateMp3Decoder(path);
    if (!decoder) return std::nullopt;
    return MeasurePcm(*decoder);
  }
  PcmTally total;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const auto tally = MeasurePiece(path, plan, i);
    if (!tally) return std::nullopt;
    total += tally->pcm;
  }
  return total;
}

}  // namespace sdf
