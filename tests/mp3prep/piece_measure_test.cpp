// A long stream measured in pieces gives what one decoder gives, sample for sample: over the
// fixtures, over public test vectors when they are there, and over streams made to be hard
// for the cut (deep bit reservoirs, false syncs inside frames, tags around the audio). And the
// streams that must not be cut are not.
#include "mp3prep/piece_measure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mp3prep/convert_all.h"
#include "mp3prep/mp3_decoder.h"
#include "mp3prep/mpeg_frame_header.h"
#include "mp3prep/stream_pieces.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Mp3Fixture;
using test_support::Mp3References;
using test_support::ReadBytes;
using test_support::TempDir;

std::string AsText(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<PcmTally> MeasureWhole(const std::filesystem::path& path) {
  auto decoder = CreateMp3Decoder(path.string());
  if (!decoder) return std::nullopt;
  return MeasurePcm(*decoder);
}

// The frames of a clean stream, by the same walk the cut uses: their offsets.
std::vector<std::uint32_t> FrameOffsets(const std::vector<std::byte>& bytes, std::uint32_t from) {
  std::vector<std::uint32_t> offsets;
  std::size_t at = from;
  while (auto header = ParseMpegFrameHeader(std::span(bytes).subspan(at))) {
    if (header->frameBytes == 0 || at + header->frameBytes > bytes.size()) break;
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += header->frameBytes;
  }
  return offsets;
}

std::size_t FrameCount(const std::filesystem::path& path) {
  auto decoder = CreateMp3Decoder(path.string());
  return decoder ? FrameOffsets(ReadBytes(path), decoder->firstFrame()).size() : 0;
}

// Whole and in pieces of every size from 2 frames to the whole stream (`step` apart past
// `everyUpTo`): the same tally. Returns whether the file was cut at all.
bool ExpectSplitMatchesWhole(const std::filesystem::path& path, std::size_t everyUpTo = 1u << 30,
                             std::size_t step = 1) {
  const auto whole = MeasureWhole(path);
  const std::size_t frames = FrameCount(path);
  bool cut = false;
  for (std::size_t n = 2; n <= std::max<std::size_t>(frames, 2); n += n < everyUpTo ? 1 : step) {
    SCOPED_TRACE("pieces of " + std::to_string(n) + " frames");
    const PieceSize size{0, static_cast<std::uint32_t>(n)};
    cut = cut || PlanPieces(path.string(), size).pieces.size() > 1;
    const auto split = MeasureInPieces(path.string(), size);
    EXPECT_EQ(split.has_value(), whole.has_value());
    if (!split || !whole) continue;
    EXPECT_EQ(split->samples, whole->samples);
    EXPECT_EQ(split->bytes, whole->bytes);
    EXPECT_EQ(split->bytesByRate, whole->bytesByRate);
  }
  return cut;
}

TEST(PieceMeasureTest, EveryFixtureCountsTheSameInPiecesOfEverySize) {
  TempDir dir;
  std::set<std::string> cut;
  for (const auto& [name, reference] : Mp3References()) {
    SCOPED_TRACE(name);
    if (ExpectSplitMatchesWhole(Mp3Fixture(name))) cut.insert(name);
    // Its MPD file: the same stream from the file's first byte on.
    const auto mp3 = ReadBytes(Mp3Fixture(name));
    const auto mpd = dir.Write("file.mpd", std::string(4, '\0') + AsText(mp3));
    SCOPED_TRACE("as an MPD file");
    ExpectSplitMatchesWhole(mpd);
  }
  // The clean streams are cut; the damaged ones are decoded whole.
  EXPECT_EQ(cut, (std::set<std::string>{
                     "cbr_stereo_id3v1_id3v2.mp3", "id3v2_cover_art.mp3", "mpeg1_l2_48k_stereo.mp3",
                     "mpeg1_l3_44k_stereo.mp3", "mpeg25_l3_8k_stereo.mp3", "mpeg2_l3_22k_mono.mp3",
                     "mpeg2_l3_8kbps_24k_mono.mp3", "mpeg2_vbr_24k_no_info_frame.mp3",
                     "vbr_44k_stereo.mp3"}));
}

// A long stream: the fixture's audio frames (behind its information frame) over and over, a
// few hundred frames whose bit reservoir reaches across every cut.
std::vector<std::byte> LongCleanStream(const std::string& fixture, int copies) {
  const auto bytes = ReadBytes(Mp3Fixture(fixture));
  const auto offsets = FrameOffsets(bytes, 0);
  std::vector<std::byte> stream(bytes.begin(), bytes.begin() + offsets.at(1));
  for (int i = 0; i < copies; ++i) {
    stream.insert(stream.end(), bytes.begin() + offsets[1], bytes.end());
  }
  return stream;
}

TEST(PieceMeasureTest, ALongStreamCountsTheSameInPiecesOfEverySize) {
  TempDir dir;
  for (const std::string fixture :
       {"mpeg1_l3_44k_stereo.mp3", "vbr_44k_stereo.mp3", "mpeg2_l3_8kbps_24k_mono.mp3"}) {
    SCOPED_TRACE(fixture);
    const auto path = dir.Write("long.mp3", AsText(LongCleanStream(fixture, 8)));
    EXPECT_TRUE(ExpectSplitMatchesWhole(path, 32, 11));
  }
}

// Sync patterns written into every frame's data change the audio but not the framing: the
// pieces begin where they began, and still count as one decoder does.
TEST(PieceMeasureTest, FalseSyncsInsideFramesDoNotMoveACut) {
  TempDir dir;
  auto stream = LongCleanStream("mpeg1_l3_44k_stereo.mp3", 3);
  const auto offsets = FrameOffsets(stream, 0);
  const auto clean = dir.Write("clean.mp3", AsText(stream));
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    // A header of another layer and rate, well inside the frame's main data.
    const std::size_t at = offsets[i] + 100;
    stream[at] = std::byte{0xFF};
    stream[at + 1] = std::byte{0xFD};
    stream[at + 2] = std::byte{0x50};
    stream[at + 3] = std::byte{0x00};
  }
  const auto synced = dir.Write("synced.mp3", AsText(stream));
  const PieceSize size{0, 5};
  const auto cleanPlan = PlanPieces(clean.string(), size);
  const auto syncedPlan = PlanPieces(synced.string(), size);
  ASSERT_GT(cleanPlan.pieces.size(), 10u);
  ASSERT_EQ(syncedPlan.pieces.size(), cleanPlan.pieces.size());
  for (std::size_t i = 0; i < cleanPlan.pieces.size(); ++i) {
    EXPECT_EQ(syncedPlan.pieces[i].countFrom, cleanPlan.pieces[i].countFrom);
    EXPECT_EQ(syncedPlan.pieces[i].feedFrom, cleanPlan.pieces[i].feedFrom);
  }
  EXPECT_TRUE(ExpectSplitMatchesWhole(synced, 12, 5));
}

