// Which entries of a directory the converter takes, and the ordered pool that converts them.
#include "mp3prep/mp3_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mp3prep/convert_all.h"
#include "support/temp_dir.h"
#include "platform/native_path.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test_support::TempDir;

// Covers the step that picks inputs and the step that groups them. The name check looks for a dot
// and "mp3" anywhere in the name, the scan applies it to the files directly in one directory, and
// the grouping works on path strings alone, so its paths need not exist.
TEST(Mp3ScanTest, NamesHoldingDotMp3InAnyCaseAreTaken) {
  struct Case {
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {"song.mp3", true},  {"TRACK.MP3", true}, {"Mixed.Mp3", true},  {"X.MP3.BAK", true},
      {"X.MP3.mpd", true}, {".mp3", true},      {"TRACK.MPD", false}, {"TRACK.WAV", false},
      {"mp3", false},      {"song_mp3", false}, {"song.mp", false},   {"song.m p3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMp3Name(c.name), c.taken) << c.name;
}

TEST(Mp3ScanTest, TakesFilesOfTheDirectoryUnderTheirOwnSpelling) {
  TempDir dir;
  dir.Write("song.mp3", "");
  dir.Write("Track.MP3", "");
  dir.Write("X.MP3.BAK", "");
  dir.Write("TRACK.WAV", "");
  // The directory's own name matches, yet neither it nor the file inside is taken: only plain
  // files count and the scan does not descend.
  dir.Write("CLIPS.MP3/inside.mp3", "");
  dir.Write("sub/deep.mp3", "");
  const std::string base = Utf8FromPath(dir.path());
  const std::string in = base + kPathSeparator;
  // In display order, not the file system's.
  EXPECT_THAT(ScanForMp3(base), ElementsAre(in + "song.mp3", in + "Track.MP3", in + "X.MP3.BAK"));
  // A directory that does not exist gives an empty list, not an exception.
  EXPECT_THAT(ScanForMp3(in + "missing"), IsEmpty());
}

TEST(Mp3ScanTest, InputsWithOneMpdNameFormOneGroupInListingOrder) {
  using Groups = std::vector<std::vector<std::size_t>>;
  // Cutting four characters turns entries 0 and 2 into d/a.mpd and entries 1, 4 and 6 into
  // d/X.MP3.mpd. Groups stand in the order of their first member.
  const std::vector<std::string> paths = {
      "d/a.MP3", "d/X.MP3.BAK", "d/a.mp3", "d/b.mp3", "d/X.MP3.MP3", "abc", "d/X.MP3.OLD",
  };
  // "abc" has no output name: a group of its own.
  EXPECT_EQ(GroupByOutput(paths), (Groups{{0, 2}, {1, 4, 6}, {3}, {5}}));
  EXPECT_EQ(GroupByOutput({}), Groups{});
}

}  // namespace
}  // namespace sdf
