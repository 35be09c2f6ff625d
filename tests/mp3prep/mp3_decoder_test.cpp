// Mp3Decoder over real files with the real libmpg123: the output format, the diagnostics of
// files that give no frame, where decoding starts, and how frames fill the caller's buffer.
#include "mp3prep/mp3_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filelayer/process_context.h"
#include "fixtures.h"
#include "layout_b_writer.h"
#include "mp3prep/converter.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;
using test_support::Mp3Fixture;
using test_support::Mp3References;
using test_support::ReadBytes;
using test_support::TempDir;

struct CapturedLines {
  std::vector<std::string> lines;
  // The sink captures `this`, so an object must stay where it was made; a copy's sink would still
  // add to the first one's lines. Each line is copied, as a string_view does not keep its text
  // alive.
  DebugOutput sink{[this](std::string_view line) { lines.emplace_back(line); }};
};

std::string AsText(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Decodes the rest of the stream into buffers of `capacity` bytes. The buffer is followed by
// guard bytes, which must come out untouched.
struct Decoded {
  std::vector<std::byte> pcm;
  std::vector<std::uint32_t> produced;  // per call
  std::vector<bool> results;            // per call
  bool guardIntact = true;
};

// Calls the decoder until it reports its input drained and keeps what each call gave. A call that
// returns false is recorded and does not end the loop; the limit of 100000 calls does, so a
// decoder that makes no progress fails a test instead of hanging it.
Decoded DecodeAll(Mp3Decoder& decoder, std::size_t capacity) {
  constexpr std::size_t kGuard = 64;
  constexpr auto kGuardByte = std::byte{0xA5};
  Decoded out;
  // The guard lies directly behind the part the decoder is given. It is filled once and never
  // restored, so damage from one call still shows after later ones.
  std::vector<std::byte> buffer(capacity + kGuard, kGuardByte);
  while (!decoder.inputDrained() && out.produced.size() < 100000) {
    std::uint32_t produced = 0;
    // The span ends at `capacity`, so the decoder is not told of the 64 bytes behind it.
    out.results.push_back(decoder.DecodeToBuffer(std::span(buffer).first(capacity), produced));
    out.produced.push_back(produced);
    out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + produced);
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
      if (buffer[i] != kGuardByte) out.guardIntact = false;
    }
  }
  return out;
}

TEST(Mp3DecoderTest, WaveFormatAndFrameSizeFollowTheStream) {
  struct Case {
    const char* fixture;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t blockAlign;
    std::uint32_t bytesPerSecond;
    std::uint32_t framePcmBytes;
  };
  // Samples are 16 bits, so a block is two bytes per channel and the bytes per second are rate
  // times block: 44100 * 4 = 176400. A frame holds 1152 samples per channel in MPEG-1 layers II
  // and III and 576 in layer III of MPEG-2 and 2.5: 1152 * 4 = 4608, 576 * 2 = 1152, 576 * 4 =
  // 2304.
  const Case cases[] = {
      {"mpeg1_l3_44k_stereo.mp3", 2, 44100, 4, 176400, 4608},
      {"mpeg2_l3_22k_mono.mp3", 1, 22050, 2, 44100, 1152},
      {"mpeg25_l3_8k_stereo.mp3", 2, 8000, 4, 32000, 2304},
      {"mpeg1_l2_48k_stereo.mp3", 2, 48000, 4, 192000, 4608},
      {"vbr_44k_stereo.mp3", 2, 44100, 4, 176400, 4608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto decoder = CreateMp3Decoder(Mp3Fixture(c.fixture).string());
    ASSERT_NE(decoder, nullptr);
    const WaveFormatEx& format = decoder->waveFormat();
    EXPECT_EQ(format.wFormatTag, kWaveFormatPcm);
    EXPECT_EQ(format.nChannels, c.channels);
    EXPECT_EQ(format.nSamplesPerSec, c.rate);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, c.blockAlign);
    EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_EQ(decoder->framePcmBytes(), c.framePcmBytes);
  }
}

