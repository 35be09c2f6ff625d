// A file object that decodes the MPEG audio stored in its file (MPEG-1, 2 and 2.5, layers I to
// III) into PCM, frame by frame, and describes the PCM in a wave-format record. The converter
// uses it to measure an MP3 or MPD file's playing time: it pulls the whole file through
// DecodeToBuffer and divides the PCM bytes by waveFormat().nAvgBytesPerSec.
//
// The decoding is libmpg123's, driven through its feed interface: the file is read through the
// file object in chunks of kReadChunkSize bytes, and a chunk is fed only when the decoder asks
// for more. The output is fixed to signed 16-bit samples at the stream's own rate, one channel
// for a single-channel stream and two for every other channel mode; nothing is resampled or
// converted, and no gapless trimming is applied, so the PCM is exactly that of the decoded
// frames. A LAME/Xing information frame is not audio and gives no PCM.
//
// Decoding starts at byte 4 of the file: an MPD file is the four bytes of its playing time
// followed by an MP3 file, so it decodes as that whole MP3 file. A plain MP3 file loses its
// first four bytes, and with them its first frame header, except when it begins with an ID3v2
// tag: then decoding starts right behind the tag, whose body would otherwise pass for frames.
// From there, the decoder is fed from the first frame header that the next ones confirm, not
// from the first four bytes that look like one (mpeg_frame_header.h).
//
// Diagnostics are the fixed lines below, each ending in a line feed, sent to the
// DebugOutput given at construction:
//   Mp3Decoder::Reset(): Cannot open file
//   Mp3Decoder::Reset(): Cannot create decoder
//   Mp3Decoder::Reset(): Cannot open input
//   Mp3Decoder::SetupOutputFormat(): DecodeSingleFrame() FAILED
//   Mp3Decoder::SetupOutputFormat(): Rewind() FAILED
//   Mp3Decoder::DecodeSingleFrame(): end of file (OK)     (information)
//   Mp3Decoder::DecodeSingleFrame(): file read FAILED
//   Mp3Stream::DecodeFrame(): end of file (OK)            (information)
//   Mp3Stream::DecodeFrame(): file read FAILED
//   Mp3Stream::DecodeFrame(): decoder_decode() FAILED
// The end of the file shows as the pair "end of file (OK)", "file read FAILED" from the call
// that finds nothing more to read.
//
// One object serves one thread; different objects may decode on different threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string_view>

#include "filelayer/vfs_file.h"
#include "mp3prep/wave_format.h"
#include "platform/debug_output.h"

struct mpg123_handle_struct;

namespace sdf {

class Mp3Decoder : public VfsFile {
 public:
  static constexpr std::uint32_t kReadChunkSize = 4096;
  // Where decoding starts when the file does not begin with an ID3v2 tag: behind the four
  // bytes that an MPD file's playing time takes.
  static constexpr std::uint32_t kHeaderSize = 4;
  // How far behind that the first trustworthy frame header is looked for.
  static constexpr std::uint32_t kSyncSearchBytes = 64 * 1024;

  // A closed object without a decoder; use CreateMp3Decoder.
  explicit Mp3Decoder(DebugOutput diagnostics = {});
  // Releases the decoder, then closes the file.
  ~Mp3Decoder();

  // Opens `path` for reading (from disk, or from a mounted archive) and brings the decoder to
  // the point where the output format is known and decoding starts at the beginning of the
  // audio data. False, after its diagnostic line, when the file cannot be opened, the decoder
  // cannot be set up, or no frame decodes before the end of the file. Called once, by
  // CreateMp3Decoder.
  bool Reset(std::string_view path);

  // Fills `buffer` with whole decoded frames, continuing where the previous call stopped, and
  // sets `produced` to the bytes written. True when the buffer is full (`produced` may then
  // be less than its size: a frame that does not fit in the room left is held back for the
  // next call, never written beyond the end), and also when the file has been read to its end
  // (then `produced` holds what this call delivered). False when a frame failed to decode or
  // the file could not be read; the buffer then holds the frames appended before, and the
  // next call goes on behind the failed frame. An empty buffer gives true and reads nothing.
  bool DecodeToBuffer(std::span<std::byte> buffer, std::uint32_t& produced);

  // The loop under DecodeToBuffer: appends frames to `buffer` from offset `produced` on and
  // advances `produced`. True once the buffer is full; false on a decoder failure, and when
  // the decoder wants more input and the file has none left (see inputDrained()).
  bool DecodeFrame(std::span<std::byte> buffer, std::uint32_t& produced);

  // Empties the decoder and positions the file at audioStart(), so that decoding starts again
  // from the first frame. False when the decoder cannot be reopened.
  bool Rewind();

