// `sdf list` with PATTERNs, --flat and --json, and `sdf extract` of selected entries and to
// stdout, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/archive_reader.h"
#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::FileNames;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test_support::RunProgram;
using test_support::TempDir;

// Drives the built program from outside: each test fills a fresh temporary directory, packs it
// with MakeArchive into Game0.SDF, then runs list or extract there through Sdf and compares exit
// status, stdout, stderr and the files left on disk. Arguments name the archive by a relative
// path, which works because Sdf runs the program in that directory. The JSON test also opens the
// archive with ArchiveReader, so its expected numbers come from the library and not from
// constants.
test_support::ProgramResult Sdf(const TempDir& dir, std::vector<std::string> args) {
  return RunProgram(SDF_BINARY, args, dir.path());
}

// Bytes that a text-mode stream or a careless writer would change.
const std::string kBinary("\x00\r\n\x1a\xff\r", 6);

// The expected listings, sizes and byte strings in the tests below all follow from these four
// files. The ASSERT leaves only this helper, so after a failed pack the calling test still runs
// on.
void MakeArchive(const TempDir& dir) {
  dir.Write("Maps/Town.map", "####");
  dir.Write("Maps/Old/Cave.map", "cave");
  dir.Write("Sound/Boom.wav", kBinary);
  dir.Write("readme.txt", "read me");
  ASSERT_EQ(Sdf(dir, {"pack", "-q", "Game"}).status, 0);
}

