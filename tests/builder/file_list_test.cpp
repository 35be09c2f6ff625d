#include "builder/file_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_lock.h"
#include "platform/replacing_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

int Sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(CompareListEntriesTest, FoldsLettersToLowerCaseThenBreaksTiesByRawBytes) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"apple", "Banana", -1},
      {"APPLE", "banana", -1},
      {"_x", "ax", -1},  // '_' lies between the upper- and the lower-case letters
      {"_x", "AX", -1},
      {"Zeta", "_x", 1},
      {"9", "a", -1},
      {"Maps/Town.map", "Maps.txt", 1},  // '/' after '.'
      {"Maps/Town.map", "mapsA", -1},
      {"ab", "ABC", -1},   // a prefix first
      {"Abc", "abc", -1},  // equal but for case: raw bytes, upper case first
      {"aBc", "abC", -1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"\xc3\xa9", "z", 1},  // bytes above ASCII compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareListEntries(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareListEntries(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(FileListTest, AddListEntryKeepsOneEntryPerCaseBlindPathInDisplayOrder) {
  FileList list("/");
  EXPECT_TRUE(list.AddListEntry("maps/Town.map"));
  EXPECT_TRUE(list.AddListEntry("_intro.txt"));
  EXPECT_FALSE(list.AddListEntry("MAPS/TOWN.MAP"));
  EXPECT_TRUE(list.AddListEntry("Maps/Town.ma"));  // whole entries are compared, not prefixes
  EXPECT_TRUE(list.AddListEntry("Alpha.txt"));
  EXPECT_FALSE(list.AddListEntry(""));
  EXPECT_THAT(list.entries(),
              ElementsAre("_intro.txt", "Alpha.txt", "Maps/Town.ma", "maps/Town.map"));
  // Added after a read of the sorted list, still sorted on the next read.
  EXPECT_TRUE(list.AddListEntry("b.txt"));
  EXPECT_THAT(list.entries(),
              ElementsAre("_intro.txt", "Alpha.txt", "b.txt", "Maps/Town.ma", "maps/Town.map"));
}

// The list sorts in CompareListEntries' order, whatever order the entries came in.
TEST(FileListTest, EntriesComeInTheOrderOfCompareListEntries) {
  const std::vector<std::string> ordered = {
      "9",     "_x",        "ab",  "aBc/d",   "Apple", "b/_z",  "B/a",     "banana",
      "maps.txt", "Maps/Town.map", "Maps/Town.map.bak", "mapsA", "zeta", "\xc3\xa9"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    ASSERT_LT(CompareListEntries(ordered[i], ordered[i + 1]), 0) << ordered[i];
  }
  for (std::size_t shift = 0; shift < ordered.size(); ++shift) {
    FileList list("/");
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      // Every other one from the end, then the rest: no run of the input is in order.
      const std::size_t at = (shift + i * 5) % ordered.size();
      ASSERT_TRUE(list.AddListEntry(ordered[at])) << ordered[at];
    }
    EXPECT_THAT(list.entries(), ElementsAreArray(ordered)) << "shift " << shift;
  }
}

TEST(FileListTest, DeleteEntriesRemovesTheSelectedIndexesOfTheDisplayOrder) {
  FileList list("/");
  for (const char* entry : {"f", "B", "d", "a", "E", "c"}) list.AddListEntry(entry);

  // Of a, B, c, d, E, f, before the list was ever read: the 2nd, 3rd and 5th.
  list.DeleteEntries({4, 1, 2, 2, 99});  // repeats and strays ignored
  EXPECT_THAT(list.entries(), ElementsAre("a", "d", "f"));

  list.DeleteEntries({});
  EXPECT_THAT(list.entries(), ElementsAre("a", "d", "f"));

  // A deleted entry no longer counts as a duplicate.
  EXPECT_TRUE(list.AddListEntry("b"));
  EXPECT_THAT(list.entries(), ElementsAre("a", "b", "d", "f"));
}

