#include "mp3prep/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mp3prep/id3v2_tag.h"
#include "mp3prep/mpeg_frame_header.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

constexpr std::string_view kResetPrefix = "Mp3Decoder::Reset(): ";
constexpr std::string_view kSetupPrefix = "Mp3Decoder::SetupOutputFormat(): ";
constexpr std::string_view kSingleFramePrefix = "Mp3Decoder::DecodeSingleFrame(): ";
constexpr std::string_view kDecodeFramePrefix = "Mp3Stream::DecodeFrame(): ";

void Send(const DebugOutput& diagnostics, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  diagnostics.Send(line);
}

// libmpg123 needs no global set-up since 1.27, but older builds do; once per process is
// always right.
bool LibraryReady() {
  static const bool ready = mpg123_init() == MPG123_OK;
  return ready;
}

// Signed 16-bit at every standard rate, one or two channels: the decoder then picks the
// stream's own rate and channel count, so nothing is resampled or mixed.
bool ConfigureDecoder(mpg123_handle* handle) {
  const bool flags =
      mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0) == MPG123_OK &&
      // Gapless trimming would cut the encoder's delay and padding out of the count; the
      // playing time is that of the decoded frames.
      mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) ==
          MPG123_OK &&
      // Junk of any length between frames is searched through instead of ending in errors.
      mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK;
  if (!flags || mpg123_format_none(handle) != MPG123_OK) return false;
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i) {
    if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
        MPG123_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Mp3Decoder::HandleDeleter::operator()(mpg123_handle_struct* handle) const {
  mpg123_delete(handle);
}

Mp3Decoder::Mp3Decoder(DebugOutput diagnostics) : diagnostics_(std::move(diagnostics)) {}

Mp3Decoder::~Mp3Decoder() {
  pending_ = {};
  decoder_.reset();
  Close();
}

std::unique_ptr<Mp3Decoder> CreateMp3Decoder(std::string_view path, DebugOutput diagnostics) {
  auto decoder = std::make_unique<Mp3Decoder>(std::move(diagnostics));
  if (!decoder->Reset(path)) return nullptr;
  return decoder;
}

bool Mp3Decoder::Reset(std::string_view path) {
  if (!Open(path, VfsRead)) {
    Send(diagnostics_, kResetPrefix, "Cannot open file");
    return false;
  }
  int error = MPG123_OK;
  if (LibraryReady()) decoder_.reset(mpg123_new(nullptr, &error));
  if (!decoder_ || !ConfigureDecoder(decoder_.get())) {
    Send(diagnostics_, kResetPrefix, "Cannot create decoder");
    return false;
  }
  if (mpg123_open_feed(decoder_.get()) != MPG123_OK) {
    Send(diagnostics_, kResetPrefix, "Cannot open input");
    return false;
  }
  return SetupOutputFormat();
}

Mp3Decoder::OutputFormat Mp3Decoder::CurrentOutputFormat() const {
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(decoder_.get(), &rate, &channels, &encoding) != MPG123_OK) {
    return {waveFormat_.nAvgBytesPerSec, waveFormat_.nBlockAlign};
  }
  const auto blockAlign =
      static_cast<std::uint32_t>((channels == 2 ? 2 : 1) * mpg123_encsize(encoding));
  return {static_cast<std::uint32_t>(rate) * blockAlign, blockAlign};
}

bool Mp3Decoder::SetupOutputFormat() {
  std::array<std::byte, kHeaderSize> header{};
  Read(header);
  header_ = LoadLe32(header.data());
  FindAudioStart();
  return ProbeFormat();
}

