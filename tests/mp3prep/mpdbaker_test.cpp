// `mpdbaker` end to end: the real binary in a temporary directory, its exact report on stderr
// and the files it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mp3prep/mpeg_frame_header.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using test_support::Mp3FixtureText;
using test_support::ReadBytes;
using test_support::RunProgram;
using ::testing::StartsWith;
using test_support::TempDir;

// Runs the program as a user would, with the temporary directory as its working directory, and
// compares stderr byte for byte. The expected text is built from a map of file name to success,
// put into the order in which the program lists files, so a test states only which inputs should
// convert. Further tests run the same inputs with one job and with several and require equal
// output and equal MPD files. Such tests delete the first run's MPD files in between, so that the
// second run cannot pass on leftovers.
test_support::ProgramResult Baker(const TempDir& dir, const std::vector<std::string>& args = {}) {
  return RunProgram(MPDBAKER_BINARY, args, dir.path());
}

// The file names of `dir` in display order, which is the order of the report.
std::vector<std::string> ListingOrder(const TempDir& dir) {
  std::error_code error;
  std::vector<std::string> names;
  const auto items = ListDirectoryItems(dir.path(), error);
  for (const auto& item : items.value()) {
    if (!item.isDirectory) names.push_back(item.name);
  }
  // The comparison returns a signed number; std::sort needs a strict "comes before", so names that
  // compare equal must give false.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareDisplayOrder(a, b) < 0;
  });
  return names;
}

// The report for the files of `dir` that `results` names, in listing order.
std::string ExpectedReport(const TempDir& dir, const std::map<std::string, bool>& results) {
  // Without path arguments the program prints full paths with symbolic links resolved, so a
  // temporary directory reached through a link would not match its own unresolved name.
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  // The count comes from the map, not from the directory: a name in the map that is not on disk
  // raises the count but adds no line, and the comparison fails.
  std::string report = "Read " + std::to_string(results.size()) + " filenames\n";
  for (const std::string& name : ListingOrder(dir)) {
    auto result = results.find(name);
    // The report is built after the run, when the directory also holds the new MPD files and other
    // files that were not taken.
    if (result == results.end()) continue;
    report += prefix + name + (result->second ? " OK\n" : " FAILED\n");
  }
  return report;
}