#ifndef _WIN32
// The tree holds symbolic links and a FIFO, and its expectations are POSIX paths ('/' only,
// names compared by their bytes). file_list_windows_test.cpp has the Windows rules.
// What a way into the list did: the entries afterwards, and how many outside-messages and
// refusals it gave.
void ExpectChange(const FileList& list, const ListChange& change,
                  const std::vector<std::string>& entries, std::size_t messages,
                  std::size_t refused) {
  EXPECT_THAT(list.entries(), ElementsAreArray(entries));
  EXPECT_EQ(change.added, entries.size());
  EXPECT_EQ(change.messages.size(), messages);
  for (const std::string& message : change.messages) {
    EXPECT_EQ(message, kOutsideBaseDirMessage);
  }
  EXPECT_EQ(change.refused.size(), refused);
}

// A temporary directory with the base directory "Data" in it and its neighbours:
//   Data/a.txt  Data/old.SDF  Data/old.sdf.bak  Data/a.sdf  Data/Sfx/Boom.wav  Data/Sfx/Hit.wav
//   Data/Maps/Town.map  Data/Maps/TOWN.MAP
//   Data/Pack/{a.gz, abc, README.TXT, pack.sdf, Sub/music.mpd}
//   Data/Names/{abcd, abcde, x.SdF, y.sdf.old}
//   Data/Links/{ToSub -> ../Pack/Sub, ToOther -> ../../Other, Loop -> .., Readme.lnk ->
//               ../Pack/README.TXT, Dangling -> missing, fifo.pipe}
//   Data2/x.txt  Other/x.txt  Other/y.txt  Other/z.txt  Alias -> Data
class FileListTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"Data/a.txt",
                             "Data/old.SDF",
                             "Data/old.sdf.bak",
                             "Data/a.sdf",
                             "Data/Sfx/Boom.wav",
                             "Data/Sfx/Hit.wav",
                             "Data/Maps/Town.map",
                             "Data/Maps/TOWN.MAP",
                             "Data/Pack/a.gz",
                             "Data/Pack/abc",
                             "Data/Pack/README.TXT",
                             "Data/Pack/pack.sdf",
                             "Data/Pack/Sub/music.mpd",
                             "Data/Names/abcd",
                             "Data/Names/abcde",
                             "Data/Names/x.SdF",
                             "Data/Names/y.sdf.old",
                             "Data2/x.txt",
                             "Other/x.txt",
                             "Other/y.txt",
                             "Other/z.txt"}) {
      dir_.Write(file, file);
    }
    fs::create_directory(dir_ / "Data/Links");
    fs::create_directory_symlink("../Pack/Sub", dir_ / "Data/Links/ToSub");
    fs::create_directory_symlink("../../Other", dir_ / "Data/Links/ToOther");
    fs::create_directory_symlink("..", dir_ / "Data/Links/Loop");
    fs::create_symlink("../Pack/README.TXT", dir_ / "Data/Links/Readme.lnk");
    fs::create_symlink("missing", dir_ / "Data/Links/Dangling");
    ASSERT_EQ(::mkfifo((dir_ / "Data/Links/fifo.pipe").c_str(), 0600), 0);
    fs::create_directory_symlink("Data", dir_ / "Alias");
  }

  fs::path Base() const { return dir_ / "Data"; }
  fs::path At(const std::string& relative) const { return dir_ / relative; }

  TempDir dir_;
};

TEST_F(FileListTreeTest, BaseDirIsResolvedOnce) {
  const fs::path expected = fs::canonical(Base());
  EXPECT_EQ(FileList(Base()).baseDir(), expected);
  EXPECT_EQ(FileList(Base() / "").baseDir(), expected);
  EXPECT_EQ(FileList(At("Alias")).baseDir(), expected);
  EXPECT_EQ(FileList(At("Data/Sfx/..")).baseDir(), expected);
}

