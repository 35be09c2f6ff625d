// The command line of `sdf` end to end: the mistakes that used to be taken for an archive
// name or answered with CLI11's bare words, `help`, the exit statuses and the help texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ArchivedFiles;
using test_support::FileNames;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test_support::RunProgram;
using test_support::TempDir;

// Each test runs the real `sdf` program in a temporary directory and checks its exit status,
// standard output and standard error. Sdf makes that directory the working directory, so relative
// names in the arguments refer to files the test put there. Two tests go through tables of
// mistakes and expect status 2 with nothing on standard output; the others expect 0 for a run that
// succeeds, and 1 where verify finds a difference. Where a test runs several commands, later ones
// may use the archive an earlier one wrote.
test_support::ProgramResult Sdf(const TempDir& dir, std::vector<std::string> args) {
  return RunProgram(SDF_BINARY, args, dir.path());
}

// A NAME that is really a PATH, an option, a pattern or an archive's file name is refused
// before anything is written, and the message shows what was meant.
TEST(CommandLineTest, ArchiveNamesThatWereMeantOtherwiseAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"pack", "dir/*.lua"}, "sdf: dir/*.lua: not an archive NAME: it holds a pattern "
                              "character"},
      {{"pack", "dir/*.lua"}, "as in: sdf pack Game 'dir/*.lua'"},
      {{"pack", "-0"}, "sdf: pack needs an archive NAME"},
      {{"pack", "--", "-0"}, "sdf: -0: not an archive NAME: it begins with '-'"},
      {{"pack", "Game0.SDF"}, "sdf: Game0.SDF: not an archive NAME: 0.SDF and 1.SDF are added "
                              "to the NAME; did you mean: sdf pack Game?"},
      {{"pack", "game1.sdf", "dir"}, "did you mean: sdf pack game?"},
      {{"pack", "Game.SDF"}, "did you mean: sdf pack Game?"},
      {{"pack", "dir/a.lua"}, "sdf: dir/a.lua: not an archive NAME: it is an existing file, a "
                              "PATH to pack; the NAME comes first, as in: sdf pack Game "
                              "dir/a.lua"},
      {{"pack", "dir/"}, "it is an existing directory"},
      {{"pack", "nowhere/Game"}, "nowhere is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // A new directory for each case, so nothing one run leaves can affect the next. The file
    // written into it makes the "dir/a.lua" and "dir/" rows meet a real file and a real directory,
    // while "nowhere" stays missing.
    TempDir dir;
    dir.Write("dir/a.lua", "print(1)");
    auto result = Sdf(dir, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.said));
    // Both levels are listed because a NAME such as dir/a.lua could leave its output inside dir,
    // which the upper listing would not show.
    EXPECT_THAT(FileNames(dir.path()), ElementsAre("dir"));
    EXPECT_THAT(FileNames(dir / "dir"), ElementsAre("a.lua"));
  }
}

// After "--" a PATH may begin with '-'; a NAME with a directory that exists writes there.
TEST(CommandLineTest, DoubleDashEndsTheOptionsAndANameMayHoldADirectory) {
  TempDir dir;
  dir.Write("-dash.txt", "a file whose name looks like an option");
  // The directory has to be there first: a NAME under a missing one is refused, as the
  // nowhere/Game row above shows.
  std::filesystem::create_directory(dir / "out");
  auto result = Sdf(dir, {"pack", "out/Game", "--", "-dash.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(ArchivedFiles(dir / "out/Game0.SDF"), ElementsAre("-DASH.TXT"));
}

TEST(CommandLineTest, NoPathPacksTheWholeBaseDirectoryAndSaysSo) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  auto result = Sdf(dir, {"pack", "Game"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("no PATH given: packing the whole base directory "));
  // The 4 bytes are the "aaaa" of a.txt, so the count also shows that nothing else in the base
  // directory was taken as input.
  EXPECT_THAT(result.out, HasSubstr("Game0.SDF: 1 file, 4 bytes in, "));
  auto named = Sdf(dir, {"pack", "Named", "a.txt"});
  EXPECT_THAT(named.out, Not(HasSubstr("no PATH given")));
}

// The rows with only "sdf: " pin the status and the prefix but leave the rest of the wording free.
TEST(CommandLineTest, CommandMistakesNameTheUsualOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"lst"}, "sdf: unknown command 'lst' (did you mean list?)\n"},
      {{"extrct", "A.SDF"}, "sdf: unknown command 'extrct' (did you mean extract?)\n"},
      {{"frobnicate"}, "sdf: unknown command 'frobnicate' (the commands are pack, list, "
                       "verify, extract)\n"},
      {{"A.SDF", "list"}, "sdf: A.SDF: the command comes first, as in: sdf list A.SDF\n"},
      {{"A.SDF"}, "sdf: A.SDF: a command comes first, as in: sdf list A.SDF"},
      {{}, "sdf: a command is needed"},
      {{"help", "lst"}, "sdf: no help on 'lst' (did you mean list?)"},
      {{"list"}, "sdf: ARCHIVE is required\nUsage: sdf list [OPTIONS] ARCHIVE [PATTERN...]\n"},
      {{"verify", "A.SDF", "B.SDF"}, "sdf: The following argument was not expected: B.SDF\n"},
      {{"pack", "X", "--jobs", "many"}, "sdf: "},
      {{"--bogus"}, "sdf: "},
  };
  // One empty directory serves every row: A.SDF never exists in it, so these answers come from the
  // arguments alone.
  TempDir dir;
  for (const Case& c : cases) {
    // One row has no arguments, and args[0] on an empty vector is undefined behaviour.
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    auto result = Sdf(dir, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("sdf: "));
    EXPECT_THAT(result.err, HasSubstr(c.said));
  }
}

