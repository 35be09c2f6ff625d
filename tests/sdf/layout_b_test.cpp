// `sdf list --layout-b` and `sdf extract --layout-b` end to end: the real binary on archive
// files made by the test writer of the mounted-style layout, some of them damaged or holding
// hostile names, read with their own settings and with wrong ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "layout_b_writer.h"
#include "platform/native_path.h"
#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::DirNode;
using test_support::FileNode;
using test_support::LayoutBImage;
using test_support::LayoutBNode;
using test_support::NoSuchFileText;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::Snapshot;
using test_support::TempDir;
using test_support::WriteLayoutB;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Args = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // relative path -> content, "/" for a directory

constexpr SdfMountSettings kShort{0x12345678, 0x5A, false};
constexpr SdfMountSettings kExtended{0x12345678, 0x5A, true};

// What every error about an unreadable tree ends with.
const std::string kSettingsHint =
    " (the image is damaged, or the keys or --extended are not its own)\n";

test_support::ProgramResult Sdf(const TempDir& dir, const Args& args) {
  return RunProgram(SDF_BINARY, args, dir.path());
}

void WriteFile(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// `command ARCHIVE` followed by the options that read it with `settings`.
Args LayoutB(const std::string& command, const std::string& archive,
             const SdfMountSettings& settings, const Args& more = {}) {
  Args args = {command,
               archive,
               "--layout-b",
               "--word-key",
               Hex(settings.wordKey),
               "--byte-key",
               Hex(settings.byteKey)};
  if (settings.extendedLayout) args.push_back("--extended");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every byte value three times over, so the data cross several offsets with the same low byte.
std::string AllByteValues() {
  std::string data;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  }
  return data;
}

const std::vector<LayoutBNode> kGameTree = {
    FileNode("README.TXT", "read me"),
    DirNode("MAPS", {FileNode("TOWN.MAP", "####\n#..#\n####\n\n"),
                     DirNode("OLD", {FileNode("CAVE.MAP", "cave")}), DirNode("EMPTY", {})}),
    FileNode("EMPTY.DAT", ""),
    DirNode("MUSIC", {FileNode("THEME.MPD", AllByteValues())}),
};

TEST(LayoutBListTest, ShowsTheWholeTreeUnderAHeaderWithTheSettings) {
  struct Case {
    SdfMountSettings settings;
    std::string header;
  };
  const std::vector<Case> cases = {
      {kShort,
       "game.sdf: layout B (word key 0x12345678, byte key 0x5A, not extended), 5 files, 4 "
       "directories, 990 bytes\n"},
      {kExtended,
       "game.sdf: layout B (word key 0x12345678, byte key 0x5A, extended), 5 files, 4 "
       "directories, 998 bytes\n"},
  };
  const std::string rows =
      "stored  original  name\n"
      "     7         7  README.TXT\n"
      "                  MAPS/\n"
      "    16        16    TOWN.MAP\n"
      "                    OLD/\n"
      "     4         4      CAVE.MAP\n"
      "                    EMPTY/\n"
      "     0         0  EMPTY.DAT\n"
      "                  MUSIC/\n"
      "   768       768    THEME.MPD\n";
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "game.sdf", WriteLayoutB(kGameTree, c.settings).bytes);
    auto result = Sdf(dir, LayoutB("list", "game.sdf", c.settings));
    EXPECT_EQ(result.status, 0) << c.header << result.err;
    EXPECT_EQ(result.out, c.header + rows);
    EXPECT_EQ(result.err, "");
  }
}