// Decodes the first frame to learn the format, then starts again in front of it.
bool Mp3Decoder::ProbeFormat() {
  if (!DecodeSingleFrame()) {
    Send(diagnostics_, kSetupPrefix, "DecodeSingleFrame() FAILED");
    return false;
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  mpg123_getformat(decoder_.get(), &rate, &channels, &encoding);
  waveFormat_.wFormatTag = kWaveFormatPcm;
  waveFormat_.nChannels = channels == 2 ? 2 : 1;
  waveFormat_.nSamplesPerSec = static_cast<std::uint32_t>(rate);
  waveFormat_.wBitsPerSample = mpg123_encsize(encoding) == 1 ? 8 : 16;
  waveFormat_.cbSize = 0;
  waveFormat_.nBlockAlign =
      static_cast<std::uint16_t>(waveFormat_.nChannels * waveFormat_.wBitsPerSample / 8);
  waveFormat_.nAvgBytesPerSec = waveFormat_.nBlockAlign * waveFormat_.nSamplesPerSec;
  if (!Rewind()) {
    Send(diagnostics_, kSetupPrefix, "Rewind() FAILED");
    return false;
  }
  return true;
}

// The four-byte skip is right for MPD files, whose first four bytes are the playing time. A
// plain MP3 file that begins with an ID3v2 tag would lose the tag's magic to it, and the
// decoder would take the tag's body for frames; such a file is decoded from behind the tag.
void Mp3Decoder::FindAudioStart() {
  audioStart_ = kHeaderSize;
  std::array<std::byte, kId3v2HeaderSize> head{};
  Seek(0, VfsSeekBegin);
  const std::uint32_t got = Read(head);
  if (auto tagLength = Id3v2TagLength(std::span(head).first(got))) audioStart_ = *tagLength;
  FindFirstFrame();
  SeekToAudioStart();
}

// A plain MP3 file loses its first frame's header to the four-byte skip, and the rest of that
// frame is data in which the decoder would find false syncs: it would decode frames that are
// not the stream's, of another layer or rate, and lose the stream's own first frames to them.
// So the bytes before the first header that further headers of the same stream confirm
// (mpeg_frame_header.h) are read but not fed. An MPD file's first header, right at byte 4, is
// confirmed at once. An ID3v2 tag there (an MPD file made from a tagged MP3 file) is searched
// behind, never inside. Where nothing is confirmed within kSyncSearchBytes (a free-format
// stream, say), everything is fed and the decoder searches as it always does.
void Mp3Decoder::FindFirstFrame() {
  firstFrame_ = audioStart_;
  std::uint32_t searchFrom = audioStart_;
  std::array<std::byte, kId3v2HeaderSize> head{};
  if (SeekToAudioStart()) {
    if (auto tagLength = Id3v2TagLength(std::span(head).first(Read(head)))) {
      searchFrom += std::min(*tagLength, size() - std::min(size(), searchFrom));
    }
  }
  if (searchFrom >= size()) return;
  std::vector<std::byte> window(std::min<std::uint32_t>(size() - searchFrom, kSyncSearchBytes));
  if (!Seek(static_cast<std::int32_t>(searchFrom), VfsSeekBegin)) return;
  const std::uint32_t windowBytes = Read(window);
  const bool toTheEnd = searchFrom + windowBytes >= size();
  if (auto sync = FindTrustedSync(std::span(window).first(windowBytes), toTheEnd)) {
    firstFrame_ = searchFrom + static_cast<std::uint32_t>(*sync);
  }
}

// A tag length is at most 2^28 + 20, so the offset always fits the signed seek.
bool Mp3Decoder::SeekToAudioStart() {
  return Seek(static_cast<std::int32_t>(audioStart_), VfsSeekBegin);
}

Mp3Decoder::FeedResult Mp3Decoder::FeedNextChunk(std::string_view prefix) {
  const std::uint32_t chunkStart = position();
  const std::uint32_t count = Read(readBuffer_);
  if (position() >= size()) Send(diagnostics_, prefix, "end of file (OK)");
  if (count == 0) {
    Send(diagnostics_, prefix, "file read FAILED");
    return FeedResult::kNothingLeft;
  }
  // Bytes in front of the first confirmed frame are read, never fed.
  const std::uint32_t unfed =
      chunkStart < firstFrame_ ? std::min(count, firstFrame_ - chunkStart) : 0;
  if (unfed == count) return FeedResult::kFed;
  const auto* bytes = reinterpret_cast<const unsigned char*>(readBuffer_.data()) + unfed;
  if (mpg123_feed(decoder_.get(), bytes, count - unfed) != MPG123_OK) {
    return FeedResult::kRejected;
  }
  return FeedResult::kFed;
}

// Feeds until a frame decodes or the file ends: a tag or junk in front of the first frame may
// be far longer than one chunk.
bool Mp3Decoder::DecodeSingleFrame() {
  for (;;) {
    if (FeedNextChunk(kSingleFramePrefix) != FeedResult::kFed) return false;
    for (;;) {
      off_t frameNumber = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      const int result = mpg123_decode_frame(decoder_.get(), &frameNumber, &audio, &bytes);
      // A format notice comes before the first frame's PCM; ask again.
      if (result == MPG123_NEW_FORMAT) continue;
      if (result == MPG123_OK) {
        if (bytes == 0) continue;
        framePcmBytes_ = static_cast<std::uint32_t>(bytes);
        return true;
      }
      // More input needed, or a damaged frame: either way the next chunk moves on.
      break;
    }
  }
}

bool Mp3Decoder::DecodeFrame(std::span<std::byte> buffer, std::uint32_t& produced) {
  for (;;) {
    if (!pending_.empty()) {
      const std::size_t room = buffer.size() - std::min<std::size_t>(produced, buffer.size());
      // A frame that does not fit waits for the next call, unless the buffer is empty, in
      // which case it could never fit and goes out in parts.
      if (pending_.size() > room && produced > 0) return true;
      const std::size_t take = std::min(pending_.size(), room);
      std::memcpy(buffer.data() + produced, pending_.data(), take);
      produced += static_cast<std::uint32_t>(take);
      deliveredByRate_[pendingBytesPerSecond_] += take;
      pending_ = pending_.subspan(take);
    }
    if (produced >= buffer.size()) return true;

    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder_.get(), &frameNumber, &audio, &bytes);
    if (result == MPG123_OK) {
      const std::uint32_t frameOffset = LastFrameOffset();
      if (frameOffset >= countTo_) {
        windowEnded_ = true;
        return false;
      }
      if (frameOffset < countFrom_) continue;
      pending_ = std::span(reinterpret_cast<const std::byte*>(audio), bytes);
      const OutputFormat format = CurrentOutputFormat();
      pendingBytesPerSecond_ = format.bytesPerSecond;
      if (format.blockAlign) decodedSamples_ += bytes / format.blockAlign;
      continue;
    }
    if (result == MPG123_NEW_FORMAT) continue;
    if (result == MPG123_NEED_MORE) {
      switch (FeedNextChunk(kDecodeFramePrefix)) {
        case FeedResult::kFed:
          continue;
        case FeedResult::kNothingLeft:
          inputDrained_ = true;
          return false;
        case FeedResult::kRejected:
          break;
      }
    }
    if (LastFrameOffset() >= countFrom_) {
      Send(diagnostics_, kDecodeFramePrefix, "decoder_decode() FAILED");
    }
    return false;
  }
}