TEST(MpdbakerTest, AnEmptyDirectoryReadsNoFilenames) {
  TempDir dir;
  const auto result = Baker(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Read 0 filenames\n");
  EXPECT_EQ(result.out, "");
  // Not even a work directory may remain when there was nothing to convert.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MpdbakerTest, OnlyFilesOfTheDirectoryItselfAreConverted) {
  TempDir dir;
  const std::string mp3 = Mp3FixtureText("mpeg2_l3_22k_mono.mp3");
  dir.Write("song.mp3", mp3);
  // The name mixes a space, UTF-8 bytes and an upper-case extension; the output keeps the stem's
  // bytes and gets a lower-case .mpd.
  dir.Write("Lied f\xC3\xBCr dich.MP3", mp3);
  dir.Write("CLIPS.MP3/inside.mp3", mp3);
  dir.Write("sub/deep.mp3", mp3);
  dir.Write("TRACK.WAV", "not music");
  dir.Write("TRACK.MPD", "not taken either");

  const auto result = Baker(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            ExpectedReport(dir, {{"song.mp3", true}, {"Lied f\xC3\xBCr dich.MP3", true}}));
  EXPECT_EQ(ReadBytes(dir / "song.mpd").size(), mp3.size() + 4);
  EXPECT_EQ(ReadBytes(dir / "Lied f\xC3\xBCr dich.mpd").size(), mp3.size() + 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "CLIPS.mpd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "CLIPS.MP3/inside.mpd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub/deep.mpd"));
}

TEST(MpdbakerTest, AFailureInTheMiddleIsReportedInListingOrder) {
  TempDir dir;
  // Empty files are made first to learn the listing order. The contents are then written by
  // position, so the input that fails is the middle one whatever the order turns out to be.
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) dir.Write(name, "");
  const std::vector<std::string> order = ListingOrder(dir);
  ASSERT_EQ(order.size(), 3u);
  dir.Write(order[0], Mp3FixtureText("mpeg1_l3_44k_stereo.mp3"));
  dir.Write(order[1], Mp3FixtureText("random_bytes.mp3"));
  dir.Write(order[2], Mp3FixtureText("mpeg25_l3_8k_stereo.mp3"));

  const auto result = Baker(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            ExpectedReport(dir, {{order[0], true}, {order[1], false}, {order[2], true}}));
  // The slash binds tighter than +=, so the extension is appended to the finished path and does
  // not become a path component of its own.
  EXPECT_FALSE(std::filesystem::exists(dir / order[1].substr(0, order[1].size() - 4) += ".mpd"));
}

TEST(MpdbakerTest, ASecondRunConvertsTheMp3FilesAgainButNotTheMpdFiles) {
  TempDir dir;
  const std::string mp3 = Mp3FixtureText("mpeg1_l2_48k_stereo.mp3");
  dir.Write("song.mp3", mp3);
  dir.Write("X.MP3.BAK", mp3);

  const auto first = Baker(dir);
  EXPECT_EQ(first.err, ExpectedReport(dir, {{"song.mp3", true}, {"X.MP3.BAK", true}}));
  const auto converted = ReadBytes(dir / "song.mpd");
  const auto selfNamed = ReadBytes(dir / "X.MP3.mpd");
  // With this content in place, the comparison with the first result passes only if the second run
  // really writes the file again.
  dir.Write("song.mpd", "damaged");

  // X.MP3.mpd holds ".MP3" and is taken, but its output name is its own. It shares that name
  // with X.MP3.BAK, so the two are one group, whose line says what the MPD file holds.
  const auto second = Baker(dir);
  EXPECT_EQ(second.status, 0);
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  // The group line comes after the last member of its group. It has no "replacing" part, because
  // X.MP3.BAK is the only member that converted.
  EXPECT_EQ(second.err,
            ExpectedReport(dir, {{"song.mp3", true}, {"X.MP3.BAK", true}, {"X.MP3.mpd", false}}) +
                prefix + "X.MP3.mpd holds " + prefix + "X.MP3.BAK\n");
  EXPECT_EQ(ReadBytes(dir / "song.mpd"), converted);
  EXPECT_EQ(ReadBytes(dir / "X.MP3.mpd"), selfNamed);
}

TEST(MpdbakerTest, TheNumberOfJobsChangesNothing) {
  TempDir dir;
  std::map<std::string, bool> results;
  for (const auto& [name, reference] : test_support::Mp3References()) {
    dir.Write(name, Mp3FixtureText(name));
    // A reference count of zero for decoding as MP3 means that the file must be reported as
    // FAILED.
    results[name] = reference.asMp3 != 0;
  }
  const auto serial = Baker(dir, {"--jobs", "1", "--debug"});
  std::map<std::string, std::vector<std::byte>> serialFiles;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The inputs are recorded too, so the later comparison also shows that both runs left them as
    // they were.
    serialFiles[entry.path().filename().string()] = ReadBytes(entry.path());
    if (entry.path().extension() == ".mpd") std::filesystem::remove(entry.path());
  }

  const auto parallel = Baker(dir, {"--jobs", "8", "--debug"});
  std::map<std::string, std::vector<std::byte>> parallelFiles;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    parallelFiles[entry.path().filename().string()] = ReadBytes(entry.path());
  }

  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(parallel.err, serial.err);
  EXPECT_TRUE(parallelFiles == serialFiles);
  // Without the diagnostics, what remains is the report.
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  std::string report;
  std::istringstream lines(serial.err);
  for (std::string line; std::getline(lines, line);) {
    // Report lines start with the count text or the directory's full path; the decoder's trace
    // lines start with neither.
    if (line.starts_with("Read ") || line.starts_with(prefix)) report += line + "\n";
  }
  EXPECT_EQ(report, ExpectedReport(dir, results));
  // Shows that the diagnostics were really switched on; otherwise the equal stderr of the two runs
  // would say nothing about them.
  EXPECT_THAT(serial.err, HasSubstr("Mp3Stream::DecodeFrame(): end of file (OK)\n"));
}

// A long stream: the fixture's audio frames (behind its information frame) over and over.
std::string LongStream(const std::string& fixture, int copies) {
  const std::string bytes = Mp3FixtureText(fixture);
  const auto first = ParseMpegFrameHeader(std::as_bytes(std::span(bytes)));
  // value() throws if the fixture does not begin with a frame header, which also makes the
  // unchecked access on the next line valid. The first frame is left out of the repeated part and
  // put in front once.
  const std::string audio = bytes.substr(first.value().frameBytes);
  std::string stream = bytes.substr(0, first->frameBytes);
  for (int i = 0; i < copies; ++i) stream += audio;
  return stream;
}

