// `sdf list`, `sdf verify` and `sdf extract` end to end: the real binary on archives made by the
// real writer, some of them damaged or crafted by hand the way a hostile archive would be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "builder/archive_file_image.h"
#include "archive/archive_writer.h"
#include "archive/dir_table.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "builder/archive_file.h"
#include "builder/file_input.h"
#include "platform/little_endian.h"
#include "platform/native_path.h"
#include "support/archive_contents.h"
#include "support/deep_archive.h"
#include "support/patched_archive.h"
#include "support/run_program.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::FileNames;
using test_support::NoSuchFileText;
using test_support::NoSuchPathText;
using test_support::ReadBytes;
using test_support::RenameRootEntry;
using test_support::RunProgram;
using test_support::Snapshot;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using FileMap = std::map<std::string, std::string>;  // relative path -> content

test_support::ProgramResult Sdf(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(SDF_BINARY, args, dir.path());
}

// Writes `files` below dir/src and packs them, with the writer itself, into dir/`name`.
void MakeArchive(const TempDir& dir, const std::string& name, const FileMap& files,
                 ArchiveType type = ArchiveType::kCompressedScrambled) {
  DirTable table;
  for (const auto& [path, content] : files) {
    dir.Write(fs::path("src") / path, content);
    ASSERT_FALSE(AddFileFromDisk(table, dir / "src", path)) << path;
  }
  table.SortDirEntries();
  ASSERT_TRUE(WriteArchiveFile(table, dir / name, type, dir / "src").ok);
}

const FileMap kGameFiles = {
    {"readme.txt", "read me, read me, read me"},
    {"Maps/Town.map", "####\n#..#\n####\n"},
    {"Maps/Old/Cave.map", "cave"},
    {"Music/Theme.mpd", std::string("\x00\x00\xc0\x3f music", 10)},
    {"empty.dat", ""},
};

TEST(ListCommandTest, ShowsTheTreeWithSizesUnderAHeader) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", kGameFiles, ArchiveType::kStored);
  const std::string expected =
      "game.sdf: type 1 (stored), 5 files, 3 directories, 250 bytes\n"
      "stored  original  name\n"
      "     0         0  EMPTY.DAT\n"
      "                  MAPS/\n"
      "                    OLD/\n"
      "     4         4      CAVE.MAP\n"
      "    15        15    TOWN.MAP\n"
      "                  MUSIC/\n"
      "    10        10    THEME.MPD\n"
      "    25        25  README.TXT\n";
  auto result = Sdf(dir, {"list", "game.sdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
}

TEST(ListCommandTest, NamesEveryTypeAndShowsStoredBesideOriginalSize) {
  const std::string content(300, 'z');
  const std::map<ArchiveType, std::string> meaning = {
      {ArchiveType::kStored, "type 1 (stored)"},
      {ArchiveType::kScrambled, "type 2 (scrambled)"},
      {ArchiveType::kCompressed, "type 4 (compressed)"},
      {ArchiveType::kCompressedScrambled, "type 6 (compressed and scrambled)"},
  };
  for (const auto& [type, header] : meaning) {
    TempDir dir;
    MakeArchive(dir, "t.sdf", {{"z.txt", content}}, type);
    const std::size_t stored =
        IsCompressed(type) ? EncodePackedBlock(Bytes(content))->size() : content.size();
    char row[64];
    std::snprintf(row, sizeof row, "%6zu  %8zu  Z.TXT\n", stored, content.size());
    auto result = Sdf(dir, {"list", "t.sdf"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("t.sdf: " + header + ", 1 file, 0 directories, "));
    EXPECT_THAT(result.out, HasSubstr(row));
  }
}

TEST(VerifyCommandTest, IntactArchiveVerifiesAloneAndAgainstItsTree) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", kGameFiles);
  auto alone = Sdf(dir, {"verify", "game.sdf"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, "game.sdf: OK, 5 files and 3 directories, every data block decodes\n");
  EXPECT_EQ(alone.err, "");
  // The tree on disk spells the names in mixed case; the archive holds them upper-cased.
  auto against = Sdf(dir, {"verify", "game.sdf", "--against", "src"});
  EXPECT_EQ(against.status, 0) << against.err;
  EXPECT_EQ(against.out, "game.sdf: OK, 5 files and 3 directories, all match src\n");
  EXPECT_EQ(against.err, "");
}

// How a name holding '\' is shown: escaped where it is no separator, as it is on Windows.
#ifdef _WIN32
constexpr const char* kBackslashNameShown = "..\\EVIL.TXT";
#else
constexpr const char* kBackslashNameShown = "..\\\\EVIL.TXT";
#endif

// A path on disk as the programs show it: with the system's separator.
std::string Disk(std::string path) {
  std::replace(path.begin(), path.end(), '/', kPathSeparator);
  return path;
}

TEST(VerifyCommandTest, AgainstNamesEveryDifferenceOnDisk) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"changed content",
       [](const TempDir& d) { d.Write("src/Maps/Town.map", "#####\n#..#\n###\n"); },
       "sdf: game.sdf: MAPS/TOWN.MAP: different content from " + Disk("src/Maps/Town.map") +
           " (first "
           "difference at byte 4)\n"},
      {"longer file",
       [](const TempDir& d) { d.Write("src/readme.txt", "read me, read me, read me!"); },
       "sdf: game.sdf: README.TXT: different size (25 bytes in the archive, 26 in " +
           Disk("src/readme.txt") + ")\n"},
      {"missing file", [](const TempDir& d) { fs::remove(d / "src/Music/Theme.mpd"); },
       "sdf: game.sdf: MUSIC/THEME.MPD: missing on disk (nothing in " + Disk("src/Music") +
           " has that name)\n"},
      {"missing directory", [](const TempDir& d) { fs::remove_all(d / "src/Maps"); },
       "sdf: game.sdf: MAPS: missing on disk (nothing in src has that name)\n"},
#ifndef _WIN32  // a case-blind file system cannot hold both names
      // Names that differ only by case: the one a build would have packed is compared, the
      // first in the file list's order.
      {"two names match", [](const TempDir& d) { d.Write("src/Maps/TOWN.MAP", "twin"); },
       "sdf: game.sdf: MAPS/TOWN.MAP: different size (15 bytes in the archive, 4 in " +
           Disk("src/Maps/TOWN.MAP") +
           ")\nsdf: " + Disk("src/Maps/Town.map") + ": not in the archive\n"},
#endif
      {"directory for a file",
       [](const TempDir& d) {
         fs::remove(d / "src/empty.dat");
         fs::create_directory(d / "src/empty.dat");
       },
       "sdf: game.sdf: EMPTY.DAT: is a file, but " + Disk("src/empty.dat") + " is a directory\n"},
      {"file for a directory",
       [](const TempDir& d) {
         fs::remove_all(d / "src/Music");
         d.Write("src/music", "");
       },
       "sdf: game.sdf: MUSIC: is a directory, but " + Disk("src/music") + " is not\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeArchive(dir, "game.sdf", kGameFiles);
    c.change(dir);
    auto result = Sdf(dir, {"verify", "game.sdf", "--against", "src"});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(result.out, "game.sdf: FAILED, 1 problem in 5 files and 3 directories\n") << c.what;
  }
}

