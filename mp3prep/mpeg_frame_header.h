// MPEG audio frame headers (MPEG-1, 2 and 2.5, layers I to III), and where a stream's frames
// really begin. Four bytes that start with the sync bits are common inside frame data, and a
// decoder that starts in the middle of a stream locks onto the first one it meets: in the
// middle of a frame whose own header is gone it then decodes a run of frames that are not the
// stream's, of another layer or rate. A sync is trusted only when further headers of the same
// stream follow at the distances the headers give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sdf {

inline constexpr std::size_t kMpegHeaderSize = 4;
// Headers in a row that make a sync trustworthy.
inline constexpr int kTrustedRunLength = 3;

struct MpegFrameHeader {
  int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;    // 1 to 3
  std::uint32_t sampleRate = 0;
  // The whole frame, header included; 0 for a free-format frame, whose length no header says.
  std::uint32_t frameBytes = 0;
  // The fields that stay the same from frame to frame of one stream: version, layer and
  // sample rate (the channel mode and the bit rate may change).
  std::uint32_t streamKey = 0;
};

// The header in the first four bytes of `bytes`, big-endian as in the stream. nullopt when they
// are no header: no sync, a reserved version, layer or sample rate, or the bad bit rate.
std::optional<MpegFrameHeader> ParseMpegFrameHeader(std::span<const std::byte> bytes);

// The offset in `bytes` of the first header that starts a run of kTrustedRunLength headers of
// one stream, each where the previous one's frame ends. A shorter run whose last frame ends
// exactly at the end of `bytes` counts when that is the end of the file (`endIsEndOfFile`): a
// stream of one or two frames has no third header. nullopt when there is no such header, for
// instance in a free-format stream.
std::optional<std::size_t> FindTrustedSync(std::span<const std::byte> bytes, bool endIsEndOfFile);

}  // namespace sdf