TEST(ListingTest, FlatTreeWithPatternsAndJson) {
  TempDir dir;
  MakeArchive(dir);
  const auto flat = Sdf(dir, {"list", "--flat", "Game0.SDF"});
  EXPECT_EQ(flat.status, 0);
  // Names come out in upper case and sorted, a directory directly before its contents and marked
  // by a trailing slash.
  EXPECT_EQ(flat.out,
            "MAPS/\nMAPS/OLD/\nMAPS/OLD/CAVE.MAP\nMAPS/TOWN.MAP\nREADME.TXT\nSOUND/\n"
            "SOUND/BOOM.WAV\n");

  // Patterns: the entries selected, and in the tree the directories that lead to them.
  const auto selected = Sdf(dir, {"list", "--flat", "Game0.SDF", "maps/old", "*.TXT"});
  // A directory pattern selects the directory and what lies below it, in either case. The flat
  // form leaves out the parent MAPS/, which matched nothing itself.
  EXPECT_EQ(selected.out, "MAPS/OLD/\nMAPS/OLD/CAVE.MAP\nREADME.TXT\n");
  // The star also spans slashes: here it stands for MAPS/OLD. The tree adds both parents as
  // indented lines, and the 4 is the length of "cave".
  const auto tree = Sdf(dir, {"list", "-q", "Game0.SDF", "*/cave.*"});
  EXPECT_EQ(tree.status, 0);
  EXPECT_THAT(tree.out, ::testing::MatchesRegex(" +MAPS/\n +OLD/\n +.+ +4 +CAVE.MAP\n"));

  // JSON: every entry with the documented fields, the numbers the reader sees.
  std::string error;
  const std::vector<std::byte> image = test_support::ReadBytes(dir / "Game0.SDF");
  auto reader = ArchiveReader::FromBytes(image, error);
  ASSERT_TRUE(reader) << error;
  std::string expected = "{\"archive\": \"Game0.SDF\", \"entries\": [";
  bool first = true;
  for (const ArchiveEntry& entry : reader->entries()) {
    // The separator goes before every entry but the first, so no comma trails the last one.
    expected += std::string(first ? "" : ",") + "\n  {\"name\": \"" + entry.path + "\", ";
    first = false;
    if (entry.isDirectory) {
      expected += "\"type\": \"directory\", \"original_size\": null, \"stored_size\": null, "
                  "\"offset\": null}";
      // A directory has no content to read, so its three numbers are null and ReadFile is skipped.
      continue;
    }
    std::string reason;
    // The original size is measured on the bytes ReadFile returns, while the stored size and
    // offset come straight from the entry.
    const auto original = reader->ReadFile(entry, reason);
    ASSERT_TRUE(original) << reason;
    expected += "\"type\": \"file\", \"original_size\": " + std::to_string(original->size()) +
                ", \"stored_size\": " + std::to_string(entry.size) +
                ", \"offset\": " + std::to_string(entry.offset) + "}";
  }
  expected += "\n]}\n";
  const auto json = Sdf(dir, {"list", "--json", "Game0.SDF"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, expected);
  EXPECT_EQ(json.err, "");
}

TEST(ListingTest, APatternThatSelectsNothingFailsAndTheOutputStaysWhole) {
  TempDir dir;
  MakeArchive(dir);
  // One pattern matches and one does not: the run fails with 1, yet stdout must still be a
  // complete JSON document.
  const auto json = Sdf(dir, {"list", "--json", "Game0.SDF", "README.TXT", "NO*"});
  EXPECT_EQ(json.status, 1);
  EXPECT_THAT(json.out, HasSubstr("\"name\": \"README.TXT\""));
  EXPECT_TRUE(json.out.ends_with("\n]}\n")) << json.out;
  EXPECT_EQ(json.err, "sdf: Game0.SDF: NO*: no entry matches\n");
  // The two output forms exclude each other, which is a usage error (2) and not a failed run (1).
  const auto both = Sdf(dir, {"list", "--json", "--flat", "Game0.SDF"});
  EXPECT_EQ(both.status, 2);
}

#ifndef _WIN32  // Windows names cannot hold quotes or control characters
TEST(ListingTest, JsonNamesAreEscaped) {
  TempDir dir;
  dir.Write("say \"hi\"\x01.txt", "x");
  ASSERT_EQ(Sdf(dir, {"pack", "-q", "Q"}).status, 0);
  const auto json = Sdf(dir, {"list", "--json", "Q0.SDF"});
  // Two escapings stack: the control byte first becomes the text \x01, then JSON doubles that
  // backslash. A parser gets four printable characters back, not the raw byte.
  EXPECT_THAT(json.out, HasSubstr("{\"name\": \"SAY \\\"HI\\\"\\\\x01.TXT\", \"type\": \"file\""));
}
#endif

TEST(ExtractSelectionTest, OnlySelectedEntriesAndTheDirectoriesOnTheWay) {
  TempDir dir;
  MakeArchive(dir);
  const auto result = Sdf(dir, {"extract", "Game0.SDF", "-C", "out", "MAPS/OLD/*", "readme.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The files are CAVE.MAP and README.TXT, the directories MAPS and MAPS/OLD. TOWN.MAP and SOUND
  // must stay out.
  EXPECT_EQ(result.out, "Game0.SDF: 2 files and 2 directories extracted into out\n");
  EXPECT_THAT(FileNames(dir / "out"), ElementsAre("MAPS", "README.TXT"));
  EXPECT_THAT(FileNames(dir / "out/MAPS"), ElementsAre("OLD"));
  EXPECT_THAT(FileNames(dir / "out/MAPS/OLD"), ElementsAre("CAVE.MAP"));

  // A pattern without a match fails the run but does not stop the extraction of what the others
  // selected.
  const auto unmatched = Sdf(dir, {"extract", "Game0.SDF", "-C", "more", "SOUND", "nothing"});
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_THAT(unmatched.err, HasSubstr("sdf: Game0.SDF: nothing: no entry matches\n"));
  EXPECT_THAT(FileNames(dir / "more/SOUND"), ElementsAre("BOOM.WAV"));
}

// -p: the bytes and nothing else on stdout, in the archive's order; nothing made on disk.
TEST(ExtractSelectionTest, StdoutHoldsOnlyTheSelectedFilesBytes) {
  TempDir dir;
  MakeArchive(dir);
  const auto before = FileNames(dir.path());
  const auto bytes = Sdf(dir, {"extract", "-p", "Game0.SDF", "sound/*", "MAPS/TOWN.MAP"});
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  // The patterns name the sound first, but TOWN.MAP comes first in the archive, so its "####"
  // leads.
  EXPECT_EQ(bytes.out, "####" + kBinary);
  EXPECT_EQ(bytes.err, "");
  EXPECT_EQ(FileNames(dir.path()), before);

  const auto all = Sdf(dir, {"extract", "--stdout", "-v", "Game0.SDF"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, "cave####read me" + kBinary);
  // With -v the names go to stderr, so stdout can still be piped as pure file content.
  EXPECT_EQ(all.err, "MAPS/OLD/CAVE.MAP\nMAPS/TOWN.MAP\nREADME.TXT\nSOUND/BOOM.WAV\n");

  const auto missing = Sdf(dir, {"extract", "-p", "Game0.SDF", "README.TXT", "NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "read me");
  EXPECT_EQ(missing.err, "sdf: Game0.SDF: NONE: no entry matches\n");
}

}  // namespace
}  // namespace sdf