TEST(Mp3DecoderTest, WaveFormatIsStoredAsEighteenBytesInFieldOrder) {
  // The fields take 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes, low byte first: 44100 is 0xAC44 and
  // gives 44 AC 00 00, 176400 is 0x2B110 and gives 10 B1 02 00. A struct padded to a multiple of
  // four would have 20.
  WaveFormatEx format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
  EXPECT_THAT(StoreWaveFormat(format),
              ElementsAre(std::byte{0x01}, std::byte{0x00}, std::byte{0x02}, std::byte{0x00},
                          std::byte{0x44}, std::byte{0xAC}, std::byte{0x00}, std::byte{0x00},
                          std::byte{0x10}, std::byte{0xB1}, std::byte{0x02}, std::byte{0x00},
                          std::byte{0x04}, std::byte{0x00}, std::byte{0x10}, std::byte{0x00},
                          std::byte{0x00}, std::byte{0x00}));
}

TEST(Mp3DecoderTest, FilesTooShortForAFrameReportTheEndOfTheFile) {
  TempDir dir;
  const std::string frameStart = AsText(ReadBytes(Mp3Fixture("four_bytes.mp3")));
  // Runs from the empty file to one of exactly four bytes, where the header can be read but
  // nothing follows it. All five must give the same three lines in the same order.
  for (std::size_t length = 0; length <= 4; ++length) {
    SCOPED_TRACE(length);
    const auto path = dir.Write("short.mp3", frameStart.substr(0, length));
    CapturedLines captured;
    EXPECT_EQ(CreateMp3Decoder(path.string(), captured.sink), nullptr);
    EXPECT_THAT(captured.lines,
                ElementsAre("Mp3Decoder::DecodeSingleFrame(): end of file (OK)\n",
                            "Mp3Decoder::DecodeSingleFrame(): file read FAILED\n",
                            "Mp3Decoder::SetupOutputFormat(): DecodeSingleFrame() FAILED\n"));
  }
}

TEST(Mp3DecoderTest, FilesWithoutFramesGiveNoDecoder) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string lastLine;
  };
  // The size bytes 7F 7F claim 127 * 128 + 127 = 16383 bytes of tag, but the file has only 5010.
  // The explicit length of 10 keeps the zero bytes, at which the literal would otherwise end. A
  // directory has to fail like a missing file, when it is opened.
  const Case cases[] = {
      {(dir / "missing.mp3").string(), "Mp3Decoder::Reset(): Cannot open file\n"},
      {Mp3Fixture("random_bytes.mp3").string(),
       "Mp3Decoder::SetupOutputFormat(): DecodeSingleFrame() FAILED\n"},
      {dir.path().string(), "Mp3Decoder::Reset(): Cannot open file\n"},
      // A tag that claims more bytes than the file holds leaves nothing to decode.
      {dir.Write("tag.mp3", std::string("ID3\x03\0\0\0\0\x7F\x7F", 10) + std::string(5000, '\xFF'))
           .string(),
       "Mp3Decoder::SetupOutputFormat(): DecodeSingleFrame() FAILED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CapturedLines captured;
    EXPECT_EQ(CreateMp3Decoder(c.path, captured.sink), nullptr);
    ASSERT_FALSE(captured.lines.empty());
    // Only the last line is compared, so the lines before it may differ from case to case.
    EXPECT_EQ(captured.lines.back(), c.lastLine);
  }
}