TEST(LayoutBListTest, KeysAreReadInDecimalOrHexWithinTheirRange) {
  struct Case {
    SdfMountSettings settings;  // what the archive was written with
    std::string wordKey, byteKey;
    std::string settingsShown;
  };
  const std::vector<Case> cases = {
      {{0x12345678, 0x5A, false}, "305419896", "90", "word key 0x12345678, byte key 0x5A"},
      {{0x12345678, 0x5A, false}, "0X12345678", "0x5a", "word key 0x12345678, byte key 0x5A"},
      {{0xFFFFFFFF, 0xFF, false}, "4294967295", "0xFF", "word key 0xFFFFFFFF, byte key 0xFF"},
      {{0, 0, false}, "0", "0x0", "word key 0x00000000, byte key 0x00"},
      // A leading zero is decimal: 010 is ten, not eight.
      {{10, 8, false}, "010", "08", "word key 0x0000000A, byte key 0x08"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "k.sdf", WriteLayoutB({FileNode("A.TXT", "abc")}, c.settings).bytes);
    auto result =
        Sdf(dir, {"list", "k.sdf", "--layout-b", "--word-key", c.wordKey, "--byte-key", c.byteKey});
    EXPECT_EQ(result.status, 0) << c.wordKey << " " << result.err;
    EXPECT_THAT(result.out, HasSubstr("k.sdf: layout B (" + c.settingsShown + ", not extended)"))
        << c.wordKey;
    EXPECT_THAT(result.out, HasSubstr("     3         3  A.TXT\n")) << c.wordKey;
  }
}