TEST_F(FileListTreeTest, RelativeToBaseNeedsAComponentBoundaryAndFollowsTheFileSystem) {
  const FileList list(Base());
  const struct {
    std::string path;
    std::optional<std::string> relative;
  } cases[] = {
      {At("Data/Maps/Town.map").string(), "Maps/Town.map"},
      {At("Data").string(), ""},
      {At("Data/").string(), ""},
      {At("Data/Sfx/..").string(), ""},
      {At("Data/Sfx/").string(), "Sfx"},
      {At("Data/Sfx/../a.txt").string(), "a.txt"},
      // The system cannot go through a missing directory, so this names nothing; resolving it
      // by text would let "missing/../link" skip a link that leads outside.
      {At("Data/Nowhere/../a.txt").string(), std::nullopt},
      {At("Other/../Data/a.txt").string(), "a.txt"},
      {At("Alias/Maps/Town.map").string(), "Maps/Town.map"},       // a link to the base
      {At("Data/Links/Loop/a.txt").string(), "Links/Loop/a.txt"},  // a link inside it, as given
      {At("Data/Links/ToSub/music.mpd").string(), "Links/ToSub/music.mpd"},
      // Spelled without the "..", the path would name another file: the resolved one counts.
      {At("Data/Links/ToSub/../README.TXT").string(), "Pack/README.TXT"},
      {At("Data/Links/Readme.lnk").string(), "Links/Readme.lnk"},  // the name as given
      {"Maps/Town.map", "Maps/Town.map"},          // relative paths are taken against the base
      {At("Data2/x.txt").string(), std::nullopt},  // a sibling that begins with the same name
      {At("Data2").string(), std::nullopt},
      {At("data/a.txt").string(), std::nullopt},  // the file system's case is exact
      {At("Other/x.txt").string(), std::nullopt},
      {At("Data/Links/ToOther/x.txt").string(), std::nullopt},
      {At("Data/..").string(), std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(list.RelativeToBase(c.path), c.relative) << c.path;
}

TEST_F(FileListTreeTest, RootAsBaseDirKeepsEveryPathButItsLeadingSeparator) {
  const FileList list("/");
  const std::string file = fs::canonical(At("Data/a.txt")).string();
  EXPECT_EQ(list.RelativeToBase(file), file.substr(1));
  EXPECT_EQ(list.RelativeToBase("/"), "");

  FileList dropped("/");
  const ListChange change = dropped.AddDroppedItems({file});
  EXPECT_THAT(change.messages, IsEmpty());
  EXPECT_THAT(dropped.entries(), ElementsAre(file.substr(1)));
}

struct ItemsCase {
  const char* label;
  std::vector<std::string> items;  // relative to the temporary directory
  std::vector<std::string> entries;
  std::size_t messages;
  std::size_t refused;
};

TEST_F(FileListTreeTest, DroppedItems) {
  const std::vector<std::string> everything = {
      "a.txt",       "Links/Readme.lnk", "Maps/TOWN.MAP",      "Names/abcde",  "Names/y.sdf.old",
      "old.sdf.bak", "Pack/README.TXT",  "Pack/Sub/music.mpd", "Sfx/Boom.wav", "Sfx/Hit.wav",
  };
  const ItemsCase cases[] = {
      {"a file inside", {"Data/Maps/Town.map"}, {"Maps/Town.map"}, 0, 0},
      {"a second spelling by case is a duplicate",
       {"Data/Maps/Town.map", "Data/Maps/TOWN.MAP"},
       {"Maps/Town.map"},
       0,
       0},
      {"a file outside", {"Other/x.txt"}, {}, 1, 1},
      {"outside with inside", {"Other/x.txt", "Data/a.txt"}, {"a.txt"}, 1, 1},
      {"one message per outside item",
       {"Other/x.txt", "Data/a.txt", "Other/y.txt", "Data2/x.txt"},
       {"a.txt"},
       3,
       3},
      {"an outside directory", {"Other"}, {}, 1, 1},
      {"the sibling directory", {"Data2"}, {}, 1, 1},
      {"a link leading out of the base", {"Data/Links/ToOther"}, {}, 1, 1},
      {"a directory", {"Data/Pack"}, {"Pack/README.TXT", "Pack/Sub/music.mpd"}, 0, 0},
      {"a short name dropped as a file", {"Data/Pack/a.gz"}, {"Pack/a.gz"}, 0, 0},
      {"a file named .SDF", {"Data/old.SDF"}, {}, 0, 0},
      {"a name that only contains .sdf", {"Data/old.sdf.bak"}, {"old.sdf.bak"}, 0, 0},
      {"through ..", {"Data/Sfx/../a.txt"}, {"a.txt"}, 0, 0},
      {"through a link to the base", {"Alias/Sfx/Hit.wav"}, {"Sfx/Hit.wav"}, 0, 0},
      {"the walk's name rule", {"Data/Names"}, {"Names/abcde", "Names/y.sdf.old"}, 0, 0},
      // Links to directories (one a cycle, one leading out) are not walked, and the one out
      // of the base is named; a link to a file is a file; a dangling link and a FIFO cannot
      // be read.
      {"links in a walked directory", {"Data/Links"}, {"Links/Readme.lnk"}, 0, 3},
      {"neither file nor directory", {"Data/missing.txt", "Data/Links/fifo.pipe"}, {}, 0, 2},
      {"missing and outside", {"Other/missing.txt"}, {}, 1, 1},
      {"the base itself", {"Data"}, everything, 0, 3},
      {"the base through its link", {"Alias"}, everything, 0, 3},
  };
  for (const ItemsCase& c : cases) {
    SCOPED_TRACE(c.label);
    FileList list(Base());
    std::vector<fs::path> items;
    for (const std::string& item : c.items) items.push_back(At(item));
    const ListChange change = list.AddDroppedItems(items);
    ExpectChange(list, change, c.entries, c.messages, c.refused);
  }
}

TEST_F(FileListTreeTest, RefusedItemsNameThePathAsGivenAndWhy) {
  FileList list(Base());
  const ListChange change =
      list.AddDroppedItems({At("Other/x.txt"), At("Data/missing.txt"), "a.txt", "Sfx"});
  EXPECT_THAT(list.entries(), ElementsAre("a.txt", "Sfx/Boom.wav", "Sfx/Hit.wav"));
  ASSERT_EQ(change.refused.size(), 2u);
  EXPECT_EQ(change.refused[0].path, At("Other/x.txt").string());
  EXPECT_EQ(change.refused[0].reason, "outside the base directory");
  EXPECT_EQ(change.refused[1].path, At("Data/missing.txt").string());
  EXPECT_THAT(change.refused[1].reason, ::testing::HasSubstr("No such file or directory"));
}

TEST_F(FileListTreeTest, DroppingMoreAddsOnlyWhatIsNew) {
  FileList list(Base());
  EXPECT_EQ(list.AddDroppedItems({At("Data/Pack/Sub/music.mpd")}).added, 1u);
  const ListChange change = list.AddDroppedItems({At("Data/Pack"), At("Data/Pack/README.TXT")});
  EXPECT_EQ(change.added, 1u);
  EXPECT_THAT(change.refused, IsEmpty());
  EXPECT_THAT(list.entries(), ElementsAre("Pack/README.TXT", "Pack/Sub/music.mpd"));
}

struct SelectionCase {
  const char* label;
  std::string directory;  // relative to the temporary directory
  std::vector<std::string> names;
  bool single;  // one path (directory / the name) instead of a directory and names
  std::vector<std::string> entries;
  std::size_t messages;
  std::size_t refused;
};

TEST_F(FileListTreeTest, FileOpenSelections) {
  const SelectionCase cases[] = {
      {"one file", "Data/Maps", {"Town.map"}, true, {"Maps/Town.map"}, 0, 0},
      {"one .SDF file", "Data", {"a.sdf"}, true, {}, 0, 0},
      {"one file outside", "Other", {"x.txt"}, true, {}, 1, 1},
      {"one missing file", "Data", {"gone.txt"}, true, {}, 0, 1},
      {"one directory", "Data", {"Sfx"}, true, {}, 0, 1},
      {"several in the base",
       "Data",
       {"a.txt", "old.SDF", "old.sdf.bak"},
       false,
       {"a.txt", "old.sdf.bak"},
       0,
       0},
      {"several below it",
       "Data/Sfx",
       {"Hit.wav", "Boom.wav"},
       false,
       {"Sfx/Boom.wav", "Sfx/Hit.wav"},
       0,
       0},
      {"several through a link", "Alias/Sfx", {"Hit.wav"}, false, {"Sfx/Hit.wav"}, 0, 0},
      {"duplicates by case", "Data/Maps", {"TOWN.MAP", "Town.map"}, false, {"Maps/TOWN.MAP"}, 0, 0},
      {"several outside: one message", "Other", {"x.txt", "y.txt", "z.txt"}, false, {}, 1, 3},
      {"the sibling", "Data2", {"x.txt"}, false, {}, 1, 1},
      {"missing and climbing names",
       "Data/Sfx",
       {"gone.wav", "../a.txt", "..", "Hit.wav"},
       false,
       {"Sfx/Hit.wav"},
       0,
       3},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    FileList list(Base());
    const ListChange change = c.single ? list.AddSelection(At(c.directory) / c.names.front())
                                       : list.AddSelection(At(c.directory), c.names);
    ExpectChange(list, change, c.entries, c.messages, c.refused);
  }
}

TEST_F(FileListTreeTest, AddDirectoryTreeRefusesWhatItCannotWalk) {
  FileList list(Base());
  const ListChange outside = list.AddDirectoryTree(At("Other"));
  EXPECT_THAT(outside.messages, ElementsAre(kOutsideBaseDirMessage));
  EXPECT_EQ(outside.refused.size(), 1u);

  const ListChange missing = list.AddDirectoryTree(At("Data/Nowhere"));
  EXPECT_THAT(missing.messages, IsEmpty());
  EXPECT_EQ(missing.refused.size(), 1u);

  const ListChange file = list.AddDirectoryTree(At("Data/a.txt"));
  EXPECT_EQ(file.refused.size(), 1u);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(FileListTreeTest, PathsAnArchiveCannotHoldAreRefusedAtTheList) {
  std::string deep = "Deep";
  for (int i = 0; i < 14; ++i) deep += "/d" + std::to_string(i);
  const std::string longDir(130, 'L');
  const std::string longPath = longDir + "/" + longDir + "/long-name.txt";  // 275 characters
  dir_.Write("Data/" + deep + "/ok.txt", "x");                              // 15 separators: fits
  dir_.Write("Data/" + deep + "/d14/too-deep.txt", "x");                    // 16 separators
  dir_.Write("Data/" + longPath, "x");
  FileList list(Base());
  ListChange change = list.AddDroppedItems({Base() / "Deep", Base() / longDir});
  EXPECT_THAT(list.entries(), ElementsAre(deep + "/ok.txt"));
  ASSERT_EQ(change.beyondLimits.size(), 2u);
  EXPECT_THAT(change.beyondLimits[0].reason, HasSubstr("more than 15 directories deep"));
  EXPECT_THAT(change.beyondLimits[1].reason, HasSubstr("longer than 255 characters"));
  EXPECT_EQ(change.refused.size(), 2u);
  EXPECT_TRUE(change.messages.empty());
}

// What an archive cannot hold, or must not, found by the walk of the base directory: a name
// with a backslash (the tree would read "lnk\\id_key" as lnk/id_key, through the link, out of
// the base directory), a file of 2 GiB, two names that differ only in case; and a link to a
// directory out of the base, named but not walked.
TEST(FileListRulesTest, WhatAnArchiveCannotHoldIsNamedWhenListed) {
  TempDir dir;
  dir.Write("secret/id_key", "outside");
  const fs::path base = dir / "base";
  fs::create_directories(base / "sub");
  fs::create_directory_symlink("../secret", base / "lnk");
  dir.Write("base/lnk\\id_key", "decoy");
  dir.Write("base/a\\b.txt", "x");
  dir.Write("base/README.TXT", "x");
  dir.Write("base/Readme.txt", "x");
  dir.Write("base/ok.txt", "x");
  fs::resize_file(dir.Write("base/big.bin", ""), std::uint64_t{1} << 31);

  FileList list(base);
  const ListChange change = list.AddDroppedItems({base});
  EXPECT_THAT(list.entries(), ElementsAre("ok.txt", "README.TXT"));
  std::vector<std::string> named;
  for (const Problem& problem : change.beyondLimits) {
    named.push_back(fs::path(problem.path).filename().string() + ": " + problem.reason);
  }
  EXPECT_THAT(named, ::testing::UnorderedElementsAre(
                         "a\\b.txt: cannot be packed: " + std::string(kBackslashReason),
                         "lnk\\id_key: cannot be packed: " + std::string(kBackslashReason),
                         "big.bin: cannot be packed: file is 2 GiB or larger"));
  EXPECT_EQ(change.refused.size(), 4u);
  EXPECT_THAT(change.refused, Contains(Field(&Problem::path, (base / "lnk").string())));
  ASSERT_EQ(change.caseVariants.size(), 1u);
  EXPECT_EQ(change.caseVariants[0].path, (base / "Readme.txt").string());
  EXPECT_EQ(change.caseVariants[0].listed, "README.TXT");
  EXPECT_THAT(CaseVariantReason(change.caseVariants[0]), HasSubstr("README.TXT is listed"));

  // The same rules for files named one by one; the same entry again is no case variant.
  const ListChange again = list.AddDroppedItems({base / "README.TXT", base / "lnk\\id_key"});
  EXPECT_EQ(again.added, 0u);
  EXPECT_THAT(again.caseVariants, IsEmpty());
  ASSERT_EQ(again.refused.size(), 1u);
  EXPECT_THAT(again.refused[0].reason, HasSubstr(kBackslashReason));
  EXPECT_THAT(list.entries(), ElementsAre("ok.txt", "README.TXT"));
}

// Names like those of a build's own files say nothing about whose a file is: the user's are
// listed like any other file. Only what a build provably made while it runs is left out of a
// walk, and a file of those named by the user is refused with its reason, never in silence.
TEST(FileListRulesTest, OnlyFilesProvenABuildsOwnAreLeftOut) {
  TempDir dir;
  const fs::path base = dir / "base";
  const std::vector<std::string> users = {".sdf-backup",           ".sdf-lock-0123456789abcdef",
                                          ".notes.tmp-2024-01-05", ".sdf-run-ABCDEFGH/notes.txt",
                                          "sub/.sdf-4711-0.tmp",   "sub/.sdf-XyZ789"};
  for (const std::string& name : users) dir.Write("base/" + name, "the user's");
  std::error_code error;
  auto lock = FileLock::TryAcquire(base / "Game0.SDF", error);
  auto running = ReplacingFile::Create(base / "Game0.SDF", error);
  ASSERT_TRUE(lock && running) << error.message();

  FileList list(base);
  const ListChange walked = list.AddDroppedItems({base});
  EXPECT_THAT(list.entries(), ::testing::UnorderedElementsAreArray(users));
  EXPECT_THAT(walked.refused, IsEmpty());

  FileList named(base);
  const ListChange change = named.AddDroppedItems(
      {base / ".sdf-backup", running->temporaryPath(), FileLock::LockFileOf(base / "Game0.SDF")});
  EXPECT_THAT(named.entries(), ElementsAre(".sdf-backup"));
  ASSERT_EQ(change.refused.size(), 2u);
  for (const Problem& problem : change.refused) {
    EXPECT_THAT(problem.reason, HasSubstr("a temporary or lock file of a build")) << problem.path;
  }
}

// A walk of many directories reports in one order, whichever directories are read first
// behind it: a directory's items in display order, and the last subdirectory of a directory
// walked first, down to its end, before the one above it. Problems, case variants and the
// sizes of what is listed all come from the directory listed last.
TEST(FileListRulesTest, AWideTreeIsWalkedAndReportedInOneOrder) {
  TempDir dir;
  const fs::path base = dir / "base";
  constexpr int kDirectories = 24;
  std::vector<std::string> expectedRefused, expectedVariants, expectedEntries;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string name = "d" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    dir.Write("base/" + name + "/CASE.TXT", std::string(std::size_t(d), 'x'));
    dir.Write("base/" + name + "/Case.txt", "the other spelling");
    dir.Write("base/" + name + "/s/deep.txt", "below");
    fs::create_symlink("missing", base / name / "Dangling");
    fs::create_symlink("missing", base / name / "s" / "Dangling");
    expectedEntries.push_back(name + "/CASE.TXT");
    expectedEntries.push_back(name + "/s/deep.txt");
  }
  for (int d = kDirectories - 1; d >= 0; --d) {
    const std::string name = "d" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    expectedRefused.push_back((base / name / "Dangling").string());
    expectedRefused.push_back((base / name / "s" / "Dangling").string());
    expectedVariants.push_back((base / name / "Case.txt").string());
  }
  for (int run = 0; run < 3; ++run) {
    FileList list(base);
    const ListChange walked = list.AddDroppedItems({base});
    EXPECT_THAT(list.entries(), ElementsAreArray(expectedEntries));
    std::vector<std::string> refused, variants;
    for (const Problem& problem : walked.refused) refused.push_back(problem.path);
    for (const CaseVariant& variant : walked.caseVariants) variants.push_back(variant.path);
    EXPECT_THAT(refused, ElementsAreArray(expectedRefused));
    EXPECT_THAT(variants, ElementsAreArray(expectedVariants));
    EXPECT_EQ(walked.added, expectedEntries.size());
  }
}

// A link inside the base directory that leads out of it is refused and named, however it is
// met: named, dropped, reached in a walk, a link to a file or to a directory, or a link in a
// directory component; a link that stays inside is a file like any other.
TEST(FileListRulesTest, ALinkOutOfTheBaseIsRefusedAndNamed) {
  TempDir dir;
  dir.Write("secret/key.txt", "the secret");
  const fs::path base = dir / "base";
  dir.Write("base/d/plain.txt", "x");
  fs::create_symlink("../../secret/key.txt", base / "d/link.txt");
  fs::create_symlink("plain.txt", base / "d/inside.txt");
  fs::create_directory_symlink("../secret", base / "out");
  fs::create_symlink("link.txt", base / "d/chain.txt");  // through a link that leads out

  FileList list(base);
  const ListChange walked = list.AddDroppedItems({base});
  EXPECT_THAT(list.entries(), ElementsAre("d/inside.txt", "d/plain.txt"));
  std::vector<std::string> refused;
  for (const Problem& problem : walked.refused) refused.push_back(problem.path);
  EXPECT_THAT(refused, ::testing::UnorderedElementsAre((base / "d/chain.txt").string(),
                                                       (base / "d/link.txt").string(),
                                                       (base / "out").string()));
  for (const Problem& problem : walked.refused) {
    EXPECT_THAT(problem.reason, HasSubstr("leads outside the base directory"));
  }

  for (const fs::path& item : {base / "d/link.txt", base / "d/chain.txt", base / "out/key.txt"}) {
    FileList one(base);
    ListChange change = one.AddDroppedItems({item});
    EXPECT_THAT(one.entries(), IsEmpty()) << item;
    ASSERT_EQ(change.refused.size(), 1u) << item;
    EXPECT_EQ(change.refused[0].path, item.string());
    FileList selected(base);
    change = selected.AddSelection(item);
    EXPECT_THAT(selected.entries(), IsEmpty()) << item;
    EXPECT_EQ(change.refused.size(), 1u) << item;
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace sdf