std::uint32_t Mp3Decoder::LastFrameOffset() const {
  const off_t fed = mpg123_framepos(decoder_.get());
  return fed < 0 ? firstFrame_ : firstFrame_ + static_cast<std::uint32_t>(fed);
}

bool Mp3Decoder::ResetAt(std::string_view path, std::uint32_t feedFrom) {
  if (!Open(path, VfsRead)) {
    Send(diagnostics_, kResetPrefix, "Cannot open file");
    return false;
  }
  int error = MPG123_OK;
  if (LibraryReady()) decoder_.reset(mpg123_new(nullptr, &error));
  if (!decoder_ || !ConfigureDecoder(decoder_.get())) {
    Send(diagnostics_, kResetPrefix, "Cannot create decoder");
    return false;
  }
  if (mpg123_open_feed(decoder_.get()) != MPG123_OK) {
    Send(diagnostics_, kResetPrefix, "Cannot open input");
    return false;
  }
  audioStart_ = feedFrom;
  firstFrame_ = feedFrom;
  return SeekToAudioStart() && ProbeFormat();
}

void Mp3Decoder::CountOnlyFrames(std::uint32_t from, std::uint32_t to) {
  countFrom_ = from;
  countTo_ = to;
}

bool Mp3Decoder::DecodeToBuffer(std::span<std::byte> buffer, std::uint32_t& produced) {
  produced = 0;
  if (buffer.empty()) return true;
  if (DecodeFrame(buffer, produced)) return true;
  // Wanting more input once the file is used up is the normal end of the stream.
  return position() >= size();
}

// The decoder is reopened, not only emptied: whatever it had taken from the probing decode
// (synchronisation, a header read ahead, the bit reservoir) would otherwise shift or drop
// frames of the decoding that follows.
bool Mp3Decoder::Rewind() {
  pending_ = {};
  deliveredByRate_.clear();
  decodedSamples_ = 0;
  inputDrained_ = false;
  windowEnded_ = false;
  if (!decoder_ || mpg123_open_feed(decoder_.get()) != MPG123_OK) return false;
  return SeekToAudioStart();
}

}  // namespace sdf