// The pieces tile the stream from its first frame to the end of the file, each fed from a
// frame header before it, far enough back for a full reservoir.
TEST(StreamPiecesTest, PiecesTileTheStreamAndStartAtFrames) {
  const auto stream = LongCleanStream("mpeg2_l3_8kbps_24k_mono.mp3", 4);
  const auto offsets = FrameOffsets(stream, 0);
  const std::set<std::uint32_t> frames(offsets.begin(), offsets.end());
  const auto pieces = SplitStream(stream, offsets[0], {0, 3});
  ASSERT_TRUE(pieces);
  ASSERT_GT(pieces->size(), 20u);
  EXPECT_EQ(pieces->front().feedFrom, offsets[0]);
  EXPECT_EQ(pieces->front().countFrom, offsets[0]);
  EXPECT_EQ(pieces->back().countTo, stream.size());
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    const StreamPiece& piece = (*pieces)[i];
    EXPECT_TRUE(frames.contains(piece.feedFrom));
    EXPECT_TRUE(frames.contains(piece.countFrom));
    if (i + 1 < pieces->size()) {
      EXPECT_EQ(piece.countTo, (*pieces)[i + 1].countFrom);
    }
    // MPEG-2.5 at 8 kbit/s: 72-byte frames with 59 bytes of main data, so the reservoir
    // reaches back 9 of them, and two more warm the filters.
    if (i > 0 && piece.countFrom > offsets[20]) {
      EXPECT_GE(piece.countFrom - piece.feedFrom, 11u * 72u);
    }
  }
  // No piece under the size asked for, the last one included.
  const auto large = SplitStream(stream, offsets[0], {4000, 2});
  ASSERT_TRUE(large);
  for (const StreamPiece& piece : *large) EXPECT_GE(piece.countTo - piece.countFrom, 4000u);
  // Aimed at a fifth of the stream: five pieces of that length, give or take a frame, where a
  // piece that ends as soon as it is large enough would leave a long last one.
  const std::uint64_t aim = (stream.size() - offsets[0]) / 5;
  const auto even = SplitStream(stream, offsets[0], {aim / 2, 2, aim});
  ASSERT_TRUE(even);
  ASSERT_EQ(even->size(), 5u);
  for (const StreamPiece& piece : *even) {
    EXPECT_NEAR(static_cast<double>(piece.countTo - piece.countFrom), static_cast<double>(aim),
                72.0);
  }
}