TEST(LayoutBExtractTest, GivesBackTheTreeByteForByte) {
  const Tree expected = {
      {"README.TXT", "read me"},
      {"MAPS", "/"},
      {"MAPS/TOWN.MAP", "####\n#..#\n####\n\n"},
      {"MAPS/OLD", "/"},
      {"MAPS/OLD/CAVE.MAP", "cave"},
      {"MAPS/EMPTY", "/"},
      {"EMPTY.DAT", ""},
      {"MUSIC", "/"},
      {"MUSIC/THEME.MPD", AllByteValues()},
  };
  for (const SdfMountSettings& settings : {kShort, kExtended, SdfMountSettings{7, 0xC3, true}}) {
    TempDir dir;
    WriteFile(dir / "game.sdf", WriteLayoutB(kGameTree, settings).bytes);
    dir.Write("out/deeper/README.TXT", "an older file is replaced");
    auto result =
        Sdf(dir, LayoutB("extract", "game.sdf", settings, {"-C", "out/deeper", "--overwrite"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "game.sdf: 5 files and 4 directories extracted into " +
                              fs::path("out/deeper").make_preferred().string() + "\n");
    EXPECT_EQ(Snapshot(dir / "out/deeper"), expected) << settings.extendedLayout;
  }
}

// How a name holding '\' is shown: escaped where it is no separator, as it is on Windows.
#ifdef _WIN32
constexpr const char* kBackslashNameShown = "..\\EVIL.TXT";
#else
constexpr const char* kBackslashNameShown = "..\\\\EVIL.TXT";
#endif

TEST(LayoutBExtractTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  struct Case {
    LayoutBNode hostile;  // beside OK.TXT, which must still come out
    std::string shown;    // the refused entry as the messages show it
    std::string reason;
    std::size_t files = 2;  // counted in the summary, those inside a refused directory too
    Tree extracted = {{"OK.TXT", "fine"}};
  };
  const std::string leaves = "name \"..\" leaves its directory";
  const std::vector<Case> cases = {
      {FileNode("..", "evil"), "..", leaves},
      {DirNode("..", {FileNode("EVIL.TXT", "evil")}), "..", leaves},
      {DirNode(".", {FileNode("EVIL.TXT", "evil")}), ".", "name \".\" leaves its directory"},
      {FileNode("", "evil"), "", "empty name"},
      {FileNode("../EVIL.TXT", "evil"), "../EVIL.TXT", "name contains a path separator"},
      {FileNode("..\\EVIL.TXT", "evil"), kBackslashNameShown, "name contains a path separator"},
      {FileNode("/EVIL.TXT", "evil"), "/EVIL.TXT", "name contains a path separator"},
      {FileNode(std::string("EVIL\0.TXT", 9), "evil"), "EVIL\\x00.TXT", "name contains a NUL byte"},
      {DirNode("SUB", {FileNode("../../EVIL.TXT", "evil")}),
       "SUB/../../EVIL.TXT",
       "name contains a path separator",
       2,
       {{"OK.TXT", "fine"}, {"SUB", "/"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "evil.sdf",
              WriteLayoutB({c.hostile, FileNode("OK.TXT", "fine")}, kShort).bytes);
    // Deep enough that "../.." from the target still lands inside the test's directory.
    fs::create_directories(dir / "a/b/out");
    const Tree before = Snapshot(dir.path());

    auto result = Sdf(dir, LayoutB("extract", "evil.sdf", kShort, {"-C", "a/b/out"}));
    EXPECT_EQ(result.status, 1) << c.shown;
    EXPECT_EQ(result.err, "sdf: evil.sdf: " + c.shown + ": " + c.reason + ", refused\n");
    EXPECT_EQ(result.out, "evil.sdf: FAILED, 1 of " + std::to_string(c.files) +
                              " files extracted into " +
                              fs::path("a/b/out").make_preferred().string() + ", 1 problem\n");
    EXPECT_EQ(Snapshot(dir / "a/b/out"), c.extracted) << c.shown;
    Tree after = Snapshot(dir.path());
    std::erase_if(after, [](const auto& item) { return item.first.starts_with("a/b/out/"); });
    EXPECT_EQ(after, before) << c.shown;  // nothing written anywhere else
  }
}

#ifndef _WIN32  // wine's C++ runtime cannot make symbolic links
TEST(LayoutBExtractTest, SymbolicLinksInsideTheDirectoryAreNotFollowed) {
  TempDir dir;
  WriteFile(dir / "game.sdf", WriteLayoutB(kGameTree, kShort).bytes);
  dir.Write("elsewhere/keep.txt", "keep");
  fs::create_directory(dir / "out");
  fs::create_symlink("../elsewhere", dir / "out/MAPS");
  fs::create_symlink("../elsewhere/keep.txt", dir / "out/README.TXT");
  const Tree before = Snapshot(dir / "elsewhere");

  auto result = Sdf(dir, LayoutB("extract", "game.sdf", kShort, {"-C", "out"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "sdf: game.sdf: README.TXT: out/README.TXT is a symbolic link, not followed\n"
            "sdf: game.sdf: MAPS: out/MAPS is a symbolic link, not followed\n");
  EXPECT_EQ(result.out, "game.sdf: FAILED, 2 of 5 files extracted into out, 2 problems\n");
  EXPECT_EQ(Snapshot(dir / "elsewhere"), before);
  const Tree expected = {
      {"README.TXT", "->../elsewhere/keep.txt"},
      {"MAPS", "->../elsewhere"},
      {"EMPTY.DAT", ""},
      {"MUSIC", "/"},
      {"MUSIC/THEME.MPD", AllByteValues()},
  };
  EXPECT_EQ(Snapshot(dir / "out"), expected);
}
#endif

// A damaged image: both commands give what could be read, then one line naming the archive,
// what stopped the walk and where, and fail.
TEST(LayoutBArchiveTest, DamagedImageGivesWhatWasReadAndAnErrorWithTheOffset) {
  const std::vector<LayoutBNode> tree = {
      FileNode("A.TXT", "alpha"),
      DirNode("DIR", {FileNode("B.TXT", "bravo")}),
      FileNode("C.TXT", "charlie"),
  };
  struct Case {
    const char* what;
    std::function<void(LayoutBImage&)> damage;
    std::string problem;  // %08X stands for the offset named
    std::function<std::uint32_t(const LayoutBImage&)> offset;
    std::string rows;  // what list still shows
    Tree extracted;    // what extract still writes
  };
  const std::vector<Case> cases = {
      {"truncated inside the last file's data",
       [](LayoutBImage& image) { image.bytes.resize(image.placements.at("C.TXT").dataOffset + 3); },
       "file data run past the end of the image at offset 0x%08X",
       [](const LayoutBImage& image) { return image.placements.at("C.TXT").dataOffset; },
       "     5         5  A.TXT\n"
       "                  DIR/\n"
       "     5         5    B.TXT\n",
       {{"A.TXT", "alpha"}, {"DIR", "/"}, {"DIR/B.TXT", "bravo"}}},
      {"truncated inside a subdirectory's table",
       [](LayoutBImage& image) { image.bytes.resize(image.placements.at("DIR").tableOffset + 2); },
       "a directory table runs past the end of the image at offset 0x%08X",
       [](const LayoutBImage& image) { return image.placements.at("DIR").tableOffset; },
       "     5         5  A.TXT\n",
       {{"A.TXT", "alpha"}}},
      {"a subdirectory that leads back to the root",
       [](LayoutBImage& image) { image.PatchGroup("DIR", 3, image.rootTableOffset, 1); },
       "a directory table is reached twice or overlaps others at offset 0x%08X",
       [](const LayoutBImage& image) { return image.rootTableOffset; },
       "     5         5  A.TXT\n",
       {{"A.TXT", "alpha"}}},
  };
  for (const Case& c : cases) {
    LayoutBImage image = WriteLayoutB(tree, kShort);
    c.damage(image);
    char problem[128];
    std::snprintf(problem, sizeof problem, c.problem.c_str(),
                  static_cast<unsigned>(c.offset(image)));
    const std::string error = "sdf: bad.sdf: " + std::string(problem) + kSettingsHint;
    TempDir dir;
    WriteFile(dir / "bad.sdf", image.bytes);
    std::size_t files = 0, directories = 0;
    for (const auto& [path, content] : c.extracted) ++(content == "/" ? directories : files);

    auto list = Sdf(dir, LayoutB("list", "bad.sdf", kShort));
    EXPECT_EQ(list.status, 1) << c.what;
    EXPECT_EQ(list.err, error) << c.what;
    EXPECT_EQ(list.out, "bad.sdf: layout B (word key 0x12345678, byte key 0x5A, not extended), " +
                            std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                            std::to_string(directories) +
                            (directories == 1 ? " directory, " : " directories, ") +
                            std::to_string(image.bytes.size()) +
                            " bytes\n"
                            "stored  original  name\n" +
                            c.rows)
        << c.what;

    auto extract = Sdf(dir, LayoutB("extract", "bad.sdf", kShort, {"-C", "out"}));
    EXPECT_EQ(extract.status, 1) << c.what;
    EXPECT_EQ(extract.err, error) << c.what;
    EXPECT_EQ(extract.out, "bad.sdf: FAILED, " + std::to_string(files) + " of " +
                               std::to_string(files) + " files extracted into out, 1 problem\n")
        << c.what;
    EXPECT_EQ(Snapshot(dir / "out"), c.extracted) << c.what;
  }
}

// When not even the root can be read there is nothing to show: one error line, nothing on
// stdout, and extract creates nothing. Wrong settings usually end here, since they turn the
// root count into noise; they must never come out as files of garbage.
TEST(LayoutBArchiveTest, UnreadableRootOrWrongSettingsAreOneErrorLineAndWriteNothing) {
  struct Case {
    const char* what;
    SdfMountSettings written;
    SdfMountSettings read;
    std::optional<std::size_t> keepBytes;  // the image cut to this length
    std::string problem;                   // empty: any unreadable tree
  };
  const std::vector<Case> cases = {
      {"shorter than its header", kShort, kShort, 6, "the image is shorter than its header"},
      {"empty file", kExtended, kExtended, 0, "the image is shorter than its header"},
      {"wrong word key", kShort, {0x12345679, 0x5A, false}, std::nullopt, ""},
      {"wrong word key, extended", kExtended, {0x87654321, 0x5A, true}, std::nullopt, ""},
      {"wrong byte key, extended", kExtended, {0x12345678, 0x5B, true}, std::nullopt, ""},
      {"extended archive read as short", kExtended, kShort, std::nullopt, ""},
      {"short archive read as extended", kShort, kExtended, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    LayoutBImage image = WriteLayoutB(kGameTree, c.written);
    if (c.keepBytes) image.bytes.resize(*c.keepBytes);
    TempDir dir;
    WriteFile(dir / "bad.sdf", image.bytes);
    for (const Args& args :
         {LayoutB("list", "bad.sdf", c.read), LayoutB("verify", "bad.sdf", c.read),
          LayoutB("extract", "bad.sdf", c.read, {"-C", "out"})}) {
      const std::string& command = args.front();
      auto result = Sdf(dir, args);
      EXPECT_EQ(result.status, 1) << c.what << " " << command;
      EXPECT_EQ(result.out, "") << c.what << " " << command;
      if (c.problem.empty()) {
        EXPECT_THAT(result.err, StartsWith("sdf: bad.sdf: ")) << c.what << " " << command;
        EXPECT_THAT(result.err, EndsWith(kSettingsHint)) << c.what << " " << command;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      } else {
        EXPECT_EQ(result.err, "sdf: bad.sdf: " + c.problem + kSettingsHint) << c.what;
      }
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
  }
}

TEST(LayoutBArchiveTest, MissingArchiveIsOneLineNamingIt) {
  TempDir dir;
  for (const char* command : {"list", "verify", "extract"}) {
    auto result = Sdf(dir, LayoutB(command, "none.sdf", kShort));
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err, "sdf: none.sdf: cannot open (" + NoSuchFileText() + ")\n") << command;
    EXPECT_EQ(result.out, "") << command;
  }
}

TEST(LayoutBArchiveTest, SettingsMistakesAreUsageErrors) {
  struct Case {
    Args options;
    std::string message;
  };
  const std::string notWord =
      "is not a 32-bit key (decimal 0 to 4294967295, or hex 0x0 to "
      "0xFFFFFFFF)";
  const std::string notByte = "is not an 8-bit key (decimal 0 to 255, or hex 0x0 to 0xFF)";
  const std::vector<Case> cases = {
      {{"--word-key", "1"}, "--word-key requires --layout-b"},
      {{"--byte-key", "1"}, "--byte-key requires --layout-b"},
      {{"--extended"}, "--extended requires --layout-b"},
      {{"--word-key", "1", "--byte-key", "2", "--extended"}, "requires --layout-b"},
      {{"--layout-b"}, "--layout-b requires --"},
      {{"--layout-b", "--word-key", "1"}, "--layout-b requires --byte-key"},
      {{"--layout-b", "--byte-key", "1", "--extended"}, "--layout-b requires --word-key"},
      {{"--layout-b", "--word-key", "0x100000000", "--byte-key", "1"},
       "--word-key: \"0x100000000\" " + notWord},
      {{"--layout-b", "--word-key", "4294967296", "--byte-key", "1"},
       "--word-key: \"4294967296\" " + notWord},
      {{"--layout-b", "--word-key", "-1", "--byte-key", "1"}, "--word-key: \"-1\" " + notWord},
      {{"--layout-b", "--word-key", "12abc", "--byte-key", "1"},
       "--word-key: \"12abc\" " + notWord},
      {{"--layout-b", "--word-key", "0x", "--byte-key", "1"}, "--word-key: \"0x\" " + notWord},
      {{"--layout-b", "--word-key", "+5", "--byte-key", "1"}, "--word-key: \"+5\" " + notWord},
      {{"--layout-b", "--word-key", "1", "--byte-key", "256"}, "--byte-key: \"256\" " + notByte},
      {{"--layout-b", "--word-key", "1", "--byte-key", "0x100"},
       "--byte-key: \"0x100\" " + notByte},
      {{"--layout-b", "--word-key", "1", "--byte-key", ""}, "--byte-key: \"\" " + notByte},
      {{"--layout-b", "--word-key"}, "--word-key"},
  };
  TempDir dir;
  WriteFile(dir / "game.sdf", WriteLayoutB(kGameTree, kShort).bytes);
  for (const Case& c : cases) {
    for (const std::string command : {"list", "verify", "extract"}) {
      Args args = {command, "game.sdf"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (command == "extract") args.insert(args.end(), {"-C", "out"});
      auto result = Sdf(dir, args);
      const std::string shown = ::testing::PrintToString(args);
      EXPECT_EQ(result.status, 2) << shown << result.err;
      EXPECT_THAT(result.err, HasSubstr(c.message)) << shown;
      EXPECT_EQ(result.out, "") << shown;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

TEST(LayoutBVerifyTest, ComparesEveryFileWithTheTreeOnDisk) {
  TempDir dir;
  WriteFile(dir / "game.sdf", WriteLayoutB(kGameTree, kShort).bytes);
  dir.Write("src/readme.txt", "read me");
  dir.Write("src/Maps/Town.map", "####\n#..#\n####\n\n");
  dir.Write("src/Maps/Old/cave.map", "cave");
  fs::create_directories(dir / "src/Maps/Empty");
  dir.Write("src/empty.dat", "");
  dir.Write("src/Music/Theme.mpd", AllByteValues());
  auto same = Sdf(dir, LayoutB("verify", "game.sdf", kShort, {"--against", "src"}));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "game.sdf: OK, 5 files and 4 directories, all match src\n");
  std::string changed = AllByteValues();
  changed[700] ^= 0x20;
  dir.Write("src/Music/Theme.mpd", changed);
  auto differs = Sdf(dir, LayoutB("verify", "game.sdf", kShort, {"--against", "src"}));
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(differs.err,
            "sdf: game.sdf: MUSIC/THEME.MPD: different content from " +
                (std::string("src") + kPathSeparator + "Music" + kPathSeparator + "Theme.mpd") +
                " (first difference at byte 700)\n");
}

// An image whose entries share their data could make gigabytes of files out of one run:
// extract refuses every entry that overlaps another, naming both, and writes the rest.
TEST(LayoutBExtractTest, EntriesWhoseDataOverlapAreRefusedNamingBoth) {
  TempDir dir;
  LayoutBImage image =
      WriteLayoutB({FileNode("A.BIN", std::string(100, 'a')),
                    DirNode("SUB", {FileNode("B.BIN", "b")}), FileNode("OK.TXT", "fine")},
                   kShort);
  image.PatchGroup("SUB/B.BIN", 50, image.placements.at("A.BIN").dataOffset + 10, 0);
  WriteFile(dir / "shared.sdf", image.bytes);
  auto result = Sdf(dir, LayoutB("extract", "shared.sdf", kShort, {"-C", "out"}));
  EXPECT_EQ(result.status, 1);
  const std::string why = " (the image is damaged or made to mislead), refused\n";
  EXPECT_EQ(result.err, "sdf: shared.sdf: A.BIN: its data overlap those of SUB/B.BIN" + why +
                            "sdf: shared.sdf: SUB/B.BIN: its data overlap those of A.BIN" + why);
  EXPECT_EQ(result.out, "shared.sdf: FAILED, 1 of 3 files extracted into out, 2 problems\n");
  const Tree expected = {{"OK.TXT", "fine"}, {"SUB", "/"}};
  EXPECT_EQ(Snapshot(dir / "out"), expected);
  auto verify = Sdf(dir, LayoutB("verify", "shared.sdf", kShort));
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.err, "sdf: shared.sdf: A.BIN: its data overlap those of SUB/B.BIN" +
                            why.substr(0, why.size() - 10) + "\n" +
                            "sdf: shared.sdf: SUB/B.BIN: its data overlap those of A.BIN" +
                            why.substr(0, why.size() - 10) + "\n");
  EXPECT_EQ(verify.out, "shared.sdf: FAILED, 2 problems in 3 files and 1 directory\n");
  // Listing them is harmless and still shows them.
  auto list = Sdf(dir, LayoutB("list", "shared.sdf", kShort));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("    50        50    B.BIN\n"));
}

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

// A producer may store identical files once: entries with the same start and length share
// their data exactly and are extracted and verified like any; a run that overlaps them only
// in part is still refused, with every entry it touches.
TEST(LayoutBExtractTest, DataSharedExactlyAreAcceptedAndPartialOverlapsStillRefused) {
  const std::string a(100, 'a');
  const std::vector<LayoutBNode> tree = {FileNode("A.BIN", a),
                                         DirNode("SUB", {FileNode("B.BIN", "b")}),
                                         FileNode("C.BIN", "c"), FileNode("OK.TXT", "fine")};
  {
    TempDir dir;
    LayoutBImage image = WriteLayoutB(tree, kShort);
    image.PatchGroup("SUB/B.BIN", 100, image.placements.at("A.BIN").dataOffset, 0);
    WriteFile(dir / "shared.sdf", image.bytes);
    auto extract = Sdf(dir, LayoutB("extract", "shared.sdf", kShort, {"-C", "out"}));
    EXPECT_EQ(extract.status, 0) << extract.err;
    const Tree expected = {
        {"A.BIN", a}, {"SUB", "/"}, {"SUB/B.BIN", a}, {"C.BIN", "c"}, {"OK.TXT", "fine"}};
    EXPECT_EQ(Snapshot(dir / "out"), expected);
    auto verify = Sdf(dir, LayoutB("verify", "shared.sdf", kShort, {"--against", "out"}));
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
  {
    TempDir dir;
    LayoutBImage image = WriteLayoutB(tree, kShort);
    const std::uint32_t at = image.placements.at("A.BIN").dataOffset;
    image.PatchGroup("SUB/B.BIN", 100, at, 0);
    image.PatchGroup("C.BIN", 20, at + 90, 0);
    WriteFile(dir / "shared.sdf", image.bytes);
    auto extract = Sdf(dir, LayoutB("extract", "shared.sdf", kShort, {"-C", "out"}));
    EXPECT_EQ(extract.status, 1);
    EXPECT_THAT(extract.err, HasSubstr("A.BIN: its data overlap those of C.BIN"));
    EXPECT_THAT(extract.err, HasSubstr("SUB/B.BIN: its data overlap those of C.BIN"));
    EXPECT_THAT(extract.err, HasSubstr("C.BIN: its data overlap those of A.BIN"));
    EXPECT_EQ(extract.out, "shared.sdf: FAILED, 1 of 4 files extracted into out, 3 problems\n");
    const Tree expected = {{"OK.TXT", "fine"}, {"SUB", "/"}};
    EXPECT_EQ(Snapshot(dir / "out"), expected);
  }
}

// Sharing makes a small image name much more data than it holds: extract writes at most 64
// times the image's size of file data, or what --max-output says, and refuses the files
// beyond by name.
TEST(LayoutBExtractTest, WhatExtractWritesIsBoundedByTheArchivesSizeOrMaxOutput) {
  const std::string data(4096, 'x');
  std::vector<LayoutBNode> tree = {FileNode("F000.BIN", data)};
  for (int i = 1; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.BIN", i);
    tree.push_back(FileNode(name, "-"));
  }
  TempDir dir;
  LayoutBImage image = WriteLayoutB(tree, kShort);
  const std::uint32_t at = image.placements.at("F000.BIN").dataOffset;
  for (int i = 1; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.BIN", i);
    image.PatchGroup(name, 4096, at, 0);
  }
  WriteFile(dir / "bomb.sdf", image.bytes);
  const std::uint64_t bound = 64 * image.bytes.size();
  ASSERT_GT(300 * data.size(), bound) << "the test needs an image that names more than that";

  auto bounded = Sdf(dir, LayoutB("extract", "bomb.sdf", kShort, {"-C", "out"}));
  EXPECT_EQ(bounded.status, 1);
  EXPECT_THAT(bounded.err, HasSubstr(": not extracted: it would take the files written past " +
                                     std::to_string(bound) +
                                     " bytes (64 times the archive's size; --max-output sets "
                                     "another limit)\n"));
  std::uint64_t written = 0;
  for (const auto& [path, content] : Snapshot(dir / "out")) written += content.size();
  EXPECT_LE(written, bound);
  EXPECT_EQ(written, bound / data.size() * data.size());

  auto chosen =
      Sdf(dir, LayoutB("extract", "bomb.sdf", kShort, {"-C", "more", "--max-output", "10000"}));
  EXPECT_EQ(chosen.status, 1);
  EXPECT_THAT(chosen.err, HasSubstr("F002.BIN: not extracted: it would take the files written "
                                    "past 10000 bytes (--max-output)\n"));
  EXPECT_EQ(Snapshot(dir / "more").size(), 2u);
}

}  // namespace
}  // namespace sdf
