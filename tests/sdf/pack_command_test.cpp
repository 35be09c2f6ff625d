// `sdf pack` end to end: the real binary in a temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builder/archive_file_image.h"
#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ArchivedFiles;
using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::TempDir;

// Runs the built program's pack command in temporary directories and checks three things: exit
// status, the report on stdout and stderr, and what the resulting archives hold. Most tests start
// from MakeGameTree, call Sdf with the arguments and, where needed, text for stdin, then read the
// archives back with ArchivedFiles. A plain name such as Game yields Game0.SDF and Game1.SDF,
// while --output yields one file. Status 0 means success, 1 a run with problems and 2 a usage
// error.
test_support::ProgramResult Sdf(const TempDir& dir, std::vector<std::string> args,
                           const std::string& input = {}) {
  return RunProgram(SDF_BINARY, args, dir.path(), input);
}

// The lengths matter to the byte counts checked below: 25 for the readme, 15 for the map, 10 for
// the music and 8 for the bank.
void MakeGameTree(const TempDir& dir) {
  dir.Write("readme.txt", "read me, read me, read me");
  dir.Write("Maps/Town.map", "####\n#..#\n####\n");
  // The explicit length is needed because the content starts with NUL bytes, where a plain C
  // string would end.
  dir.Write("Music/Theme.mpd", std::string("\x00\x00\xc0\x3f music", 10));
  dir.Write("Sound/Effects.bnk", "BANK....");
  // Lies in the tree so that packing a whole directory has an archive to skip; no expected list
  // below contains it.
  dir.Write("Old0.SDF", "an older archive is never packed");
}