TEST(Mp3DecoderTest, ASmallFileThatDecodesIsReadToItsEndDuringCreation) {
  TempDir dir;
  const std::string stream = AsText(ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3")));
  // 4000 bytes are few enough for creation to reach the end of the file while it looks for the
  // format. That must count as normal: one line marked OK, no failure line, and a usable decoder.
  const auto path = dir.Write("small.mp3", stream.substr(0, 4000));
  CapturedLines captured;
  auto decoder = CreateMp3Decoder(path.string(), captured.sink);
  ASSERT_NE(decoder, nullptr);
  EXPECT_THAT(captured.lines, ElementsAre("Mp3Decoder::DecodeSingleFrame(): end of file (OK)\n"));
}

TEST(Mp3DecoderTest, DecodingStartsBehindTheHeaderOrBehindALeadingTag) {
  struct Case {
    const char* fixture;
    std::uint32_t header;
  };
  // The header is the file's first four bytes read low byte first, so FF FB 90 64 becomes
  // 0x6490FBFF. It is kept even when it belongs to a tag and not to a frame.
  const Case cases[] = {
      {"mpeg1_l3_44k_stereo.mp3", 0x6490FBFF},  // FF FB 90 64: a frame header
      {"id3v2_cover_art.mp3", 0x03334449},      // "ID3", version 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto decoder = CreateMp3Decoder(Mp3Fixture(c.fixture).string());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->header(), c.header);
    EXPECT_EQ(decoder->audioStart(), Mp3References().at(c.fixture).start);
    // Finding the format takes a look ahead into the stream; afterwards the position must be back
    // at the start, or the first frames would be lost.
    EXPECT_EQ(decoder->position(), decoder->audioStart());
  }
}

TEST(Mp3DecoderTest, FalseSyncsInTheFirstFramesRemainsAreNotDecoded) {
  // The four-byte skip takes the first frame's header; what is left of that frame holds two
  // layer I frames at 32 kHz, a false stream that one look-ahead would take for real.
  TempDir dir;
  std::vector<std::byte> bytes = ReadBytes(Mp3Fixture("mpeg1_l3_44k_stereo.mp3"));
  constexpr std::size_t kFakeFrameBytes = 48;  // layer I, 32 kbit/s, 32 kHz
  // The second header goes to 8 + 48 = 56, exactly where a frame starting at 8 would end, so the
  // two confirm each other as a real stream would.
  for (std::size_t at : {std::size_t{8}, 8 + kFakeFrameBytes}) {
    const std::uint8_t fake[] = {0xFF, 0xFF, 0x18, 0xC0};
    std::memcpy(bytes.data() + at, fake, sizeof fake);
  }
  const auto path = dir.Write("false_sync.mp3", AsText(bytes));
  auto decoder = CreateMp3Decoder(path.string());
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->waveFormat().nSamplesPerSec, 44100u);
  EXPECT_EQ(decoder->audioStart(), 4u);
  EXPECT_EQ(decoder->position(), 4u);
  // The first frame is 144 * 128000 / 44100 = 417 bytes long, rounded down, so the next real
  // header is at 417. Decoding still starts at 4, but the first frame accepted must be that one.
  EXPECT_EQ(decoder->firstFrame(), 417u);
  EXPECT_EQ(MeasurePcmBytes(*decoder), Mp3References().at("mpeg1_l3_44k_stereo.mp3").asMp3);
  // Audio from the false 32 kHz frames would be counted under a rate of its own and make a second
  // entry.
  EXPECT_EQ(decoder->deliveredByRate().size(), 1u);
}

TEST(Mp3DecoderTest, EmptyBufferNeitherReadsNorDecodes) {
  auto decoder = CreateMp3Decoder(Mp3Fixture("mpeg1_l3_44k_stereo.mp3").string());
  ASSERT_NE(decoder, nullptr);
  // Starts at a value other than zero, so the check below shows that the call itself sets it.
  std::uint32_t produced = 99;
  EXPECT_TRUE(decoder->DecodeToBuffer({}, produced));
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(decoder->position(), 4u);
}

TEST(Mp3DecoderTest, EveryCallButTheLastFillsABufferOfWholeFrames) {
  auto decoder = CreateMp3Decoder(Mp3Fixture("mpeg1_l3_44k_stereo.mp3").string());
  ASSERT_NE(decoder, nullptr);
  // Three whole frames, 3 * 4608 = 13824 bytes, so no frame has to be carried from one call to the
  // next.
  const std::uint32_t capacity = 3 * decoder->framePcmBytes();
  Decoded decoded = DecodeAll(*decoder, capacity);
  // 40 frames: 13 full buffers, then the last frame in the call that finds the input used up.
  EXPECT_THAT(decoded.results, Each(true));
  ASSERT_EQ(decoded.produced.size(), 14u);
  EXPECT_THAT(std::vector(decoded.produced.begin(), decoded.produced.end() - 1), Each(capacity));
  EXPECT_EQ(decoded.produced.back(), decoder->framePcmBytes());
  EXPECT_EQ(decoded.pcm.size(), Mp3References().at("mpeg1_l3_44k_stereo.mp3").asMp3);
}

