// `mpdbaker` end to end on what it converts: inputs that share an MPD file, the order of the
// report, paths named on the command line, and names that must not reach the terminal raw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using test_support::Mp3FixtureText;
using ::testing::Not;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::TempDir;

test_support::ProgramResult Baker(const TempDir& dir, const std::vector<std::string>& args = {}) {
  return RunProgram(MPDBAKER_BINARY, args, dir.path());
}

#ifndef _WIN32  // a case-blind file system cannot hold both a.mp3 and a.MP3
std::map<std::string, std::vector<std::byte>> Snapshot(const TempDir& dir) {
  std::map<std::string, std::vector<std::byte>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir.path()).string()] = ReadBytes(entry.path());
    }
  }
  return files;
}

void RemoveMpdFiles(const TempDir& dir) {
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".mpd") doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) std::filesystem::remove(path);
}

std::vector<std::byte> WithoutHeader(std::vector<std::byte> mpd) {
  mpd.erase(mpd.begin(), mpd.begin() + std::min<std::size_t>(4, mpd.size()));
  return mpd;
}

TEST(MpdbakerInputsTest, InputsSharingAnMpdFileGiveTheSameResultForAnyNumberOfJobs) {
  TempDir dir;
  // Two inputs for a.mpd, three for X.MP3.mpd with another file's between them, each of
  // different audio; one of the three cannot be converted.
  dir.Write("a.mp3", Mp3FixtureText("mpeg1_l3_44k_stereo.mp3"));
  dir.Write("a.MP3", Mp3FixtureText("mpeg2_l3_22k_mono.mp3"));
  dir.Write("X.MP3.BAK", Mp3FixtureText("mpeg1_l2_48k_stereo.mp3"));
  dir.Write("X.MP3.C.mp3", Mp3FixtureText("mpeg25_l3_8k_stereo.mp3"));
  dir.Write("X.MP3.MP3", Mp3FixtureText("random_bytes.mp3"));
  dir.Write("X.MP3.OLD", Mp3FixtureText("vbr_44k_stereo.mp3"));
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  const std::string expected =
      "Read 6 filenames\n" + prefix + "a.MP3 OK\n" + prefix + "a.mp3 OK\n" + prefix +
      "a.mpd holds " + prefix + "a.mp3, replacing " + prefix + "a.MP3\n" + prefix +
      "X.MP3.BAK OK\n" + prefix + "X.MP3.C.mp3 OK\n" + prefix + "X.MP3.MP3 FAILED\n" + prefix +
      "X.MP3.OLD OK\n" + prefix + "X.MP3.mpd holds " + prefix + "X.MP3.OLD, replacing " + prefix +
      "X.MP3.BAK\n";

  const auto serial = Baker(dir, {"--jobs", "1"});
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(serial.err, expected);
  const auto serialFiles = Snapshot(dir);
  // The later input of each group is what the MPD file holds.
  EXPECT_EQ(WithoutHeader(serialFiles.at("a.mpd")), ReadBytes(dir / "a.mp3"));
  EXPECT_EQ(WithoutHeader(serialFiles.at("X.MP3.mpd")), ReadBytes(dir / "X.MP3.OLD"));
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    RemoveMpdFiles(dir);
    const auto parallel = Baker(dir, {"--jobs", "8"});
    EXPECT_EQ(parallel.err, expected);
    EXPECT_TRUE(Snapshot(dir) == serialFiles);
  }
}

#endif

TEST(MpdbakerInputsTest, TheReportIsInDisplayOrderWhateverOrderTheFilesWereMadeIn) {
  TempDir dir;
  // Made in a scrambled order; empty files, which all fail, are enough to show the order.
  std::vector<std::string> made = {"Zeta.mp3",
                                   "beta.mp3",
                                   "9.mp3",
                                   "_under.mp3",
                                   "alpha.mp3",
                                   "10.mp3",
                                   "\xC3\xA9t\xC3\xA9.mp3",
                                   "ALPHA2.mp3"};
  std::vector<std::string> shown = {
      "10.mp3",     "9.mp3",    "_under.mp3", "alpha.mp3",
      "ALPHA2.mp3", "beta.mp3", "Zeta.mp3",   "\xC3\xA9t\xC3\xA9.mp3"};
#ifndef _WIN32  // two names that differ only in case: a case-blind file system holds one
  made.push_back("Beta.mp3");
  shown.insert(shown.begin() + 5, "Beta.mp3");
#endif
  for (const std::string& name : made) dir.Write(name, "");
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  std::string expected = "Read " + std::to_string(shown.size()) + " filenames\n";
  for (const std::string& name : shown) expected += prefix + name + " FAILED\n";
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(Baker(dir, {"--jobs", jobs}).err, expected);
  }
}

TEST(MpdbakerInputsTest, PathsOnTheCommandLineAreConvertedInTheirOrder) {
  TempDir dir;
  const std::string mp3 = Mp3FixtureText("mpeg2_l3_22k_mono.mp3");
  dir.Write("music/b.MP3", mp3);
  dir.Write("music/a.mp3", mp3);
  dir.Write("music/notes.txt", "not music");
  dir.Write("music/deeper/c.mp3", mp3);
  dir.Write("song.bin", mp3);  // named by the user: taken whatever its name
  dir.Write("here.mp3", mp3);  // not named: the current directory is not converted

  const auto result = Baker(dir, {"song.bin", "music", "missing.mp3", "music/deeper/c.mp3"});
  EXPECT_EQ(result.status, 0);
  // A directory's files are shown with the system's separator; paths given stay as given.
  const std::string music = std::string("music") + kPathSeparator;
  EXPECT_EQ(result.err,
            "Read 5 filenames\n"
            "song.bin OK\n" +
                music + "a.mp3 OK\n" + music + "b.MP3 OK\n" +
                "missing.mp3 FAILED\n"
                "music/deeper/c.mp3 OK\n");
  for (const char* mpd : {"song.mpd", "music/a.mpd", "music/b.mpd", "music/deeper/c.mpd"}) {
    SCOPED_TRACE(mpd);
    EXPECT_EQ(ReadBytes(dir / mpd).size(), mp3.size() + 4);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "here.mpd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.mpd"));

  EXPECT_THAT(Baker(dir, {"--help"}).out, HasSubstr("PATH"));
}

#ifndef _WIN32  // Windows names cannot hold control characters
TEST(MpdbakerInputsTest, NamesAreShownEscapedSoThatTheyCannotFakeALine) {
  TempDir dir;
  const std::string evil = "x\nFAKE.mp3 OK\n\x1b[2J.mp3";
  dir.Write(evil, "");
  const auto result = Baker(dir);
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  EXPECT_EQ(result.err,
            "Read 1 filenames\n" + prefix + "x\\x0aFAKE.mp3 OK\\x0a\\x1b[2J.mp3 FAILED\n");
  EXPECT_THAT(result.err, Not(HasSubstr("\x1b")));
}
#endif

}  // namespace
}  // namespace sdf