// Damage that the reader finds while opening: every command says so in one line and fails.
TEST(ArchiveToolsTest, UnreadableArchiveIsOneLineNamingIt) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing", [](const TempDir&) {}, "sdf: bad.sdf: cannot open (" + NoSuchFileText() + ")\n"},
      {"truncated",
       [](const TempDir& d) {
         MakeArchive(d, "bad.sdf", kGameFiles, ArchiveType::kStored);
         fs::resize_file(d / "bad.sdf", 247);
       },
       "sdf: bad.sdf: archive is truncated: its header says 250 bytes, the file has 247\n"},
      {"not an archive", [](const TempDir& d) { d.Write("bad.sdf", "PK\3\4 something else"); },
       "sdf: bad.sdf: not an SDF archive (no RYS signature)\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"list", "verify", "extract"}) {
      TempDir dir;
      c.make(dir);
      auto result = Sdf(dir, {command, "bad.sdf"});
      EXPECT_EQ(result.status, 1) << c.what << " " << command;
      EXPECT_EQ(result.err, c.err) << c.what << " " << command;
      EXPECT_EQ(result.out, "") << c.what << " " << command;
    }
  }
}

TEST(ArchiveToolsTest, FlippedBitInADataBlockFailsVerifyAndLeavesNoPartialFile) {
  TempDir dir;
  MakeArchive(dir, "bad.sdf", {{"a.txt", "first file"}, {"big.txt", std::string(4000, 'q')}});
  std::string error;
  std::uint32_t offset = 0;
  {
    OpenedArchive opened = OpenArchiveFile(dir / "bad.sdf");
    ASSERT_TRUE(opened.reader) << opened.problem->Describe();
    offset = opened.reader->entries().at(1).offset;
  }
  auto bytes = ReadBytes(dir / "bad.sdf");
  bytes.at(offset + 8) ^= std::byte{0x10};  // inside the zlib stream, past the length word
  WriteBytes(dir / "bad.sdf", bytes);

  auto verify = Sdf(dir, {"verify", "bad.sdf"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_THAT(verify.err, StartsWith("sdf: bad.sdf: BIG.TXT: cannot decode ("));
  EXPECT_EQ(std::count(verify.err.begin(), verify.err.end(), '\n'), 1) << verify.err;
  EXPECT_EQ(verify.out, "bad.sdf: FAILED, 1 problem in 2 files and 0 directories\n");

  auto extract = Sdf(dir, {"extract", "bad.sdf", "-C", "out"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_THAT(extract.err, StartsWith("sdf: bad.sdf: BIG.TXT: cannot decode ("));
  EXPECT_EQ(extract.out, "bad.sdf: FAILED, 1 of 2 files extracted into out, 1 problem\n");
  const std::map<std::string, std::string> expected = {{"A.TXT", "first file"}};
  EXPECT_EQ(Snapshot(dir / "out"), expected);
}

TEST(ExtractCommandTest, GivesBackTheTreeByteForByteInEveryType) {
  for (ArchiveType type : {ArchiveType::kStored, ArchiveType::kScrambled, ArchiveType::kCompressed,
                           ArchiveType::kCompressedScrambled}) {
    TempDir dir;
    MakeArchive(dir, "game.sdf", kGameFiles, type);
    dir.Write("out/deeper/README.TXT", "an older file is replaced");
    auto result = Sdf(dir, {"extract", "game.sdf", "-C", "out/deeper", "--overwrite"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The directory as the system spells it: "out\\deeper" on Windows.
    EXPECT_EQ(result.out, "game.sdf: 5 files and 3 directories extracted into " +
                              fs::path("out/deeper").make_preferred().string() + "\n");
    const std::map<std::string, std::string> expected = {
        {"EMPTY.DAT", ""},
        {"MAPS", "/"},
        {"MAPS/OLD", "/"},
        {"MAPS/OLD/CAVE.MAP", "cave"},
        {"MAPS/TOWN.MAP", "####\n#..#\n####\n"},
        {"MUSIC", "/"},
        {"MUSIC/THEME.MPD", std::string("\x00\x00\xc0\x3f music", 10)},
        {"README.TXT", "read me, read me, read me"},
    };
    EXPECT_EQ(Snapshot(dir / "out/deeper"), expected) << static_cast<int>(type);
  }
}

// More data than extract writes between two flushes of the file system, which run on a thread
// of their own through the target's handle, in a tree that goes down and up again meanwhile.
TEST(ExtractCommandTest, ATreeLargerThanOneFlushComesBackWhole) {
  TempDir dir;
  std::map<std::string, std::string> files, expected;
  std::string path;
  for (int depth = 0; depth < 12; ++depth) {
    path += "D" + std::to_string(depth) + "/";
    const std::string data(std::size_t{5} << 20, static_cast<char>('a' + depth));
    files[path + "DATA.BIN"] = data;
    files["TOP" + std::to_string(depth) + ".BIN"] = data.substr(0, 1000);
  }
  MakeArchive(dir, "big.sdf", files, ArchiveType::kStored);
  auto result = Sdf(dir, {"extract", "big.sdf", "-C", "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "big.sdf: 24 files and 12 directories extracted into out\n");
  for (const auto& [name, data] : Snapshot(dir / "out")) {
    if (data == "/") continue;
    EXPECT_EQ(data, files.at(name)) << name;
    expected[name] = data;
  }
  EXPECT_EQ(expected.size(), files.size());
}

TEST(ExtractCommandTest, DefaultsToTheCurrentDirectory) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", {{"a.txt", "a"}});
  auto result = Sdf(dir, {"extract", "game.sdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "game.sdf: 1 file and 0 directories extracted into .\n");
  EXPECT_EQ(Snapshot(dir.path()).at("A.TXT"), "a");
}

TEST(ExtractCommandTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  struct Case {
    const char* what;
    FileMap files;      // always also holds OK.TXT, which must still come out
    const char* from;   // a harmless name in the archive ...
    const char* to;     // ... patched into this one
    std::string shown;  // the refused entry as the messages show it
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"directory named ..",
       {{"xx/evil.txt", "evil"}},
       "XX",
       "..",
       "..",
       "name \"..\" leaves its directory"},
      {"file named ..", {{"xx", "evil"}}, "XX", "..", "..", "name \"..\" leaves its directory"},
      {"directory named .",
       {{"x/evil.txt", "evil"}},
       "X",
       ".",
       ".",
       "name \".\" leaves its directory"},
      {"slash in a name",
       {{"..xevil.txt", "evil"}},
       "..XEVIL.TXT",
       "../EVIL.TXT",
       "../EVIL.TXT",
       "name contains a path separator"},
      {"backslash in a name",
       {{"..xevil.txt", "evil"}},
       "..XEVIL.TXT",
       "..\\EVIL.TXT",
       kBackslashNameShown,
       "name contains a path separator"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileMap files = c.files;
    files["ok.txt"] = "fine";
    MakeArchive(dir, "evil.sdf", files);
    RenameRootEntry(dir / "evil.sdf", c.from, c.to);
    fs::create_directory(dir / "out");
    auto before = Snapshot(dir.path());

    auto extract = Sdf(dir, {"extract", "evil.sdf", "-C", "out"});
    EXPECT_EQ(extract.status, 1) << c.what;
    EXPECT_EQ(extract.err, "sdf: evil.sdf: " + c.shown + ": " + c.reason + ", refused\n") << c.what;
    EXPECT_EQ(extract.out, "evil.sdf: FAILED, 1 of 2 files extracted into out, 1 problem\n")
        << c.what;
    auto after = Snapshot(dir.path());
    EXPECT_EQ(after.erase("out/OK.TXT"), 1u) << c.what;
    EXPECT_EQ(after, before) << c.what;  // nothing else anywhere

    auto verify = Sdf(dir, {"verify", "evil.sdf"});
    EXPECT_EQ(verify.status, 1) << c.what;
    EXPECT_EQ(verify.err, "sdf: evil.sdf: " + c.shown + ": " + c.reason + ", cannot be extracted\n")
        << c.what;
  }
}

TEST(ExtractCommandTest, ANameTwiceInOneDirectoryIsReportedNotOverwritten) {
  TempDir dir;
  MakeArchive(dir, "twice.sdf", {{"a.txt", "first"}, {"b.txt", "second"}});
  RenameRootEntry(dir / "twice.sdf", "B.TXT", "A.TXT");
  auto extract = Sdf(dir, {"extract", "twice.sdf", "-C", "out"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(extract.err,
            "sdf: twice.sdf: A.TXT: appears twice in the archive, the second copy was not "
            "extracted\n");
  const std::map<std::string, std::string> expected = {{"A.TXT", "first"}};
  EXPECT_EQ(Snapshot(dir / "out"), expected);
  auto verify = Sdf(dir, {"verify", "twice.sdf"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.err,
            "sdf: twice.sdf: A.TXT: appears twice in its directory (names compared case-blind)\n");
}

#ifndef _WIN32  // wine's C++ runtime cannot make symbolic links
TEST(ExtractCommandTest, SymbolicLinksInsideTheDirectoryAreNotFollowed) {
  struct Case {
    const char* what;
    const char* link;    // made inside out/ ...
    const char* target;  // ... pointing here, relative to out/
    std::string err;
    std::set<std::string> paths;  // what out/ holds afterwards, the link included
  };
  const std::vector<Case> cases = {
      {"link for a directory",
       "MAPS",
       "../elsewhere",
       "sdf: game.sdf: MAPS: out/MAPS is a symbolic link, not followed\n",
       {"MAPS", "README.TXT"}},
      {"link for a file",
       "README.TXT",
       "../elsewhere/keep.txt",
       "sdf: game.sdf: README.TXT: out/README.TXT is a symbolic link, not followed\n",
       {"MAPS", "MAPS/TOWN.MAP", "README.TXT"}},
      {"dangling link for a file",
       "README.TXT",
       "../elsewhere/new.txt",
       "sdf: game.sdf: README.TXT: out/README.TXT is a symbolic link, not followed\n",
       {"MAPS", "MAPS/TOWN.MAP", "README.TXT"}},
  };
  const FileMap files = {{"Maps/Town.map", "town"}, {"readme.txt", "read me"}};
  for (const Case& c : cases) {
    TempDir dir;
    MakeArchive(dir, "game.sdf", files);
    dir.Write("elsewhere/keep.txt", "keep");
    fs::create_directory(dir / "out");
    fs::create_symlink(c.target, dir / "out" / c.link);
    auto before = Snapshot(dir / "elsewhere");

    auto result = Sdf(dir, {"extract", "game.sdf", "-C", "out"});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(Snapshot(dir / "elsewhere"), before) << c.what;
    EXPECT_TRUE(fs::is_symlink(dir / "out" / c.link)) << c.what;
    std::set<std::string> paths;
    for (const auto& [path, content] : Snapshot(dir / "out")) paths.insert(path);
    EXPECT_EQ(paths, c.paths) << c.what;
  }
}
#endif

TEST(ArchiveToolsTest, ErrorsAboutTheOtherPathNameIt) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", {{"a.txt", "a"}});
  dir.Write("plain.txt", "not a directory");
  auto against = Sdf(dir, {"verify", "game.sdf", "--against", "nowhere"});
  EXPECT_EQ(against.status, 1);
  EXPECT_EQ(against.err, "sdf: nowhere: cannot read the directory (" + NoSuchPathText() + ")\n");
  auto into = Sdf(dir, {"extract", "game.sdf", "-C", "plain.txt"});
  EXPECT_EQ(into.status, 1);
  EXPECT_EQ(into.err, "sdf: plain.txt: exists and is not a directory\n");
}

TEST(ArchiveToolsTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  TempDir dir;
  const std::vector<std::vector<std::string>> usage = {
      {"list"},
      {"verify", "a.sdf", "b.sdf"},  // list and extract take PATTERNs after the ARCHIVE
      {"verify"},
      {"verify", "a.sdf", "--against"},
      {"verify", "a.sdf", "--bogus"},
      {"extract"},
      {"extract", "a.sdf", "-C"},
  };
  for (const auto& args : usage) {
    auto result = Sdf(dir, args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args) << result.err;
    EXPECT_FALSE(result.err.empty()) << ::testing::PrintToString(args);
  }
  for (const char* command : {"list", "verify", "extract"}) {
    auto help = Sdf(dir, {command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_THAT(help.out, HasSubstr(std::string("Usage: sdf ") + command)) << command;
  }
}

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

// Points the root entry `name` of a stored archive at the data block of the root entry `at`.
void ShareRootData(const fs::path& archive, std::string_view name, std::string_view at) {
  auto bytes = ReadBytes(archive);
  std::byte word[4];
  std::copy_n(bytes.begin() + 8, 4, word);
  ScrambleArchive(word);
  const std::uint32_t count = LoadLe32(word);
  std::copy_n(bytes.begin() + 12, 4, word);
  ScrambleArchive(word);
  const std::span<std::byte> body(bytes.data() + 16, LoadLe32(word));
  ScrambleArchive(body);
  auto record = [&](std::string_view wanted) -> std::byte* {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::byte* r = body.data() + LoadLe32(body.data() + 4 * i);
      if (std::string_view(reinterpret_cast<const char*>(r + 9)) == wanted) return r;
    }
    ADD_FAILURE() << wanted;
    return nullptr;
  };
  std::copy_n(record(at), 8, record(name));
  ScrambleArchive(body);
  WriteBytes(archive, bytes);
}

TEST(ArchiveToolsTest, EntriesSharingOneDataBlockAreRefusedByEveryCommand) {
  for (ArchiveType type : {ArchiveType::kStored, ArchiveType::kScrambled}) {
    TempDir dir;
    MakeArchive(dir, "shared.sdf", {{"a.txt", "the one block"}, {"b.txt", "other"}}, type);
    ShareRootData(dir / "shared.sdf", "B.TXT", "A.TXT");
    for (const char* command : {"list", "verify", "extract"}) {
      auto result = Sdf(dir, {command, "shared.sdf"});
      EXPECT_EQ(result.status, 1) << command;
      EXPECT_EQ(result.err,
                "sdf: shared.sdf: B.TXT: its data at 0x36 overlap a block already in use, the "
                "data of A.TXT\n")
          << command;
      EXPECT_EQ(result.out, "") << command;
    }
    EXPECT_THAT(FileNames(dir.path()), ElementsAre("shared.sdf", "src"));
  }
}

// Larger than the read window many times over, compressible and not: extract writes and
// verify compares piece by piece, and a difference late in the file is found where it is.
TEST(ArchiveToolsTest, LargeFilesStreamThroughExtractAndVerify) {
  std::string big;
  for (int i = 0; big.size() < 1500000; ++i) {
    big += std::to_string(i * 2654435761u) + (i % 7 == 0 ? "\n" : " ");
  }
  for (ArchiveType type : {ArchiveType::kStored, ArchiveType::kCompressedScrambled}) {
    TempDir dir;
    MakeArchive(dir, "big.sdf", {{"big.txt", big}, {"small.txt", "s"}}, type);
    auto extract = Sdf(dir, {"extract", "big.sdf", "-C", "out"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    const std::map<std::string, std::string> expected = {{"BIG.TXT", big}, {"SMALL.TXT", "s"}};
    EXPECT_EQ(Snapshot(dir / "out"), expected);
    EXPECT_THAT(FileNames(dir / "out"), ElementsAre("BIG.TXT", "SMALL.TXT"));  // no temporaries

    std::string changed = big;
    changed[1400000] ^= 1;
    dir.Write("src/big.txt", changed);
    auto verify = Sdf(dir, {"verify", "big.sdf", "--against", "src"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.err, "sdf: big.sdf: BIG.TXT: different content from " + Disk("src/big.txt") +
                              " (first difference at "
                              "byte 1400000)\n");
  }
}

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

#ifndef _WIN32  // symbolic links; on Windows a held directory cannot be renamed (platform_test)
// Blocks until a name is created in `dir` (made beforehand, or made later inside `parent`),
// through the file system's own notifications: the moment extract writes its first file there.
class CreationGate {
 public:
  CreationGate() : fd_(::inotify_init1(IN_CLOEXEC)) {}
  ~CreationGate() { ::close(fd_); }
  CreationGate(const CreationGate&) = delete;
  CreationGate& operator=(const CreationGate&) = delete;

  // Watches `dir` from now on; false when it cannot.
  bool Watch(const fs::path& dir) {
    return fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  }
  // Waits for the next creation in a watched directory and returns the name created; empty
  // when none comes within a minute, so that a run that went wrong fails instead of hanging.
  std::string Wait() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return {};
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < ssize_t(sizeof(inotify_event))) return {};
    const auto* event = reinterpret_cast<const inotify_event*>(buffer);
    return event->len > 0 ? std::string(event->name) : std::string();
  }

 private:
  int fd_;
};

// Another process swaps a directory of the target for a link while extract runs: the files
// keep going into the directory extract made and entered, never through the link. Extract is
// stopped at its first file in that directory, the swap is made, and it goes on.
TEST(ExtractCommandTest, ADirectorySwappedForALinkDuringTheRunIsNotFollowed) {
  TempDir dir;
  FileMap files;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Sub/F%04d.TXT", i);
    files[name] = "file " + std::to_string(i);
  }
  MakeArchive(dir, "many.sdf", files, ArchiveType::kStored);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "out");
  CreationGate gate;
  ASSERT_TRUE(gate.Watch(dir / "out"));
  test_support::BackgroundProgram extract(SDF_BINARY, {"extract", "many.sdf", "-C", "out"},
                                          dir.path());
  ASSERT_EQ(gate.Wait(), "SUB");
  ASSERT_TRUE(gate.Watch(dir / "out/SUB"));
  // Its first file may have come before the watch did.
  if (FileNames(dir / "out/SUB").empty()) gate.Wait();
  ASSERT_EQ(::kill(extract.pid(), SIGSTOP), 0);
  siginfo_t stopped{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(extract.pid()), &stopped, WSTOPPED | WNOWAIT), 0);
  fs::rename(dir / "out/SUB", dir / "moved");
  fs::create_directory_symlink("../elsewhere", dir / "out/SUB");
  ASSERT_EQ(::kill(extract.pid(), SIGCONT), 0);

  auto result = extract.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(FileNames(dir / "elsewhere"), ElementsAre());
  EXPECT_EQ(FileNames(dir / "moved").size(), 3000u);
  EXPECT_TRUE(fs::is_symlink(dir / "out/SUB"));
}
#endif

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

// A tree nested deeper than anyone reads: rows below 64 levels keep the indentation of the
// 64th and show their depth, so the listing grows with the tree, not with its depth squared.
TEST(ListCommandTest, DeepRowsShowTheirDepthInsteadOfEverMoreIndentation) {
  TempDir dir;
  WriteBytes(dir / "deep.sdf", test_support::DeepArchive(70));
  auto result = Sdf(dir, {"list", "deep.sdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string indent(128, ' ');
  EXPECT_THAT(result.out, HasSubstr("\n                  " + indent + "D/\n"));
  EXPECT_THAT(result.out, HasSubstr("\n                  " + indent + "[65] D/\n"));
  EXPECT_THAT(result.out, HasSubstr("\n     0         0  " + indent + "[70] F\n"));
  EXPECT_THAT(result.out, HasSubstr("1 file, 70 directories"));
}

#ifndef _WIN32  // the address-space limit comes from prlimit
// Running out of memory is an error that names what could not be done, never an abort. The
// archive is a sparse file whose root directory really is 200 MB long, read under a 150 MB
// address-space limit: each command's guard says which command it stopped; a build that finds
// such a file where it writes fails that archive, leaves the file as it was and nothing of its
// own behind. (AddressSanitizer cannot run under such a limit.)
TEST(ArchiveToolsTest, RunningOutOfMemoryIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempDir dir;
  constexpr std::uint32_t kBody = 200 * 1000 * 1000;
  std::vector<std::byte> head(16);
  head[0] = std::byte{'R'}, head[1] = std::byte{'Y'}, head[2] = std::byte{'S'};
  head[3] = std::byte{HeaderFlagsFor(ArchiveType::kStored)};
  StoreLe32(head.data() + 4, 16 + kBody);
  StoreLe32(head.data() + 8, 0);
  ScrambleArchive(std::span(head).subspan(8, 4));
  StoreLe32(head.data() + 12, kBody);
  ScrambleArchive(std::span(head).subspan(12, 4));
  WriteBytes(dir / "huge.sdf", head);
  fs::resize_file(dir / "huge.sdf", 16 + kBody);
  const std::string limit = "--as=150000000";
  for (const char* command : {"list", "verify", "extract"}) {
    std::vector<std::string> args = {limit, SDF_BINARY, command, "huge.sdf"};
    if (std::string_view(command) == "extract") args.insert(args.end(), {"-C", "out"});
    auto result = RunProgram("/usr/bin/prlimit", args, dir.path());
    EXPECT_EQ(result.status, 1) << command << result.err;
    EXPECT_EQ(result.err, "sdf: huge.sdf: not enough memory to " + std::string(command) +
                              " the archive\n")
        << command;
  }

  fs::rename(dir / "huge.sdf", dir / "Huge0.SDF");
  dir.Write("notes.txt", "notes");
  auto pack = RunProgram("/usr/bin/prlimit",
                         {limit, SDF_BINARY, "pack", "-q", "--jobs", "1", "Huge", "notes.txt"},
                         dir.path());
  EXPECT_EQ(pack.status, 1) << pack.err;
  EXPECT_EQ(pack.err, "sdf: " + (dir / "Huge0.SDF").string() +
                          ": not enough memory to build the archive\nsdf: Huge0.SDF: not written\n");
  EXPECT_EQ(fs::file_size(dir / "Huge0.SDF"), 16u + kBody);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Huge0.SDF", "notes.txt"));
#endif
}
#endif

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

// An existing file is not replaced unless asked, and even then a protected one is kept, as
// pack keeps it; the rest is extracted, each kept file named, and the status says so.
TEST(ExtractCommandTest, ExistingFilesAreKeptUnlessOverwriteAndProtectedOnesEvenThen) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}});
  dir.Write("out/A.TXT", "old a");
  dir.Write("out/B.TXT", "old b");
  fs::permissions(dir / "out/B.TXT", fs::perms::owner_read | fs::perms::group_read);

  auto keeps = Sdf(dir, {"extract", "game.sdf", "-C", "out"});
  EXPECT_EQ(keeps.status, 1);
  EXPECT_EQ(keeps.err, "sdf: game.sdf: A.TXT: " + Disk("out/A.TXT") +
                           " exists, not replaced (--overwrite replaces it)\n"
                           "sdf: game.sdf: B.TXT: " +
                           Disk("out/B.TXT") + " exists, not replaced (--overwrite replaces it)\n");
  EXPECT_EQ(keeps.out, "game.sdf: FAILED, 1 of 3 files extracted into out, 2 problems\n");
  const std::map<std::string, std::string> kept = {
      {"A.TXT", "old a"}, {"B.TXT", "old b"}, {"C.TXT", "new c"}};
  EXPECT_EQ(Snapshot(dir / "out"), kept);

  // The read-only file is kept also by --overwrite (and by root, who could write it).
  auto replaces = Sdf(dir, {"extract", "game.sdf", "-C", "out", "--overwrite"});
  EXPECT_EQ(replaces.status, 1);
  EXPECT_EQ(replaces.err, "sdf: game.sdf: B.TXT: " + Disk("out/B.TXT") + " is read-only, kept\n");
  const std::map<std::string, std::string> replaced = {
      {"A.TXT", "new a"}, {"B.TXT", "old b"}, {"C.TXT", "new c"}};
  EXPECT_EQ(Snapshot(dir / "out"), replaced);
  EXPECT_THAT(FileNames(dir / "out"), ElementsAre("A.TXT", "B.TXT", "C.TXT"));  // no temporaries
}

#ifndef _WIN32  // owners and sticky directories
constexpr uid_t kNobody = 65534;

// Runs `sdf args` in `dir` as uid/gid 65534 when the test runs as root, else as the caller.
test_support::ProgramResult SdfAsNobody(const TempDir& dir, const std::vector<std::string>& args) {
  const fs::path out = dir / "as-nobody.out", err = dir / "as-nobody.err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(126);
    }
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<std::string> copies = args;
    std::string name = SDF_BINARY;
    std::vector<char*> argv{name.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  test_support::ProgramResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto text = [](const fs::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  result.out = text(out);
  result.err = text(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// In a shared directory (world-writable, sticky) the files of others are kept whoever runs
// extract, root included, as the system keeps them from everyone but their owner; and a
// read-only file of someone else in the extractor's own directory is kept although the
// extractor could rename over it.
TEST(ExtractCommandTest, OtherUsersFilesAreKeptInSharedDirectoriesAndReadOnlyOnesInOwnOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as two users";
  TempDir dir;
  MakeArchive(dir, "game.sdf", {{"theirs.txt", "new"}, {"mine.txt", "new"}});
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir / "game.sdf", fs::perms(0644));

  struct Case {
    const char* what;
    bool asNobody;   // run extract as the other user
    uid_t dirOwner;  // of out/, mode 1777 when sticky, else 0755
    bool sticky;
    uid_t theirsOwner;  // of out/THEIRS.TXT ...
    mode_t theirsMode;  // ... and its mode
    std::string err;    // "" when THEIRS.TXT is replaced
  };
  const std::vector<Case> cases = {
      {"root in a shared directory", false, 0, true, kNobody, 0666,
       "out/THEIRS.TXT is another user's in a shared directory, kept"},
      {"another user in a shared directory", true, 0, true, 0, 0666,
       "out/THEIRS.TXT is another user's in a shared directory, kept"},
      {"another user in their own directory", true, kNobody, false, 0, 0444,
       "out/THEIRS.TXT is read-only, kept"},
      {"a file its owner may not write", false, 0, false, 0, 0444,
       "out/THEIRS.TXT is read-only, kept"},
      {"the owner of a shared directory", true, kNobody, true, 0, 0666,
       "out/THEIRS.TXT is another user's in a shared directory, kept"},
      {"another user's writable file in a plain directory", true, kNobody, false, 0, 0666, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    dir.Write("out/THEIRS.TXT", "old");
    dir.Write("out/MINE.TXT", "old");
    const uid_t me = c.asNobody ? kNobody : 0;
    ASSERT_EQ(::chown((dir / "out").c_str(), c.dirOwner, c.dirOwner), 0);
    ASSERT_EQ(::chmod((dir / "out").c_str(), c.sticky ? 01777 : 0755), 0);
    ASSERT_EQ(::chown((dir / "out/THEIRS.TXT").c_str(), c.theirsOwner, c.theirsOwner), 0);
    ASSERT_EQ(::chmod((dir / "out/THEIRS.TXT").c_str(), c.theirsMode), 0);
    ASSERT_EQ(::chown((dir / "out/MINE.TXT").c_str(), me, me), 0);

    const std::vector<std::string> args = {"extract", "game.sdf", "-C", "out", "--overwrite"};
    auto result = c.asNobody ? SdfAsNobody(dir, args) : Sdf(dir, args);
    ASSERT_NE(result.status, 126) << c.what << ": cannot become another user";
    EXPECT_EQ(ReadBytes(dir / "out/MINE.TXT"), Bytes("new")) << c.what << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.status, 0) << c.what << result.err;
      EXPECT_EQ(ReadBytes(dir / "out/THEIRS.TXT"), Bytes("new")) << c.what;
    } else {
      EXPECT_EQ(result.status, 1) << c.what;
      EXPECT_EQ(result.err, "sdf: game.sdf: THEIRS.TXT: " + c.err + "\n") << c.what;
      EXPECT_EQ(ReadBytes(dir / "out/THEIRS.TXT"), Bytes("old")) << c.what;
      struct stat info {};
      ASSERT_EQ(::stat((dir / "out/THEIRS.TXT").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.theirsOwner) << c.what;
    }
    EXPECT_THAT(FileNames(dir / "out"), ElementsAre("MINE.TXT", "THEIRS.TXT")) << c.what;
  }
}
#endif

// verify --against names what lies on disk but not in the archive, each once (a directory for
// everything below it); only --strict makes that a failure.
TEST(VerifyCommandTest, AgainstNamesWhatTheArchiveLacksAndStrictFailsOnIt) {
  TempDir dir;
  MakeArchive(dir, "game.sdf", kGameFiles);
  dir.Write("src/Maps/extra.map", "not packed");
  dir.Write("src/Notes/a.txt", "not packed");
  dir.Write("src/Notes/b.txt", "not packed");
  const std::string lacks = "sdf: " + Disk("src/Maps/extra.map") + ": not in the archive\nsdf: " +
                            Disk("src/Notes") + "/: not in the archive\n";

  auto lenient = Sdf(dir, {"verify", "game.sdf", "--against", "src"});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(lenient.err, lacks);
  EXPECT_EQ(lenient.out,
            "game.sdf: OK, 5 files and 3 directories, all match src (2 more on disk, not in the "
            "archive)\n");

  auto strict = Sdf(dir, {"verify", "game.sdf", "--against", "src", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, lacks);
  EXPECT_EQ(strict.out, "game.sdf: FAILED, 2 problems in 5 files and 3 directories\n");

  EXPECT_EQ(Sdf(dir, {"verify", "game.sdf", "--strict"}).status, 2) << "--strict needs --against";
}

// verify --against applies pack's rules: of the pair that `sdf pack` wrote into a tree, each
// archive is compared with the files of its own class, and what neither could hold (the other
// class, .SDF archives, names of four characters or fewer) is not "not in the archive".
TEST(VerifyCommandTest, AgainstCountsOnlyWhatPackWouldPutIntoThatArchive) {
  TempDir dir;
  for (const char* path : {"src/Maps/Town.map", "src/readme.txt", "src/Music/Theme.mpd",
                           "src/Sound/Hit.BNK", "src/Old.SDF", "src/ab.c"}) {
    dir.Write(path, std::string("data of ") + path);
  }
  auto pack = Sdf(dir, {"pack", "-q", "-C", "src", "Game"});
  ASSERT_EQ(pack.status, 0) << pack.err;

  struct Case {
    const char* archive;
    const char* summary;  // the OK line before and after more files appear
    const char* summaryAfter;
    std::string lacks;  // what is named once they have
  };
  const std::vector<Case> cases = {
      {"Game0.SDF", "2 files and 1 directory, all match src",
       "2 files and 1 directory, all match src (1 more on disk, not in the archive)",
       "sdf: " + Disk("src/Maps/new.map") + ": not in the archive\n"},
      {"Game1.SDF", "2 files and 2 directories, all match src",
       "2 files and 2 directories, all match src (3 more on disk, not in the archive)",
       "sdf: " + Disk("src/Music/new.mpd") + ": not in the archive\nsdf: " + Disk("src/Maps") +
           "/: not in the archive\nsdf: " + Disk("src/Voice") + "/: not in the archive\n"},
  };
  const auto verify = [&](const Case& c, bool strict) {
    std::vector<std::string> args = {"verify", Disk(std::string("src/") + c.archive),
                                     "--against", "src"};
    if (strict) args.push_back("--strict");
    return Sdf(dir, args);
  };
  for (const Case& c : cases) {
    for (const bool strict : {false, true}) {
      auto fresh = verify(c, strict);
      EXPECT_EQ(fresh.status, 0) << c.archive << fresh.err;
      EXPECT_EQ(fresh.err, "") << c.archive;
      EXPECT_EQ(fresh.out, Disk(std::string("src/") + c.archive) + ": OK, " + c.summary + "\n");
    }
  }

  // A file of each class more, and a directory that holds only the second class.
  dir.Write("src/Maps/new.map", "new");
  dir.Write("src/Maps/new.MPD", "new");
  dir.Write("src/Music/new.mpd", "new");
  dir.Write("src/Voice/Hello.bnk", "new");
  dir.Write("src/New.sdf", "not packed");
  for (const Case& c : cases) {
    const std::string shown = Disk(std::string("src/") + c.archive);
    auto lenient = verify(c, false);
    EXPECT_EQ(lenient.status, 0) << c.archive << lenient.err;
    EXPECT_EQ(lenient.err, c.lacks) << c.archive;
    EXPECT_EQ(lenient.out, shown + ": OK, " + c.summaryAfter + "\n");
    auto strict = verify(c, true);
    EXPECT_EQ(strict.status, 1) << c.archive;
    EXPECT_EQ(strict.err, c.lacks) << c.archive;
  }
}

// On Windows, names that differ only in letter case or in trailing dots and spaces are one
// file: every such group is found before anything is written and none of it is extracted over
// another; a name ending in a dot or a space, which Windows would quietly shorten, is refused.
#ifdef _WIN32
TEST(ExtractCommandTest, EntriesThatAreOneWindowsFileAreNamedAndNoneWrittenOverAnother) {
  TempDir dir;
  MakeArchive(dir, "names.sdf",
              {{"aa.txt", "upper"},
               {"bb.txt", "lower"},
               {"foo", "foo"},
               {"foox", "dot"},
               {"bar", "bar"},
               {"barx", "space"},
               {"keep.txt", "kept"}});
  RenameRootEntry(dir / "names.sdf", "BB.TXT", "aa.txt");
  RenameRootEntry(dir / "names.sdf", "FOOX", "FOO.");
  RenameRootEntry(dir / "names.sdf", "BARX", "BAR ");
  auto result = Sdf(dir, {"extract", "names.sdf", "-C", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              HasSubstr("sdf: names.sdf: AA.TXT: is one file name on Windows with aa.txt "
                        "(letter case and trailing dots and spaces do not count), none of them "
                        "extracted\n"));
  EXPECT_THAT(result.err, HasSubstr("sdf: names.sdf: aa.txt: is one file name on Windows with "
                                    "AA.TXT"));
  EXPECT_THAT(result.err, HasSubstr("sdf: names.sdf: FOO.: name ends in a dot or a space, which "
                                    "Windows drops, refused\n"));
  EXPECT_THAT(result.err, HasSubstr("sdf: names.sdf: BAR : name ends in a dot or a space"));
  const std::map<std::string, std::string> expected = {
      {"BAR", "bar"}, {"FOO", "foo"}, {"KEEP.TXT", "kept"}};
  EXPECT_EQ(Snapshot(dir / "out"), expected);
  EXPECT_EQ(result.out, "names.sdf: FAILED, 3 of 7 files extracted into out, 4 problems\n");
}
#endif

}  // namespace
}  // namespace sdf
