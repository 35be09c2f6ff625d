// Measuring playing times against counts made by another decoder, and ConvertFile's results
// on disk, including the files it must refuse.
#include "mp3prep/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../archive/allocation_meter.h"
#include "fixtures.h"
#include "mp3prep/mp3_decoder.h"
#include "mp3prep/mpd_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;
using ::testing::ElementsAreArray;
using test_support::Mp3Fixture;
using test_support::Mp3References;
using test_support::ReadBytes;
using test_support::TempDir;

std::vector<std::byte> Concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string AsText(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(PlayingSecondsTest, KnownTotalsGiveKnownHeaderBytes) {
  struct Case {
    std::uint64_t pcmBytes;
    std::uint32_t bytesPerSecond;
    std::vector<std::byte> header;
  };
  const Case cases[] = {
      {52'920'000, 176'400, Bytes({0x00, 0x00, 0x96, 0x43})},  // 300.0 s
      {4'608'000, 176'400, Bytes({0xC7, 0xFA, 0xD0, 0x41})},   // 26.122449 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcmBytes);
    EXPECT_THAT(StoreMpdHeader({PlayingSeconds(c.pcmBytes, c.bytesPerSecond)}),
                ElementsAreArray(c.header));
  }
}

TEST(PlayingSecondsTest, TotalsBeyondThirtyTwoBitsAreNotWrapped) {
  // Seven hours of 44.1 kHz stereo is more than 2^32 bytes of PCM.
  constexpr std::uint64_t kSevenHours = 7ull * 3600 * 176'400;
  static_assert(kSevenHours > 0xFFFF'FFFFull);
  EXPECT_EQ(PlayingSeconds(kSevenHours, 176'400), 25200.0f);
}

// The count for every fixture, against ffmpeg's count over the same bytes: as an MP3 file
// (decoded from byte 4, or from behind its ID3v2 tag) and as the MPD file made from it (the
// whole MP3 file). Within one frame: decoders differ over a cut-off last frame. The cover-art
// fixture shows the tag skip: decoded from byte 4 its tag's body gives six times the frames.
TEST(MeasureTest, EveryFixtureCountsAsAnotherDecoderDoes) {
  TempDir dir;
  for (const auto& [name, reference] : Mp3References()) {
    SCOPED_TRACE(name);
    const auto mp3 = ReadBytes(Mp3Fixture(name));
    const auto mpd = dir.Write("file.mpd", AsText(Concat(Bytes({0, 0, 0, 0}), mp3)));
    struct Form {
      std::filesystem::path path;
      std::uint64_t expected;
    };
    for (const Form& form : {Form{Mp3Fixture(name), reference.asMp3}, Form{mpd, reference.asMpd}}) {
      SCOPED_TRACE(form.path.extension().string());
      auto decoder = CreateMp3Decoder(form.path.string());
      if (form.expected == 0) {
        EXPECT_EQ(decoder, nullptr);
        EXPECT_EQ(MeasurePlayingTime(form.path.string()), std::nullopt);
        continue;
      }
      ASSERT_NE(decoder, nullptr);
      const auto measured = MeasurePcmBytes(*decoder);
      ASSERT_TRUE(measured);
      const auto difference = static_cast<std::int64_t>(*measured - form.expected);
      EXPECT_LE(std::abs(difference), std::int64_t{decoder->framePcmBytes()})
          << *measured << " vs " << form.expected;
    }
  }
}

// The frames still inside the decoder when the last chunk has been read count too, however
// small the buffer: a loop that stopped at the last read would miss them.
TEST(MeasureTest, BufferSizeDoesNotChangeTheCount) {
  for (const auto& [name, reference] : Mp3References()) {
    if (reference.asMp3 == 0) continue;
    SCOPED_TRACE(name);
    auto large = CreateMp3Decoder(Mp3Fixture(name).string());
    auto small = CreateMp3Decoder(Mp3Fixture(name).string());
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(MeasurePcmBytes(*small, 1), MeasurePcmBytes(*large, kFramesPerBuffer));
  }
}

// A stream that changes rate and channels part-way is timed part by part: 44.1 kHz stereo,
// then 22.05 kHz mono. Timing it all at the first part's rate would make the second part a
// quarter of its length.
TEST(MeasureTest, AStreamThatChangesFormatIsTimedPartByPart) {
  TempDir dir;
  const auto first = ReadBytes(Mp3Fixture("mpeg1_l3_44k_stereo.mp3"));
  const auto second = ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3"));
  const std::vector<std::byte> joined = Concat(first, second);
  const std::string path =
      dir.Write("joined.mp3", {reinterpret_cast<const char*>(joined.data()), joined.size()})
          .string();
  // The first part decodes from byte 4, the second as a whole file.
  const double expected = Mp3References().at("mpeg1_l3_44k_stereo.mp3").asMp3 / 176400.0 +
                          Mp3References().at("mpeg2_l3_22k_mono.mp3").asMpd / 44100.0;
  const auto seconds = MeasurePlayingTime(path);
  ASSERT_TRUE(seconds);
  // Within one frame of each part.
  EXPECT_NEAR(*seconds, expected, 1152 / 44100.0 + 576 / 22050.0);
}

TEST(ConvertFileTest, WritesTheMeasuredTimeFollowedByTheMp3Bytes) {
  TempDir dir;
  const auto mp3 = ReadBytes(Mp3Fixture("vbr_44k_stereo.mp3"));
  const auto path = dir.Write("Song.mp3", AsText(mp3));
  ASSERT_TRUE(ConvertFile(path.string()));
  const auto mpd = ReadBytes(dir / "Song.mpd");
  ASSERT_EQ(mpd.size(), mp3.size() + 4);
  EXPECT_TRUE(std::equal(mp3.begin(), mp3.end(), mpd.begin() + 4));
  const auto seconds = MeasurePlayingTime(path.string());
  ASSERT_TRUE(seconds);
  EXPECT_EQ(LoadMpdHeader(mpd)->seconds, *seconds);
  EXPECT_FLOAT_EQ(*seconds, 216'576.0f / 176'400.0f);
}

TEST(ConvertFileTest, NoMeasuredTimeWritesNothingAndKeepsAnEarlierMpd) {
  TempDir dir;
  for (const char* fixture : {"random_bytes.mp3", "four_bytes.mp3"}) {
    SCOPED_TRACE(fixture);
    const auto path = dir.Write("bad.mp3", AsText(ReadBytes(Mp3Fixture(fixture))));
    std::filesystem::remove(dir / "bad.mpd");
    EXPECT_FALSE(ConvertFile(path.string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.mpd"));

    dir.Write("bad.mpd", "an earlier MPD file");
    EXPECT_FALSE(ConvertFile(path.string()));
    EXPECT_EQ(AsText(ReadBytes(dir / "bad.mpd")), "an earlier MPD file");
  }
}

TEST(ConvertFileTest, AnOutputThatIsTheInputItselfFailsAndLeavesItAlone) {
  TempDir dir;
  const std::string mp3 = AsText(ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3")));
  // X.MP3.BAK converts into X.MP3.mpd, which a later run takes as an MP3 file whose output
  // name is its own.
  ASSERT_TRUE(ConvertFile(dir.Write("X.MP3.BAK", mp3).string()));
  const auto selfNamed = dir / "X.MP3.mpd";
  const auto before = ReadBytes(selfNamed);
  EXPECT_FALSE(ConvertFile(selfNamed.string()));
  EXPECT_EQ(ReadBytes(selfNamed), before);
#ifndef _WIN32  // wine's C++ runtime cannot make symbolic links
  // A.mpd links to A.mp3: the output would be written over the input through the link.
  const auto linked = dir.Write("A.mp3", mp3);
  std::filesystem::create_symlink("A.mp3", dir / "A.mpd");
  EXPECT_FALSE(ConvertFile(linked.string()));
  EXPECT_EQ(AsText(ReadBytes(linked)), mp3);
#endif
}

// Running out of memory while a file converts fails that file by the converter's guard, as a
// reason the report can show: nothing is written, an older MPD file stays as it was.
TEST(ConvertFileTest, RunningOutOfMemoryFailsTheFileAndKeepsAnOlderMpd) {
  TempDir dir;
  const auto path = dir.Write("Song.mp3", AsText(ReadBytes(Mp3Fixture("vbr_44k_stereo.mp3"))));
  dir.Write("Song.mpd", "an earlier MPD file");
  Conversion result;
  {
    test_support::AllocationMeter meter;
    // The decode buffer, 500 frames of 4608 bytes, is the first allocation that large.
    meter.FailOnceAtLeast(1 << 20);
    result = Convert(path.string());
  }
  EXPECT_FALSE(result.converted);
  EXPECT_EQ(result.failure, kOutOfMemory);
  EXPECT_EQ(AsText(ReadBytes(dir / "Song.mpd")), "an earlier MPD file");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Song.mp3", "Song.mpd"));
  // The same file converts once there is memory.
  EXPECT_TRUE(Convert(path.string()).converted);
}

TEST(ConvertFileTest, AnOutputThatCannotBePutInPlaceFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.Write("Song.mp3", AsText(ReadBytes(Mp3Fixture("mpeg2_l3_22k_mono.mp3"))));
  std::filesystem::create_directory(dir / "Song.mpd");
  dir.Write("Song.mpd/keep", "inside");

  EXPECT_FALSE(ConvertFile(path.string()));
  EXPECT_EQ(AsText(ReadBytes(dir / "Song.mpd/keep")), "inside");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Song.mp3", "Song.mpd"));
}

}  // namespace
}  // namespace sdf
