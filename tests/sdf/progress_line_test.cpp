// The progress line and the patterns of `sdf`: their formatting and matching as functions, and
// the line as a terminal of 40 columns receives it from the real program.
#include "tools/sdf/progress_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path_text.h"
#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_pattern.h"
#include "tools/sdf/entry_selection.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace sdf {
namespace {

using ::testing::HasSubstr;
using test_support::TempDir;

std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(ProgressLineTest, TruncateMiddleKeepsBothEnds) {
  EXPECT_EQ(cli::TruncateMiddle("short", 10), "short");
  EXPECT_EQ(cli::TruncateMiddle("Maps/Deep/Town0.SDF", 11), "Maps....SDF");
  EXPECT_EQ(cli::TruncateMiddle("Maps/Deep/Town0.SDF", 12), "Maps/....SDF");
  EXPECT_EQ(cli::TruncateMiddle("abcdef", 3), "abc");
  // UTF-8 is cut between characters, never inside one.
  EXPECT_EQ(cli::TruncateMiddle("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc", 5),
            "\xc3\xa4...\xc3\xbc");
}

TEST(ProgressLineTest, TheLineFitsEveryWidth) {
  const WriteProgress progress{120, 7805, 34'000'000, 309'000'000};
  const std::string label = "a/rather/long/directory/name/for/the/archive/Game0.SDF";
  EXPECT_EQ(cli::FormatProgressLine("Game0.SDF", progress, 80),
            "Game0.SDF: 120/7805 files, 34/309 MB, 11%");
  for (std::size_t columns : {20u, 40u, 41u, 60u, 80u, 200u}) {
    SCOPED_TRACE(columns);
    const std::string line = cli::FormatProgressLine(label, progress, columns);
    EXPECT_LE(Characters(line), columns - 1);
    if (columns >= 60) {
      EXPECT_THAT(line, HasSubstr("120/7805 files, 34/309 MB, 11%"));
    }
    if (columns < 80) {
      EXPECT_THAT(line, HasSubstr("..."));
    }
  }
  EXPECT_EQ(cli::FormatProgressLine("X", {0, 0, 0, 0}, 80), "X: 0/0 files, 0.0/0.0 MB, 100%");
  // A name cannot drive the terminal.
  EXPECT_EQ(cli::FormatProgressLine("a\x1b[2Jb", {1, 1, 5, 5}, 80),
            "a\\x1b[2Jb: 1/1 file, 0.0/0.0 MB, 100%");
}

// A console that prints escape sequences as text gets the line redrawn with carriage returns
// and spaces only: each redraw covers all of the line before it, the erase leaves blanks.
TEST(ProgressLineTest, WithoutEscapesTheLineIsRedrawnWithSpaces) {
  EXPECT_EQ(cli::RedrawLineText("x: 1/2 files", 0, true), "\r\033[Kx: 1/2 files");
  EXPECT_EQ(cli::EraseLineText(12, true), "\r\033[K");

  const std::string longer = "Game0.SDF: 120/7805 files, 34/309 MB, 11%";
  const std::string shorter = "G\xc3\xa4me.SDF: 9/9 files, 3.4/3.4 MB, 100%";
  const std::string redrawn = cli::RedrawLineText(shorter, Characters(longer), false);
  EXPECT_EQ(redrawn.find('\033'), std::string::npos);
  EXPECT_EQ(redrawn, "\r" + shorter + std::string(Characters(longer) - Characters(shorter), ' '));
  EXPECT_EQ(cli::RedrawLineText(longer, Characters(shorter), false), "\r" + longer);
  EXPECT_EQ(cli::EraseLineText(5, false), "\r     \r");
}

// A report names a path with one separator throughout, also where an entry's name (always with
// '/') was joined to a directory given on the command line.
TEST(ShownPathTest, OneSeparatorThroughout) {
#ifdef _WIN32
  EXPECT_EQ(cli::ShownPath(PathFromUtf8("C:\\Bad\\out") / PathFromUtf8("D/A:B.TXT")),
            "C:\\Bad\\out\\D\\A:B.TXT");
  EXPECT_EQ(cli::ShownPath(std::string("out/\xc3\x9c"
                                       "ber")),
            "out\\\xc3\x9c"
            "ber");
#else
  EXPECT_EQ(cli::ShownPath(PathFromUtf8("out") / PathFromUtf8("D/a\\b")), "out/D/a\\\\b");
  EXPECT_EQ(cli::ShownPath(std::string("out/\xc3\x9c"
                                       "ber")),
            "out/\xc3\x9c"
            "ber");
#endif
  EXPECT_EQ(cli::ShownPath(std::string("bad\x1b[2J")), "bad\\x1b[2J");
}

TEST(EntryPatternTest, GlobMatchesCaseBlindAcrossSeparators) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.lua", "dir/x.LUA", true},       {"MAPS/*", "maps/town.map", true},
      {"maps/?own.map", "MAPS/TOWN.MAP", true}, {"[st]*", "Town", true},
      {"[!st]*", "Town", false},          {"[a-c]x", "Bx", true},
      {"a[", "a[", true},                 {"*", "", true},
      {"?", "", false},                   {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},           {"maps\\town.map", "MAPS/TOWN.MAP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::GlobMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
  // A hostile pattern costs the product of the lengths, not an exponent of the stars.
  const std::string stars = std::string(60, '*') + "b";
  EXPECT_FALSE(cli::GlobMatches(stars, std::string(20000, 'a')));
}

TEST(EntryPatternTest, SelectsADirectoryWithItsContentsAndExcludesAnyComponent) {
  EXPECT_TRUE(cli::PatternSelects("MAPS", "MAPS/TOWN.MAP"));
  EXPECT_TRUE(cli::PatternSelects("maps/", "MAPS/SUB/TOWN.MAP"));
  EXPECT_FALSE(cli::PatternSelects("MAP", "MAPS/TOWN.MAP"));
  EXPECT_FALSE(cli::PatternSelects("TOWN.MAP", "MAPS/TOWN.MAP"));
  EXPECT_TRUE(cli::PatternExcludes("TOWN.MAP", "MAPS/TOWN.MAP"));
  EXPECT_TRUE(cli::PatternExcludes("cvs", "src/CVS/Entries"));
  EXPECT_FALSE(cli::PatternExcludes("SUB/TOWN.MAP", "MAPS/SUB/TOWN.MAP"));
}

// The entries selected by patterns, and the directories that lead to them.
TEST(EntryPatternTest, SelectionTakesTheWayToEachSelectedEntry) {
  const struct {
    const char* path;
    std::uint32_t depth;
  } tree[] = {{"MAPS", 0},       {"MAPS/OLD", 1},        {"MAPS/OLD/A.MAP", 2},
              {"MAPS/B.MAP", 1}, {"SOUND", 0},           {"SOUND/X.BNK", 1},
              {"README.TXT", 0}};
  cli::EntrySelection selection({"maps/old/*.map", "README.TXT", "NOTHING*"});
  for (const auto& entry : tree) selection.Visit(entry.path, entry.depth);
  std::vector<std::string> selected, wanted;
  for (std::size_t i = 0; i < std::size(tree); ++i) {
    if (selection.Selected(i)) selected.push_back(tree[i].path);
    if (selection.Wanted(i)) wanted.push_back(tree[i].path);
  }
  EXPECT_THAT(selected, ::testing::ElementsAre("MAPS/OLD/A.MAP", "README.TXT"));
  EXPECT_THAT(wanted, ::testing::ElementsAre("MAPS", "MAPS/OLD", "MAPS/OLD/A.MAP", "README.TXT"));
  EXPECT_THAT(selection.Unmatched(), ::testing::ElementsAre("NOTHING*"));

  cli::EntrySelection everything({});
  everything.Visit("MAPS", 0);
  EXPECT_TRUE(everything.Selected(0));
  EXPECT_TRUE(everything.Unmatched().empty());
}

#ifndef _WIN32
// Runs the program with stderr on a pseudo-terminal of `columns` columns and returns what the
// terminal received. The progress line shows at once (SDF_PROGRESS_DELAY_MS), not after the
// half second that keeps short runs quiet.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& dir,
                          unsigned short columns, int& status) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slaveName = ::ptsname(master);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &size);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(slave, 2);
    ::close(master);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("SDF_PROGRESS_DELAY_MS", "0", 1);
    std::vector<std::string> copies = args;
    std::string name = SDF_BINARY;
    std::vector<char*> argv{name.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  std::string received;
  char buffer[4096];
  ssize_t got;
  // Read until the last holder of the terminal's other side has gone (EIO).
  while ((got = ::read(master, buffer, sizeof buffer)) > 0) received.append(buffer, std::size_t(got));
  int waited = 0;
  ::waitpid(pid, &waited, 0);
  status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  ::close(master);
  return received;
}

// Every piece the terminal shows between carriage returns and line ends, the erase sequence
// taken out.
std::vector<std::string> ShownPieces(std::string text) {
  for (std::size_t at; (at = text.find("\x1b[K")) != std::string::npos;) text.erase(at, 3);
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

TEST(ProgressLineTest, PackDrawsALineThatFitsFortyColumnsAndErasesIt) {
  TempDir dir;
  const std::string deep = "a_directory_with_a_name_far_too_long_for_forty_columns";
  for (int i = 0; i < 30; ++i) dir.Write(deep + "/file" + std::to_string(i) + ".txt", "text");
  int status = -1;
  const std::string shown = RunOnTerminal({"pack", "-C", deep, "Game"}, dir.path(), 40, status);
  ASSERT_EQ(status, 0) << shown;
  const std::vector<std::string> pieces = ShownPieces(shown);
  ASSERT_FALSE(pieces.empty()) << "no progress line was drawn";
  for (const std::string& piece : pieces) {
    EXPECT_LE(Characters(piece), 39u) << piece;
    EXPECT_THAT(piece, HasSubstr("..."));
  }
  EXPECT_THAT(pieces.back(), HasSubstr("30/30 files"));
  // The line is erased at the end, so the report that follows starts on a clean line.
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;

  // Quiet and off a terminal, nothing but the report.
  const std::string quiet = RunOnTerminal({"pack", "-q", "-C", deep, "Game"}, dir.path(), 40, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, "");
  auto piped = test_support::RunProgram(SDF_BINARY, {"pack", "-C", deep, "Game"}, dir.path());
  EXPECT_EQ(piped.err, "");
}

// verify and extract show the same line, counting entries; a problem found midway gets a
// line of its own, the progress line erased before it.
TEST(ProgressLineTest, VerifyAndExtractDrawTheLineAndProblemsKeepTheirOwnLines) {
  TempDir dir;
  const std::string deep = "a_directory_with_a_name_far_too_long_for_forty_columns";
  for (int i = 0; i < 30; ++i) dir.Write(deep + "/file" + std::to_string(i) + ".txt", "text");
  ASSERT_EQ(test_support::RunProgram(SDF_BINARY, {"pack", "-C", deep, "Game"}, dir.path()).status,
            0);
  const std::string archive = deep + "/Game0.SDF";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", archive},
        std::vector<std::string>{"extract", archive, "-C", "out"}}) {
    SCOPED_TRACE(args.front());
    int status = -1;
    const std::string shown = RunOnTerminal(args, dir.path(), 40, status);
    ASSERT_EQ(status, 0) << shown;
    const std::vector<std::string> pieces = ShownPieces(shown);
    ASSERT_FALSE(pieces.empty()) << "no progress line was drawn";
    for (const std::string& piece : pieces) EXPECT_LE(Characters(piece), 39u) << piece;
    EXPECT_THAT(pieces.back(), HasSubstr("30/30 entries"));
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
  }

  dir.Write(deep + "/file7.txt", "TEXT");
  int status = -1;
  const std::string shown =
      RunOnTerminal({"verify", archive, "--against", deep}, dir.path(), 40, status);
  EXPECT_EQ(status, 1);
  bool problemShown = false;
  for (const std::string& piece : ShownPieces(shown)) {
    const std::size_t at = piece.find("sdf: ");
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, 0u) << "an error line drawn behind the progress line: " << piece;
    problemShown = problemShown || piece.find("FILE7.TXT: different content") != std::string::npos;
  }
  EXPECT_TRUE(problemShown) << shown;
}
#endif

}  // namespace
}  // namespace sdf