TEST(Mp3DecoderTest, FramesThatDoNotFitAreHeldBackNeverWrittenBeyondTheBuffer) {
  TempDir dir;
  // A mono stream followed by a stereo one: the frames grow from 1152 to 4608 bytes, beyond a
  // buffer sized for three of the first.
  std::string growing = AsText(ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3")));
  growing += AsText(ReadBytes(Mp3Fixture("mpeg1_l3_44k_stereo.mp3")));
  const auto growingPath = dir.Write("growing.mp3", growing);

  struct Case {
    std::filesystem::path file;
    std::size_t capacity;
  };
  // At 6912 bytes the second frame no longer fits beside the first. At 1000 no frame ever fits
  // whole, so each has to be handed out over several calls. In the growing file, 3456 bytes hold
  // three frames of the first part but not one of 4608.
  const Case cases[] = {
      {Mp3Fixture("mpeg1_l3_44k_stereo.mp3"), 4608 * 3 / 2},  // one frame and a half
      {Mp3Fixture("mpeg1_l3_44k_stereo.mp3"), 1000},          // less than one frame
      {growingPath, 1152 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " " + std::to_string(c.capacity));
    auto reference = CreateMp3Decoder(c.file.string());
    auto decoder = CreateMp3Decoder(c.file.string());
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(decoder, nullptr);
    // A buffer of 1 MiB has room for many frames of either size and gives the reference that the
    // small pieces, joined together, must match.
    const Decoded whole = DecodeAll(*reference, 1 << 20);
    const Decoded pieces = DecodeAll(*decoder, c.capacity);
    EXPECT_TRUE(pieces.guardIntact);
    EXPECT_THAT(pieces.produced, Each(Le(c.capacity)));
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not every byte.
    EXPECT_TRUE(pieces.pcm == whole.pcm) << pieces.pcm.size() << " vs " << whole.pcm.size();
  }
}

TEST(Mp3DecoderTest, RewindStartsAgainFromTheFirstFrame) {
  auto decoder = CreateMp3Decoder(Mp3Fixture("vbr_44k_stereo.mp3").string());
  ASSERT_NE(decoder, nullptr);
  std::vector<std::byte> buffer(5 * decoder->framePcmBytes());
  std::uint32_t produced = 0;
  ASSERT_TRUE(decoder->DecodeToBuffer(buffer, produced));
  const std::vector<std::byte> firstFrames(buffer.begin(), buffer.begin() + produced);
  // The result is not needed: this only runs the stream to its end, so that Rewind starts from a
  // drained decoder.
  DecodeAll(*decoder, buffer.size());
  ASSERT_TRUE(decoder->inputDrained());

  ASSERT_TRUE(decoder->Rewind());
  EXPECT_FALSE(decoder->inputDrained());
  EXPECT_EQ(decoder->position(), 4u);
  const Decoded again = DecodeAll(*decoder, buffer.size());
  EXPECT_EQ(again.pcm.size(), Mp3References().at("vbr_44k_stereo.mp3").asMp3);
  // Needed before std::equal, which reads as many bytes from the second range as the first one
  // has.
  ASSERT_GE(again.pcm.size(), firstFrames.size());
  EXPECT_TRUE(std::equal(firstFrames.begin(), firstFrames.end(), again.pcm.begin()));
}

// The decoder reads through the file object, so a file that is only inside a mounted archive
// measures as the same file on disk does.
TEST(Mp3DecoderTest, AFileInAMountedArchiveDecodesAsOnDisk) {
  const std::string name = "vbr_44k_stereo.mp3";
  const auto image = test_support::WriteLayoutB(
      {test_support::DirNode("MUSIC",
                        {test_support::FileNode("SONG.MP3", AsText(ReadBytes(Mp3Fixture(name))))})},
      {0x5EED1234, 0x5A, false});
  // Declared before the decoder, so it is destroyed after it and the mounted image lasts as long
  // as the decoder reads from it.
  ProcessContext context;
  context.archives.MountImage(image.bytes, image.settings);
  ProcessContext* const before = currentContext;
  currentContext = &context;
  // The archive stores MUSIC and SONG.MP3 in capitals; the lower-case path must find them all the
  // same.
  auto decoder = CreateMp3Decoder("music/song.mp3");
  // Put back before the first assertion, which can leave the test early; the pointer would
  // otherwise outlive the local context. Only creation needs it, and measuring below works without
  // it.
  currentContext = before;

  ASSERT_NE(decoder, nullptr);
  // Shows that the file really came from the archive; equal counts alone would not.
  EXPECT_NE(decoder->state() & VfsStateInArchive, 0u);
  auto onDisk = CreateMp3Decoder(Mp3Fixture(name).string());
  ASSERT_NE(onDisk, nullptr);
  EXPECT_EQ(MeasurePcmBytes(*decoder), MeasurePcmBytes(*onDisk));
}

}  // namespace
}  // namespace sdf