TEST(PackCommandTest, PacksTheCurrentDirectoryIntoTwoArchives) {
  TempDir dir;
  MakeGameTree(dir);
  auto result = Sdf(dir, {"pack", "Game"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // 25 bytes of readme and 15 of map make 40; in the second archive 10 and 8 make 18.
  EXPECT_THAT(result.out, HasSubstr("Game0.SDF: 2 files, 40 bytes in, "));
  EXPECT_THAT(result.out, HasSubstr("Game1.SDF: 2 files, 18 bytes in, "));
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("MAPS/TOWN.MAP", "README.TXT"));
  EXPECT_THAT(ArchivedFiles(dir / "Game1.SDF"),
              ElementsAre("MUSIC/THEME.MPD", "SOUND/EFFECTS.BNK"));
}

TEST(PackCommandTest, PathsListAndStdinGoThroughTheDropRules) {
  TempDir dir;
  MakeGameTree(dir);
  // Mixes a directory, a relative file and an absolute path; the absolute one is still stored
  // relative to the working directory, as MUSIC/THEME.MPD.
  auto byPath = Sdf(dir, {"pack", "A", "Maps", "readme.txt", (dir / "Music/Theme.mpd").string()});
  ASSERT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_THAT(ArchivedFiles(dir / "A0.SDF"), ElementsAre("MAPS/TOWN.MAP", "README.TXT"));
  EXPECT_THAT(ArchivedFiles(dir / "A1.SDF"), ElementsAre("MUSIC/THEME.MPD"));

  // The list holds an empty line, which is skipped, and a CRLF ending, whose carriage return must
  // not become part of the name.
  auto byStdin = Sdf(dir, {"pack", "B", "--list", "-"}, "Maps\n\nSound/Effects.bnk\r\n");
  ASSERT_EQ(byStdin.status, 0) << byStdin.err;
  EXPECT_THAT(ArchivedFiles(dir / "B0.SDF"), ElementsAre("MAPS/TOWN.MAP"));
  EXPECT_THAT(ArchivedFiles(dir / "B1.SDF"), ElementsAre("SOUND/EFFECTS.BNK"));

  dir.Write("empty.lst", "");
  // An empty list is no failure: status 0, a note on stderr, and neither archive is created.
  auto empty = Sdf(dir, {"pack", "C", "--list", "empty.lst"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_THAT(empty.out, Not(HasSubstr("nothing")));
  EXPECT_EQ(empty.err, "sdf: nothing to pack: no files were listed\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "C0.SDF"));
  EXPECT_FALSE(std::filesystem::exists(dir / "C1.SDF"));
}

TEST(PackCommandTest, OneArchiveOfEveryType) {
  TempDir dir;
  MakeGameTree(dir);
  // With --output the map and the music share one archive, which the plain name form would split
  // in two.
  for (int type : {1, 2, 4, 6}) {
    const std::string name = "T" + std::to_string(type) + ".SDF";
    auto result =
        Sdf(dir, {"pack", "--type", std::to_string(type), "--output", name, "Maps", "Music"});
    ASSERT_EQ(result.status, 0) << result.err;
    OpenedArchive opened = OpenArchiveFile(dir / name);
    ASSERT_TRUE(opened.reader) << opened.problem->Describe();
    std::optional<ArchiveReader>& reader = opened.reader;
    std::string error;
    EXPECT_EQ(static_cast<int>(reader->type()), type);
    EXPECT_THAT(ArchivedFiles(dir / name), ElementsAre("MAPS/TOWN.MAP", "MUSIC/THEME.MPD"));
    // Entry 0 is the directory MAPS, so entry 1 is TOWN.MAP. Comparing its bytes shows that the
    // content survives the round trip in each type.
    EXPECT_EQ(*reader->ReadFile(reader->entries()[1], error), Bytes("####\n#..#\n####\n"));
  }
}

TEST(PackCommandTest, RefusedPathsAreNamedAndFailTheRun) {
  TempDir dir;
  MakeGameTree(dir);
  TempDir outside;
  outside.Write("elsewhere.txt", "x");
  // One good path, one that does not exist and one outside the working directory. Both bad ones
  // are reported and set status 1, but the good one is still packed.
  auto result =
      Sdf(dir, {"pack", "R", "readme.txt", "no-such-file", (outside / "elsewhere.txt").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("sdf: no-such-file: "));
  EXPECT_THAT(result.err, HasSubstr("elsewhere.txt: "));
  EXPECT_THAT(ArchivedFiles(dir / "R0.SDF"), ElementsAre("README.TXT"));
}

TEST(PackCommandTest, ArchiveThatCannotBeWrittenFailsAndKeepsTheOldOne) {
  TempDir dir;
  MakeGameTree(dir);
  // Even --force does not replace a directory.
  std::filesystem::create_directory(dir / "Busy0.SDF");  // a directory where the archive goes
  dir.Write("Busy1.SDF", "older second archive");
  auto result = Sdf(dir, {"pack", "--force", "Busy", "readme.txt", "Music"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Busy0.SDF: not written"));
  // The two archives are written independently: the failure of the first does not keep the second
  // from being made. Its older content is no archive, which is why the run needs --force.
  EXPECT_THAT(result.out, HasSubstr("Busy1.SDF: 1 file, "));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Busy0.SDF"));
}

// --output names a file that is no archive: it is kept, with the reason, unless --force.
TEST(PackCommandTest, OutputThatIsNoArchiveIsKeptUnlessForced) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("notes.txt", "my notes");
  auto refused = Sdf(dir, {"pack", "-o", "notes.txt", "a.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("is not an SDF archive"));
  // The refusal has to come before anything is written, so the user's bytes are compared and not
  // just the status.
  EXPECT_EQ(ReadBytes(dir / "notes.txt"), Bytes("my notes"));
  auto forced = Sdf(dir, {"pack", "--force", "-o", "notes.txt", "a.txt"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(ArchivedFiles(dir / "notes.txt"), ElementsAre("A.TXT"));
}

TEST(PackCommandTest, UsageErrors) {
  TempDir dir;
  // In order: no archive name, a type that is not accepted, --type together with the two-archive
  // name form, a job count that is no number, and an unknown command. Type 4 itself is valid with
  // --output, so the third case fails for the combination alone.
  const std::vector<std::vector<std::string>> cases = {
      {"pack"},
      {"pack", "--type", "3", "--output", "x.sdf"},
      {"pack", "X", "--type", "4"},
      {"pack", "X", "--jobs", "many"},
      {"frobnicate"},
  };
  for (const auto& args : cases) {
    auto result = Sdf(dir, args);
    EXPECT_EQ(result.status, 2) << args.back() << result.err;
    EXPECT_FALSE(result.err.empty()) << args.back();
  }
  auto help = Sdf(dir, {"pack", "--help"});
  EXPECT_EQ(help.status, 0);
  // Help that was asked for is a success and goes to stdout, unlike the usage errors above.
  EXPECT_THAT(help.out, HasSubstr("--list"));
}

// -C packs another directory as if started there: PATHs and listed paths are relative to it,
// the archives go into it, and the report names them as seen from where sdf was started.
TEST(PackCommandTest, BaseDirectoryOption) {
  TempDir dir;
  MakeGameTree(dir);
  TempDir elsewhere;
  auto result = Sdf(elsewhere, {"pack", "-C", dir.path().string(), "Game", "Maps", "Music"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string shown = (dir / "Game0.SDF").string();
  // Only the map is in the first archive, hence 15 bytes and the singular "1 file".
  EXPECT_THAT(result.out, HasSubstr(shown + ": 1 file, 15 bytes in, "));
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("MAPS/TOWN.MAP"));
  EXPECT_THAT(ArchivedFiles(dir / "Game1.SDF"), ElementsAre("MUSIC/THEME.MPD"));
  // Nothing may be left in the directory the program was started from, as the archives belong in
  // the base.
  EXPECT_TRUE(test_support::FileNames(elsewhere.path()).empty());

  // --output is a FILE the user names from here, as tar's -f is.
  auto one = Sdf(elsewhere, {"pack", "--base", dir.path().string(), "--output", "One.SDF",
                             "readme.txt"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_THAT(ArchivedFiles(elsewhere / "One.SDF"), ElementsAre("README.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "One.SDF"));
  std::filesystem::remove(elsewhere / "One.SDF");
  // Without PATHs the whole base is packed. By now it also holds Game0.SDF and Game1.SDF from the
  // first run, and neither they nor Old0.SDF may appear in All0.SDF.
  auto whole = Sdf(elsewhere, {"pack", "--base", dir.path().string(), "All"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_THAT(ArchivedFiles(dir / "All0.SDF"), ElementsAre("MAPS/TOWN.MAP", "README.TXT"));

  auto missing = Sdf(elsewhere, {"pack", "-C", "no-such-dir", "Game"});
  // A base directory that cannot be used is a failed run, not a usage error, since the arguments
  // themselves are well formed.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("sdf: no-such-dir: cannot use it as the base directory"));
}

TEST(PackCommandTest, ExcludeMatchesListEntriesCaseBlind) {
  struct Case {
    std::vector<std::string> excludes;
    std::vector<std::string> packed;  // both archives
  };
  const Case cases[] = {
      {{"*.TXT"}, {"MAPS/TOWN.MAP", "MAPS/OLD/TOWN.BAK", "MUSIC/THEME.MPD", "SOUND/EFFECTS.BNK"}},
      {{"maps"}, {"README.TXT", "MUSIC/THEME.MPD", "SOUND/EFFECTS.BNK"}},
      {{"old"}, {"MAPS/TOWN.MAP", "README.TXT", "MUSIC/THEME.MPD", "SOUND/EFFECTS.BNK"}},
      {{"Maps/*.bak", "s?und/[a-f]*"}, {"MAPS/TOWN.MAP", "README.TXT", "MUSIC/THEME.MPD"}},
      {{"Maps/Old/Town.bak"}, {"MAPS/TOWN.MAP", "README.TXT", "MUSIC/THEME.MPD",
                               "SOUND/EFFECTS.BNK"}},
      {{"*/Town.*"}, {"README.TXT", "MUSIC/THEME.MPD", "SOUND/EFFECTS.BNK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.excludes.front());
    // A new directory for each case, so that archives made under an earlier pattern cannot be read
    // by mistake.
    TempDir dir;
    MakeGameTree(dir);
    dir.Write("Maps/Old/Town.bak", "old map");
    std::vector<std::string> args = {"pack"};
    for (const std::string& pattern : c.excludes) {
      // The option is repeated for each pattern, and the patterns add up: a file is left out if
      // one of them matches.
      args.push_back("--exclude");
      args.push_back(pattern);
    }
    args.push_back("Game");
    auto result = Sdf(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> packed = ArchivedFiles(dir / "Game0.SDF");
    // The rows do not say which archive a file goes to, so both lists are joined and compared
    // without regard to order. An extra or doubled entry still fails.
    for (const std::string& entry : ArchivedFiles(dir / "Game1.SDF")) packed.push_back(entry);
    EXPECT_THAT(packed, UnorderedElementsAreArray(c.packed));
  }
  TempDir dir;
  dir.Write("only.txt", "x");
  auto none = Sdf(dir, {"pack", "--exclude", "*", "Game"});
  // The message differs from the one for an empty list, so the user can tell that the patterns
  // removed everything.
  EXPECT_EQ(none.err, "sdf: nothing to pack: --exclude left out every file listed\n");
}

TEST(PackCommandTest, FilesFromAFileOrStdinByLinesOrNulSeparated) {
  TempDir dir;
  MakeGameTree(dir);
#ifndef _WIN32
  dir.Write("line\nbreak.txt", "a name that only -0 can carry");
  // The length 21 counts the literal's own terminating NUL after the written one, so the list ends
  // in an empty name, which must be ignored. The newline inside the second name must not split it.
  auto nul = Sdf(dir, {"pack", "-0", "--files-from", "-", "A"},
                 std::string("Maps\0line\nbreak.txt\0", 21));
  ASSERT_EQ(nul.status, 0) << nul.err;
  EXPECT_THAT(ArchivedFiles(dir / "A0.SDF"), ElementsAre("LINE\nBREAK.TXT", "MAPS/TOWN.MAP"));
#endif
  dir.Write("list.txt", "readme.txt\nMusic\n");
  auto byFile = Sdf(dir, {"pack", "-T", "list.txt", "B"});
  ASSERT_EQ(byFile.status, 0) << byFile.err;
  // The list file lies in the packed directory too, but only the paths it names are taken.
  EXPECT_THAT(ArchivedFiles(dir / "B0.SDF"), ElementsAre("README.TXT"));
  EXPECT_THAT(ArchivedFiles(dir / "B1.SDF"), ElementsAre("MUSIC/THEME.MPD"));

  // find -print0 without -0: said so, instead of one long path that names nothing.
  auto forgotten = Sdf(dir, {"pack", "--files-from", "-", "C"}, std::string("Maps\0readme.txt\0", 16));
  EXPECT_EQ(forgotten.status, 1);
  EXPECT_THAT(forgotten.err, HasSubstr("sdf: -: the list holds NUL bytes, as find -print0 "
                                       "writes: add -0 (--null)"));
  EXPECT_FALSE(std::filesystem::exists(dir / "C0.SDF"));
}

TEST(PackCommandTest, QuietPrintsOnlyProblems) {
  TempDir dir;
  MakeGameTree(dir);
  auto quiet = Sdf(dir, {"pack", "-q", "Game"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("MAPS/TOWN.MAP", "README.TXT"));
  auto refused = Sdf(dir, {"pack", "--quiet", "Game", "no-such-file"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // Quiet silences the report but not the problems. The reason after the name is left unchecked.
  EXPECT_THAT(refused.err, StartsWith("sdf: no-such-file: "));
}

#ifndef _WIN32  // Windows names cannot hold control characters
// Names reach the report escaped, whatever they hold: none can drive the terminal or fake a
// line. One is refused for its backslash, two differ only in case.
TEST(PackCommandTest, NamesInTheReportAreEscaped) {
  TempDir dir;
  dir.Write("ok.txt", "ok");
  // The name holds an escape sequence, a newline followed by text that looks like a report line,
  // and a backslash.
  dir.Write("evil\x1b[2J\nfake.mp3 OK\\x.txt", "x");
  dir.Write("Case\x07.txt", "x");
  // Equal to the name above once both are in upper case, so only one of them can be an entry.
  dir.Write("CASE\x07.TXT", "x");
  auto result = Sdf(dir, {"pack", "--verbose", "Game"});
  EXPECT_EQ(result.status, 1);
  // Control bytes appear as \x1b and \x0a and the backslash is doubled, so an escaped byte cannot
  // be confused with a name that spells one out.
  EXPECT_THAT(result.err, HasSubstr("evil\\x1b[2J\\x0afake.mp3 OK\\\\x.txt: cannot be packed"));
  EXPECT_THAT(result.err, HasSubstr("Case\\x07.txt: not added: CASE\\x07.TXT is listed"));
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.err.find('\x07'), std::string::npos);
  for (std::size_t at = 0; at < result.err.size(); at = result.err.find('\n', at) + 1) {
    // A newline that got through unescaped would start a line without the "sdf: " prefix.
    EXPECT_EQ(result.err.compare(at, 5, "sdf: "), 0) << "a line of its own at " << at;
  }
  // Escaping concerns the report only: the entry keeps the raw control byte in the archive.
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("CASE\x07.TXT", "OK.TXT"));
}
#endif

#ifndef _WIN32  // no symbolic links for libstdc++ under wine
// An archive name that is a link: the file it points to gets the new archive, with its mode,
// and the link stays; a second name of that file (a hard link) keeps the old archive.
TEST(PackCommandTest, ALinkedArchiveReplacesTheFileItPointsTo) {
  TempDir dir;
  dir.Write("readme.txt", "read me");
  const std::filesystem::path kept = dir.Write("store/Game0.SDF", "older archive");
  std::filesystem::permissions(kept, std::filesystem::perms(0640));
  std::filesystem::create_hard_link(kept, dir / "store/copy.SDF");
  // The target is relative to the link's own directory, so it leads to the file in store.
  std::filesystem::create_symlink("store/Game0.SDF", dir / "Game0.SDF");
  auto result = Sdf(dir, {"pack", "--force", "Game", "readme.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Game0.SDF"));
  EXPECT_THAT(ArchivedFiles(kept), ElementsAre("README.TXT"));
  // The mode has to be carried over, because a newly created file would get the default one.
  EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0640));
  // Both hard links named the same file. Writing into it in place would have changed this copy as
  // well, so the old bytes here show that a new file took over the name.
  EXPECT_EQ(ReadBytes(dir / "store/copy.SDF"), Bytes("older archive"));
}
#endif

}  // namespace
}  // namespace sdf
