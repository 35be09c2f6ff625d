// Where a long MPEG audio stream may be cut so that its pieces decode on several threads and
// their counts add up to what one decoder counts over the whole stream.
//
// The cut points come from one walk of the frame headers from the stream's first confirmed
// frame (Mp3Decoder::firstFrame()), each header where the previous frame ends, so a piece
// never starts inside a frame and a sync pattern inside a frame's data is never taken for a
// header. A layer III frame may take up to 511 bytes of its data from the frames before it
// (the bit reservoir), and the decoder's filters carry state from frame to frame, so a piece's
// decoder is fed from a few frames before the piece and drops what those frames give.
//
// Only a clean stream is cut: one run of frames of one MPEG version, layer, sample rate and
// channel count, each with a length in its header, from the first frame to the end of the
// file or to an ID3v1 tag in its last 128 bytes, and no LAME/Xing/VBRI information frame
// after the first. Anything else (junk or a tag between frames, free format, a change of
// rate, a frame cut short at the end) is decoded whole, as the decoder's recovery from it
// depends on everything before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sdf {

struct StreamPiece {
  std::uint32_t feedFrom = 0;   // where the piece's decoder is fed from: a frame header
  std::uint32_t countFrom = 0;  // the piece's first frame
  std::uint32_t countTo = 0;    // the next piece's first frame, or the end of the file
};

// The smallest piece: at least this many bytes and frames, the last piece included (only a
// stream too short for two pieces is one piece). With `aimBytes`, the cuts fall where the
// stream passes each multiple of it from its first frame, so that the pieces come out of one
// length and none keeps a thread busy long after the others; without, a piece ends as soon
// as it is large enough.
struct PieceSize {
  std::uint64_t minBytes = 0;
  std::uint32_t minFrames = 2;
  std::uint64_t aimBytes = 0;
};

// The main data a layer III frame may take from the frames before it.
inline constexpr std::uint32_t kMaxReservoirBytes = 511;
// Frames a piece's decoder decodes before the reservoir's reach: the synthesis filter's
// overlap needs one, and one more is a margin.
inline constexpr std::uint32_t kExtraWarmUpFrames = 2;

// The pieces of the stream in `file` whose first frame is at `firstFrame`, in stream order:
// the first begins at `firstFrame` (its decoder is the stream's own, from the file's start),
// each further one at a frame header, and the last ends at the end of the file. nullopt when
// the stream is not clean in the sense above; then it decodes whole.
std::optional<std::vector<StreamPiece>> SplitStream(std::span<const std::byte> file,
                                                    std::uint32_t firstFrame,
                                                    const PieceSize& size);

}  // namespace sdf