// Files of some megabytes are measured in pieces on several threads: the MPD files, the report
// with its times and reasons, and the decoder's diagnostics are those of one job, which decodes
// each file whole.
TEST(MpdbakerTest, LongFilesMeasuredInPiecesGiveWhatOneJobGives) {
  TempDir dir;
  dir.Write("cbr.mp3", LongStream("mpeg1_l3_44k_stereo.mp3", 250));   // 4 MB
  dir.Write("vbr.mp3", LongStream("vbr_44k_stereo.mp3", 200));        // 2.8 MB
  dir.Write("short.mp3", Mp3FixtureText("mpeg2_l3_22k_mono.mp3"));
  // The cut is made at a byte count and not at a frame boundary, so the stream may end inside a
  // frame.
  dir.Write("cut.mp3", LongStream("mpeg1_l3_44k_stereo.mp3", 150).substr(0, 2500000));
  // Its MPD file cannot be written: a directory has the name.
  dir.Write("blocked.mp3", LongStream("mpeg1_l3_44k_stereo.mp3", 150));
  // The audio itself is good, so this input gets through measuring and fails only when its MPD
  // file is to be put in place.
  std::filesystem::create_directory(dir / "blocked.mpd");
  auto run = [&](const char* jobs) {
    const auto result = Baker(dir, {"--jobs", jobs, "--debug", "--verbose"});
    std::map<std::string, std::vector<std::byte>> files;
    for (const char* name : {"cbr.mpd", "vbr.mpd", "short.mpd", "cut.mpd"}) {
      // blocked.mpd is left out because it is a directory, and it has to stay there to block the
      // second run as well.
      files[name] = ReadBytes(dir / name);
      std::filesystem::remove(dir / name);
    }
    return std::pair(result, files);
  };
  const auto [serial, serialFiles] = run("1");
  const auto [parallel, parallelFiles] = run("6");
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(parallel.err, serial.err);
  // Equal reports alone would also pass if both runs had missed this failure, so its line and its
  // reason are checked by themselves.
  EXPECT_THAT(parallel.err, HasSubstr("blocked.mp3 FAILED\n  "));
  EXPECT_THAT(parallel.err, HasSubstr("blocked.mpd: cannot write: "));
  EXPECT_TRUE(parallelFiles == serialFiles);
  // More than four bytes means that there is audio behind the header; two sets of empty files
  // would compare equal too.
  for (const auto& [name, bytes] : serialFiles) EXPECT_GT(bytes.size(), 4u) << name;
  // No temporary file is left beside the one that could not be put in place.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// --verbose adds one indented line under each file: the time measured, or why it failed in
// plain words; the file lines themselves stay as without it, and no decoder trace shows.
// --strict changes only the exit status; --debug shows the traces.
TEST(MpdbakerTest, VerboseSaysWhyAndStrictTellsAFailureByTheStatus) {
  TempDir dir;
  dir.Write("good.mp3", Mp3FixtureText("mpeg1_l3_44k_stereo.mp3"));
  dir.Write("noise.mp3", Mp3FixtureText("random_bytes.mp3"));
  dir.Write("blocked.mp3", Mp3FixtureText("mpeg2_l3_22k_mono.mp3"));
  std::filesystem::create_directory(dir / "blocked.mpd");
  const std::string stream = Mp3FixtureText("mpeg1_l3_44k_stereo.mp3");
  const auto first = ParseMpegFrameHeader(std::as_bytes(std::span(stream)));
  // A single complete frame is a valid stream but not enough to convert, unlike header_only.mp3,
  // where even the first frame is incomplete.
  dir.Write("one_frame.mp3", stream.substr(0, first.value().frameBytes));
  dir.Write("header_only.mp3", Mp3FixtureText("four_bytes.mp3"));
#ifndef _WIN32
  // The link is listed like a file, but opening it fails because its target does not exist.
  std::filesystem::create_symlink("nowhere", dir / "dangling.mp3");
#endif
  const std::string prefix = Utf8FromPath(std::filesystem::canonical(dir.path())) + kPathSeparator;
  // The values are only the beginnings of the detail lines, since the text after "cannot read: "
  // and "cannot write: " depends on the system. For good.mp3, 184320 / 4 gives 46080 stereo
  // samples, and 46080 / 44100 gives 1.045 seconds.
  const std::map<std::string, std::string> why = {
      // 184320 bytes of 16-bit stereo PCM at 44.1 kHz (the fixture's reference count).
      {"good.mp3", "  1.045 seconds"},
      {"noise.mp3", "  no MPEG audio frame found"},
      {"one_frame.mp3", "  only one frame"},
      {"header_only.mp3", "  only part of one frame"},
      {"blocked.mp3", "  " + prefix + "blocked.mpd: cannot write: "},
      {"dangling.mp3", "  cannot read: "},
  };

  const auto plain = Baker(dir);
  EXPECT_EQ(plain.status, 0);
  std::map<std::string, bool> results;
  for (const std::string& name : ListingOrder(dir)) {
    // The directory already holds good.mpd from the run above, so names are filtered by extension;
    // of the inputs only good.mp3 converts.
    if (name.ends_with(".mp3")) results[name] = name == "good.mp3";
  }
  EXPECT_EQ(plain.err, ExpectedReport(dir, results));

  const auto verbose = Baker(dir, {"--verbose", "--jobs", "3"});
  EXPECT_EQ(verbose.status, 0);
  std::istringstream lines(verbose.err);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Read " + std::to_string(results.size()) + " filenames");
  std::string withoutDetails = line + "\n";
  std::vector<std::string> names;
  // Lines are read in pairs, the file line first and its detail second. The order of the two
  // getline calls matters, and a last line without a partner ends the loop uncounted.
  for (std::string fileLine; std::getline(lines, fileLine) && std::getline(lines, line);) {
    withoutDetails += fileLine + "\n";
    // The name runs from the end of the prefix to the next space, so the file names in this test
    // must not contain spaces.
    const std::string name = fileLine.substr(prefix.size(), fileLine.find(' ', prefix.size()) -
                                                                prefix.size());
    ASSERT_TRUE(why.contains(name)) << fileLine;
    EXPECT_THAT(line, StartsWith(why.at(name))) << name;
    names.push_back(name);
  }
  // With the detail lines taken out, the text must equal the plain report exactly, so --verbose
  // may add lines but not change or reorder any.
  EXPECT_EQ(withoutDetails, plain.err);
  // Where the separator is not a slash, the link was not created, so one entry of the table has no
  // file.
  EXPECT_EQ(names.size(), why.size() - (kPathSeparator == '/' ? 0 : 1));
  EXPECT_THAT(verbose.err, ::testing::Not(HasSubstr("Mp3Decoder")));

  // The same directory gave status 0 without --strict. One good file named alone gives 0 even with
  // it, so only failures among the chosen inputs count.
  EXPECT_EQ(Baker(dir, {"--strict"}).status, 1);
  EXPECT_EQ(Baker(dir, {"--strict", "good.mp3"}).status, 0);
  EXPECT_EQ(Baker(dir, {"--strict", "missing.mp3"}).status, 1);
  const auto missing = Baker(dir, {"--verbose", "missing.mp3"});
  // A path given as an argument is printed as typed, without the directory prefix.
  EXPECT_EQ(missing.err, "Read 1 filenames\nmissing.mp3 FAILED\n  no such file or directory\n");

  const auto debug = Baker(dir, {"--debug", "noise.mp3"});
  EXPECT_THAT(debug.err, HasSubstr("Mp3Decoder::SetupOutputFormat(): DecodeSingleFrame() FAILED\n"));
  EXPECT_THAT(debug.err, HasSubstr("noise.mp3 FAILED\n"));
}

TEST(MpdbakerTest, OptionsThatCannotBeUsedStopBeforeAnyConversion) {
  TempDir dir;
  dir.Write("song.mp3", Mp3FixtureText("mpeg2_l3_22k_mono.mp3"));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Options that only print something end with 0 and unusable ones with 2, which keeps them apart
  // from the 1 that --strict returns for a failed conversion.
  const Case cases[] = {
      {{"--version"}, 0},      {{"--help"}, 0},           {{"--jobs", "0"}, 2},
      {{"--jobs", "many"}, 2}, {{"--no-such-option"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto result = Baker(dir, c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // song.mp3 would convert in a normal run, so the missing MPD file shows that the program
    // stopped first.
    EXPECT_FALSE(std::filesystem::exists(dir / "song.mpd"));
  }
  EXPECT_THAT(Baker(dir, {"--version"}).out, StartsWith("mpdbaker "));
}

}  // namespace
}  // namespace sdf