  // Opens `path` like Reset, but feeds the decoder from `feedFrom`, a frame header that a walk
  // of the whole stream found (stream_pieces.h), without probing the format: a decoder for one
  // piece of a long stream that starts a few frames early. False, after its diagnostic line,
  // when the file cannot be opened, the decoder cannot be set up or no frame decodes.
  bool ResetAt(std::string_view path, std::uint32_t feedFrom);
  // From now on, only frames that begin at file offsets in [from, to) deliver PCM and count;
  // the others decode as usual and their PCM is dropped, and once a frame at or behind `to`
  // has decoded, decoding ends (windowEnded()). Failures of frames before `from` send no
  // diagnostic line: they belong to another piece.
  void CountOnlyFrames(std::uint32_t from, std::uint32_t to);
  // True once a frame at or behind the window's end has decoded.
  bool windowEnded() const { return windowEnded_; }

  // The decoded PCM as the first frame gave it; set by a successful Reset.
  const WaveFormatEx& waveFormat() const { return waveFormat_; }
  // PCM bytes of the first decoded frame.
  std::uint32_t framePcmBytes() const { return framePcmBytes_; }
  // The file's first four bytes, little-endian (an MPD file's playing time); zero-filled for
  // a shorter file.
  std::uint32_t header() const { return header_; }
  // The file offset at which decoding starts: kHeaderSize, or the end of a leading ID3v2 tag.
  // The file is read from here on.
  std::uint32_t audioStart() const { return audioStart_; }
  // The first frame header from audioStart() on that the headers behind it confirm: the bytes
  // before it are read but not given to the decoder. audioStart() when there is none.
  std::uint32_t firstFrame() const { return firstFrame_; }
  // True once the decoder has asked for more input and the file had nothing left to read:
  // every frame of the file has been delivered. A read that fails before the end of the file
  // also ends the input; position() < size() then tells the two apart.
  bool inputDrained() const { return inputDrained_; }

  // The PCM bytes delivered so far, by the bytes per second of the format they came in. A
  // stream keeps one format almost always; one that changes rate or channels mid-stream (the
  // decoder then announces a new format) can only be timed part by part.
  const std::map<std::uint32_t, std::uint64_t>& deliveredByRate() const { return deliveredByRate_; }
  // Samples per channel of every frame decoded so far, whatever its rate and channels: the
  // count that other decoders report for a stream.
  std::uint64_t decodedSamples() const { return decodedSamples_; }

 private:
  enum class FeedResult { kFed, kNothingLeft, kRejected };

  bool SetupOutputFormat();
  bool ProbeFormat();
  struct OutputFormat {
    std::uint32_t bytesPerSecond = 0;
    std::uint32_t blockAlign = 0;  // bytes of one sample of every channel
  };
  // The decoder's current output format.
  OutputFormat CurrentOutputFormat() const;
  bool DecodeSingleFrame();
  void FindAudioStart();
  void FindFirstFrame();
  bool SeekToAudioStart();
  // Reads the next chunk and feeds it; `prefix` names the operation in the diagnostics.
  FeedResult FeedNextChunk(std::string_view prefix);

  struct HandleDeleter {
    void operator()(mpg123_handle_struct* handle) const;
  };

  DebugOutput diagnostics_;
  std::array<std::byte, kReadChunkSize> readBuffer_{};
  std::unique_ptr<mpg123_handle_struct, HandleDeleter> decoder_;
  WaveFormatEx waveFormat_;
  std::uint32_t framePcmBytes_ = 0;
  std::uint32_t header_ = 0;
  std::uint32_t audioStart_ = kHeaderSize;
  std::uint32_t firstFrame_ = kHeaderSize;
  // PCM of the last decoded frame not yet copied out, inside the decoder's own buffer; valid
  // until the next decode call.
  std::span<const std::byte> pending_;
  std::uint32_t pendingBytesPerSecond_ = 0;
  std::map<std::uint32_t, std::uint64_t> deliveredByRate_;
  std::uint64_t decodedSamples_ = 0;
  bool inputDrained_ = false;
  // The counting window (CountOnlyFrames); the whole file by default.
  std::uint32_t countFrom_ = 0;
  std::uint32_t countTo_ = std::numeric_limits<std::uint32_t>::max();
  bool windowEnded_ = false;
  // The file offset of the last frame the decoder parsed, or of the start of its input.
  std::uint32_t LastFrameOffset() const;
};

// Makes a decoder for `path` (Mp3Decoder::Reset). nullptr when Reset fails; the diagnostic
// lines tell why.
std::unique_ptr<Mp3Decoder> CreateMp3Decoder(std::string_view path, DebugOutput diagnostics = {});

}  // namespace sdf
