#include "mp3prep/stream_pieces.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "mp3prep/mpeg_frame_header.h"

namespace sdf {
namespace {

constexpr std::size_t kId3v1Size = 128;
// Frames remembered behind the walk, to find where a piece's warm-up starts. The smallest
// layer III frames (MPEG-2, 8 kbit/s at 24 kHz) carry about 10 bytes of main data each, so
// the reservoir's reach is some 50 of them.
constexpr std::size_t kRememberedFrames = 128;

struct FrameFacts {
  std::uint32_t offset = 0;
  std::uint32_t mainDataBytes = 0;  // what the frame adds to the reservoir
};

int ChannelsOf(std::span<const std::byte> header) {
  return (static_cast<unsigned>(header[3]) >> 6) == 3 ? 1 : 2;
}

bool HasCrc(std::span<const std::byte> header) {
  return (static_cast<unsigned>(header[1]) & 1) == 0;
}

// Bytes of side information behind the header (and its CRC) of a layer III frame.
std::uint32_t SideInfoBytes(const MpegFrameHeader& header, int channels) {
  if (header.version == 10) return channels == 1 ? 17 : 32;
  return channels == 1 ? 9 : 17;
}

bool TagAt(std::span<const std::byte> bytes, std::size_t offset, const char* tag) {
  return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

// A LAME/Xing/Info frame or a VBRI frame: a frame that decoders take for the stream's
// description when it comes first, and that is audio (silence) anywhere else.
bool IsInformationFrame(std::span<const std::byte> frame, std::uint32_t sideInfoEnd) {
  return TagAt(frame, sideInfoEnd, "Xing") || TagAt(frame, sideInfoEnd, "Info") ||
         TagAt(frame, kMpegHeaderSize + 32, "VBRI");
}

// Where the decoder of a piece that begins behind `recent` must start: far enough back that
// the reservoir of the piece's first frame is filled, and the filters have run a frame or
// two. nullopt when the remembered frames do not reach that far and the stream's start is not
// among them.
std::optional<std::uint32_t> WarmUpStart(const std::deque<FrameFacts>& recent, int layer,
                                         bool recentHoldsFirstFrame) {
  std::size_t back = 0;  // frames before the piece, counted from the one right before it
  if (layer == 3) {
    std::uint32_t reservoir = 0;
    while (reservoir < kMaxReservoirBytes && back < recent.size()) {
      reservoir += recent[recent.size() - 1 - back].mainDataBytes;
      ++back;
    }
    if (reservoir < kMaxReservoirBytes && !recentHoldsFirstFrame) return std::nullopt;
  }
  back += kExtraWarmUpFrames;
  if (back > recent.size()) {
    if (!recentHoldsFirstFrame) return std::nullopt;
    back = recent.size();
  }
  return recent[recent.size() - back].offset;
}

}  // namespace

std::optional<std::vector<StreamPiece>> SplitStream(std::span<const std::byte> file,
                                                    std::uint32_t firstFrame,
                                                    const PieceSize& size) {
  if (firstFrame >= file.size()) return std::nullopt;
  const auto first = ParseMpegFrameHeader(file.subspan(firstFrame));
  if (!first || first->frameBytes == 0) return std::nullopt;
  const int channels = ChannelsOf(file.subspan(firstFrame));
  // An ID3v1 tag after the last frame is where the walk may also end.
  std::size_t tagStart = file.size();
  if (file.size() >= firstFrame + kId3v1Size &&
      std::memcmp(file.data() + file.size() - kId3v1Size, "TAG", 3) == 0) {
    tagStart = file.size() - kId3v1Size;
  }

  std::vector<StreamPiece> pieces{{firstFrame, firstFrame, 0}};
  std::deque<FrameFacts> recent;
  bool recentHoldsFirstFrame = true;
  std::uint32_t framesInPiece = 0;
  std::size_t offset = firstFrame;
  while (offset < file.size() && offset != tagStart) {
    const auto frame = file.subspan(offset);
    const auto header = ParseMpegFrameHeader(frame);
    if (!header || header->frameBytes == 0 || header->streamKey != first->streamKey ||
        ChannelsOf(frame) != channels || header->frameBytes > frame.size()) {
      return std::nullopt;
    }
    const std::uint32_t sideInfoEnd = static_cast<std::uint32_t>(
        kMpegHeaderSize + (HasCrc(frame) ? 2 : 0) + SideInfoBytes(*header, channels));
    if (header->layer == 3 && sideInfoEnd > header->frameBytes) return std::nullopt;
    if (offset != firstFrame && IsInformationFrame(frame.first(header->frameBytes), sideInfoEnd)) {
      return std::nullopt;
    }

    const std::uint64_t intoPiece = offset - pieces.back().countFrom;
    const std::uint64_t left = file.size() - offset;
    const bool reachedAim = offset - firstFrame >= pieces.size() * size.aimBytes;
    if (offset != firstFrame && framesInPiece >= size.minFrames && intoPiece >= size.minBytes &&
        left >= size.minBytes && reachedAim) {
      if (auto feedFrom = WarmUpStart(recent, header->layer, recentHoldsFirstFrame)) {
        const auto at = static_cast<std::uint32_t>(offset);
        pieces.back().countTo = at;
        pieces.push_back({*feedFrom, at, 0});
        framesInPiece = 0;
      }
    }

    recent.push_back({static_cast<std::uint32_t>(offset),
                      header->layer == 3 ? header->frameBytes - sideInfoEnd : 0});
    if (recent.size() > kRememberedFrames) {
      recent.pop_front();
      recentHoldsFirstFrame = false;
    }
    ++framesInPiece;
    offset += header->frameBytes;
  }
  if (offset != file.size() && offset != tagStart) return std::nullopt;
  pieces.back().countTo = static_cast<std::uint32_t>(file.size());
  return pieces;
}

}  // namespace sdf