// The forms of help are compared with each other, not with a fixed text, so the wording can change
// without a change here.
TEST(CommandLineTest, HelpAndVersionInEveryForm) {
  TempDir dir;
  const auto top = Sdf(dir, {"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(Sdf(dir, {"help"}).out, top.out);
  EXPECT_EQ(Sdf(dir, {"help", "pack"}).out, Sdf(dir, {"pack", "--help"}).out);
  // The comparison above would also hold for two empty outputs; this makes sure there is real help
  // for pack.
  EXPECT_THAT(Sdf(dir, {"help", "pack"}).out, HasSubstr("--exclude GLOB"));
  for (const char* flag : {"-V", "--version"}) {
    const auto version = Sdf(dir, {flag});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, StartsWith("sdf "));
  }
}

// Every help reads in an 80-column terminal and ends with the exit statuses.
TEST(CommandLineTest, HelpTextsFitEightyColumnsAndGiveTheExitStatuses) {
  TempDir dir;
  for (const char* command : {"", "pack", "list", "verify", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args;
    // The empty string stands for the top-level help and must not be passed on as an empty
    // argument.
    if (*command) args.push_back(command);
    args.push_back("--help");
    const auto help = Sdf(dir, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0 when everything was done, 1 when something"));
    std::istringstream lines(help.out);
    // getline drops the newline, so a line of 79 bytes passes and one of 80 fails.
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
  }
}

// -q leaves only problems on every command; extract -v names each file written.
TEST(CommandLineTest, QuietAndVerboseOnListVerifyAndExtract) {
  TempDir dir;
  dir.Write("Maps/Town.map", "####");
  dir.Write("readme.txt", "read me");
  ASSERT_EQ(Sdf(dir, {"pack", "-q", "Game"}).status, 0);
  const auto list = Sdf(dir, {"list", "-q", "Game0.SDF"});
  EXPECT_EQ(list.status, 0);
  // The whole output is compared, so an extra summary line would fail. The 4 and 7 are the lengths
  // of "####" and "read me"; the directory's line has no numbers.
  EXPECT_EQ(list.out,
            "                  MAPS/\n    16         4    TOWN.MAP\n    19         7  README.TXT\n");
  const auto verify = Sdf(dir, {"verify", "--quiet", "Game0.SDF"});
  EXPECT_EQ(verify.status, 0);
  // Joining the two streams checks in one step that both are empty.
  EXPECT_EQ(verify.out + verify.err, "");
  const auto extract = Sdf(dir, {"extract", "-q", "Game0.SDF", "-C", "quiet"});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(extract.out + extract.err, "");
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("MAPS/TOWN.MAP", "README.TXT"));
  // Silence alone would not prove that anything was extracted. The target directory was not made
  // beforehand, so the run created it too.
  EXPECT_TRUE(std::filesystem::exists(dir / "quiet/MAPS/TOWN.MAP"));
  const auto verbose = Sdf(dir, {"extract", "-v", "Game0.SDF", "-C", "verbose"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_THAT(verbose.out, StartsWith("MAPS/TOWN.MAP\nREADME.TXT\nGame0.SDF: 2 files and 1 "
                                      "directory extracted into verbose\n"));
  // A problem is still said under -q, and fails the run.
  dir.Write("readme.txt", "changed");
  // "changed" has 7 bytes, just like "read me", so the sizes agree and only the content can give
  // the difference away. Keep the lengths equal if either text is edited.
  const auto differs = Sdf(dir, {"verify", "-q", "Game0.SDF", "--against", "."});
  EXPECT_EQ(differs.status, 1);
  EXPECT_THAT(differs.err, StartsWith("sdf: Game0.SDF: README.TXT: different "));
}

}  // namespace
}  // namespace sdf