// Streams whose decoding depends on more than a few frames before a cut are decoded whole.
TEST(StreamPiecesTest, DamagedStreamsAreNotCut) {
  const auto good = LongCleanStream("mpeg1_l3_44k_stereo.mp3", 2);
  const auto offsets = FrameOffsets(good, 0);
  const std::size_t middle = offsets[offsets.size() / 2];
  auto insert = [&](std::size_t at, const std::vector<std::byte>& bytes) {
    auto stream = good;
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    return stream;
  };
  const auto other = ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3"));
  auto freeFormat = good;
  freeFormat[middle + 2] &= std::byte{0x0F};  // bit-rate index 0
  auto infoFrame = good;
  std::memcpy(infoFrame.data() + middle + 36, "Info", 4);
  struct Case {
    const char* what;
    std::vector<std::byte> stream;
  };
  const std::vector<Case> cases = {
      {"junk between frames", insert(middle, std::vector<std::byte>(7, std::byte{0x55}))},
      {"a change of sample rate", insert(middle, other)},
      {"a free-format frame", freeFormat},
      {"an information frame mid-stream", infoFrame},
      {"a frame cut short at the end", std::vector<std::byte>(good.begin(), good.end() - 100)},
      {"junk behind the last frame",
       insert(good.size(), std::vector<std::byte>(300, std::byte{0}))},
  };
  ASSERT_TRUE(SplitStream(good, offsets[0], {0, 2}));
  for (const Case& c : cases) {
    EXPECT_FALSE(SplitStream(c.stream, offsets[0], {0, 2})) << c.what;
  }
}

// How many pieces a file is measured in: none under 1 MiB, more where the batch leaves threads
// free, and one job decodes every file whole.
TEST(PieceCountTest, FollowsTheFileSizeAndTheFreeThreads) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::uint64_t file, all;
    unsigned jobs;
    std::size_t pieces;
  };
  for (const Case& c : std::vector<Case>{
           {60 * kMiB, 60 * kMiB, 1, 1},       // one job: whole
           {60 * kMiB, 60 * kMiB, 15, 60},     // alone on 15 threads: 1 MiB pieces
           {kMiB + kMiB / 2, 2 * kMiB, 15, 1}, // under two pieces' worth
           {8 * kMiB, 64 * kMiB, 15, 7},       // the largest of a corpus: about 4 pieces a thread
           {kMiB / 2, 64 * kMiB, 15, 1},
           {64 * kMiB, 6400 * kMiB, 8, 1},     // a small part of a large batch: whole
       }) {
    EXPECT_EQ(PieceCount(c.file, c.all, c.jobs), c.pieces) << c.file << " of " << c.all;
    if (c.pieces > 1) {
      EXPECT_GE(PieceBytes(c.file, c.pieces), kMinPieceBytes);
    }
  }
}

std::filesystem::path VectorDirectory() {
  if (const char* fromEnvironment = std::getenv("SDF_MPEG_VECTORS")) return fromEnvironment;
  return SDF_MPEG_VECTORS;
}

TEST(PieceMeasureTest, EveryMpegVectorCountsTheSameInPiecesOfEverySize) {
  const std::filesystem::path directory = VectorDirectory();
  if (!std::filesystem::is_directory(directory)) {
    GTEST_SKIP() << "no MPEG test vectors at " << directory.string()
                 << " (set SDF_MPEG_VECTORS to their directory to run this test)";
  }
  std::size_t vectors = 0;
  std::size_t cut = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() != ".bit") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++vectors;
    if (ExpectSplitMatchesWhole(entry.path(), 16, 13)) ++cut;
  }
  EXPECT_GE(vectors, 80u);
  // 34 of the 84 are clean streams; the others (CRC-less free format, junk, changes of rate,
  // cut-off ends) are decoded whole.
  EXPECT_GE(cut, 30u);
}

}  // namespace
}  // namespace sdf
