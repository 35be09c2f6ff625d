/*
 * Exercises DirTable, which turns file paths into one record per directory, with the root as
 * record 0 and its entries in insertion order until a sort. AddFileEntry hands back nothing on
 * success and otherwise a problem holding the refused path and a reason, which is why setup calls
 * are wrapped in ASSERT_FALSE. The tests follow a path into records, entry fields and child
 * indexes, then check sort order, reset, growth past 1024 directories and refusals. Lookup ignores
 * ASCII case and treats both separators alike, while a record's directory path keeps the spelling
 * that created it.
 */
#include "archive/dir_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sdf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two fields differ in case on purpose: dirPath has the spelling of the path that first made
// the directory, names are upper-cased as the table stores them.
struct Expected {
  std::string dirPath;
  std::vector<std::string> names;  // entries in insertion order; a trailing '/' marks a dir
};

// Reduces the table to paths and names, so the tree cases needn't spell out sizes, flags or child
// indexes. The order of records and entries is kept, because the cases check it.
std::vector<Expected> Describe(const DirTable& table) {
  std::vector<Expected> out;
  for (const DirRecord& record : table.records()) {
    Expected e{record.dirPath, {}};
    for (const EntryRecord& entry : record.entries) {
      e.names.push_back(entry.name + (entry.IsDirectory() ? "/" : ""));
    }
    out.push_back(e);
  }
  return out;
}

// ElementsAreArray compares elements with this operator.
bool operator==(const Expected& a, const Expected& b) {
  return a.dirPath == b.dirPath && a.names == b.names;
}

// GoogleTest finds this by argument lookup and uses it in failure messages; without it a mismatch
// would be shown as raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{'" << e.dirPath << "':";
  for (const auto& n : e.names) *os << " " << n;
  *os << "}";
}

struct TreeCase {
  const char* what;
  std::vector<std::string> paths;
  std::vector<Expected> records;
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.what;
}

class DirTableTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DirTableTreeTest, BuildsRecordsInCreationOrder) {
  DirTable table;
  // The path is streamed because a case adds several files and a failure should tell which one was
  // refused.
  for (const auto& path : GetParam().paths) ASSERT_FALSE(table.AddFileEntry(path, 1)) << path;
  EXPECT_THAT(Describe(table), ::testing::ElementsAreArray(GetParam().records));
}

// In the second case MAPS finds the existing Maps record, so no second one is made, yet the new
// Level2 record takes its path from the second file: "MAPS\Level2" beside "Maps\Level1". Cases are
// named by index because GoogleTest doesn't accept the spaces of `what` in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirTableTreeTest,
    ::testing::Values(TreeCase{"a file without separator lands in the root",
                               {"README.TXT"},
                               {{"", {"README.TXT"}}}},
                      TreeCase{"nested directories, then a sibling found case-blind",
                               {"Maps\\Level1\\Sky.tga", "MAPS\\Level2\\a.tga"},
                               {{"", {"MAPS/"}},
                                {"Maps", {"LEVEL1/", "LEVEL2/"}},
                                {"Maps\\Level1", {"SKY.TGA"}},
                                {"MAPS\\Level2", {"A.TGA"}}}},
                      TreeCase{"both separators name the same directory",
                               {"Sound/x.wav", "Sound\\y.wav", "A/B/x", "A\\B\\y"},
                               {{"", {"SOUND/", "A/"}},
                                {"Sound", {"X.WAV", "Y.WAV"}},
                                {"A", {"B/"}},
                                {"A/B", {"X", "Y"}}}},
                      TreeCase{"names keep every byte but the ASCII letters",
                               {"d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9.txt"},
                               {{"", {"D\xC3\xA9J\xC3\xA0/"}},
                                {"d\xC3\xA9j\xC3\xA0", {"\xC3\xA9T\xC3\xA9.TXT"}}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(DirTableTest, EntryFieldsOfANestedFile) {
  DirTable table;
  ASSERT_FALSE(table.AddFileEntry("Maps\\Level1\\Sky.tga", 10));
  ASSERT_EQ(table.dirCount(), 3u);
  const EntryRecord& maps = table.records()[0].entries.at(0);
  EXPECT_EQ(maps.fullPath, "MAPS");
  // childIndex is the position of the directory's own record: MAPS is record 1 and LEVEL1 is
  // record 2, as the root takes 0.
  EXPECT_EQ(maps.childIndex, 1u);
  EXPECT_EQ(maps.flags, 1);
  EXPECT_EQ(table.records()[1].entries.at(0).childIndex, 2u);
  const EntryRecord& sky = table.records()[2].entries.at(0);
  EXPECT_EQ(sky.name, "SKY.TGA");
  EXPECT_EQ(sky.fullPath, "MAPS\\LEVEL1\\SKY.TGA");
  // sourcePath keeps the case of the input but has '/' as separator, whereas fullPath is
  // upper-cased and joined with '\'.
  EXPECT_EQ(sky.sourcePath, "Maps/Level1/Sky.tga");
  EXPECT_EQ(sky.size, 10u);
  EXPECT_EQ(sky.flags, 0);
}

// Names are stored upper-cased but ordered as if lower-cased. For "A_B" against "AB", '_' is 0x5F
// and 'b' is 0x62, so "A_B" comes first; comparing the stored 'B' (0x42) would reverse them. The
// same rule puts "[X", "_Z.TXT" and "`Y" ahead of "A".
TEST(DirTableTest, SortPutsTheBytesBetweenZAndABeforeLetters) {
  DirTable table;
  for (const char* name : {"b.txt", "A.txt", "_z.txt", "AB", "A_B", "a", "[x", "`y", "9"}) {
    ASSERT_FALSE(table.AddFileEntry(name, 0)) << name;
  }
  table.SortDirEntries();
  std::vector<std::string> names;
  for (const auto& entry : table.records()[0].entries) names.push_back(entry.name);
  EXPECT_THAT(names, ElementsAre("9", "[X", "_Z.TXT", "`Y", "A", "A.TXT", "A_B", "AB", "B.TXT"));
}

TEST(DirTableTest, CompareEntryNamesIsCaseBlindByteOrder) {
  EXPECT_LT(CompareEntryNames("_X", "AB"), 0);
  EXPECT_LT(CompareEntryNames("A_B", "AB"), 0);
  EXPECT_LT(CompareEntryNames("A", "AB"), 0);
  EXPECT_EQ(CompareEntryNames("abc", "ABC"), 0);
  // Needs an unsigned comparison: as a signed char 0xC3 is negative and would sort before 'Z'.
  EXPECT_GT(CompareEntryNames("\xC3", "Z"), 0);  // bytes above 0x7F sort after letters
}

TEST(DirTableTest, ResetLeavesTheRootAlone) {
  DirTable table;
  ASSERT_FALSE(table.AddFileEntry("a/b.txt", 1));
  table.ResetDirTable();
  EXPECT_EQ(table.dirCount(), 1u);
  EXPECT_TRUE(table.records()[0].entries.empty());
  EXPECT_EQ(table.fileCount(), 0u);
  // A name index that outlived the reset would refuse this path as already in the archive.
  EXPECT_FALSE(table.AddFileEntry("a/b.txt", 1)) << "the indexes were cleared too";
}

TEST(DirTableTest, GrowsPastATableOf1024Directories) {
  DirTable table;
  for (int i = 0; i < 1100; ++i) {
    std::string path = "d" + std::to_string(i) + "/f";
    ASSERT_FALSE(table.AddFileEntry(path, 0)) << path;
  }
  // 1100 directories plus the root.
  EXPECT_EQ(table.dirCount(), 1101u);
}

#ifndef _WIN32  // needs file.txt beside FILE.TXT/, which a case-blind file system cannot hold
TEST(DirTableTest, RefusesPathsTheFormatCannotHold) {
  std::string deep15, deep16;
  for (int i = 0; i < 15; ++i) deep15 += "q/";
  // Must be built before the final "x" goes onto deep15. It ends up with 16 separators, one more
  // than the limit, and deep15 with exactly 15.
  deep16 = deep15 + "q/x";
  deep15 += "x";
  const std::string long256(256, 'n');
  const std::string long255(255, 'n');

  struct Case {
    std::string path;
    const char* reason;
  };
  // Each reason is a substring of the expected message. The NUL case passes an explicit length of
  // 3, since a plain literal would end at the NUL and become "a", which is refused for a different
  // reason.
  const Case cases[] = {
      {"", "empty path"},
      {"/file.txt", "not relative"},
      {"a//b", "empty component"},
      {"a/", "empty component"},
      {"./file.txt", "'.' or '..'"},
      {"A/../file.txt", "'.' or '..'"},
      {std::string("a\0b", 3), "NUL"},
      {deep16, "more than 15 directories deep"},
      {long256, "longer than 255 characters"},
      {"FILE.TXT", "already in the archive"},
      {"a/FILE.TXT", "already in the archive"},
      {"FILE.TXT/x", "has the name of a file"},
      {"a", "has the name of a directory"},
  };
  DirTable table;
  // These four files set up the collisions below: "FILE.TXT" and "a/FILE.TXT" meet existing files
  // in another case, "FILE.TXT/x" needs a file as its directory, and "a" meets the directory made
  // for "A/file.txt".
  ASSERT_FALSE(table.AddFileEntry("file.txt", 1));
  ASSERT_FALSE(table.AddFileEntry("A/file.txt", 1));
  ASSERT_FALSE(table.AddFileEntry(deep15, 0)) << "15 separators are allowed";
  ASSERT_FALSE(table.AddFileEntry(long255, 0)) << "255 characters are allowed";
  const std::uint32_t dirsBefore = table.dirCount();
  for (const auto& c : cases) {
    // Only a directory on the way named like a file shows when the directories are made.
    const bool knownFromPath =
        std::string_view(c.reason).find("name of a file") == std::string_view::npos;
    // CheckNewFile runs first and must give the same verdict as AddFileEntry for every case but
    // "FILE.TXT/x", where it reports nothing.
    EXPECT_EQ(table.CheckNewFile(c.path).has_value(), knownFromPath) << c.path;
    auto problem = table.AddFileEntry(c.path, 1);
    ASSERT_TRUE(problem) << c.path;
    EXPECT_EQ(problem->path, c.path);
    EXPECT_THAT(problem->reason, HasSubstr(c.reason)) << c.path;
  }
  EXPECT_EQ(table.dirCount(), dirsBefore) << "a refused file leaves no directory behind";
  EXPECT_EQ(table.fileCount(), 4u);
}
#endif

TEST(DirTableTest, FilesOf2GiBAreRefused) {
  DirTable table;
  // The largest size accepted is 2^31 - 1. The shift is done in 64 bits because 1 << 31 does not
  // fit a signed 32-bit int.
  EXPECT_FALSE(table.AddFileEntry("just-below", (std::uint64_t{1} << 31) - 1));
  auto problem = table.AddFileEntry("two-gib", std::uint64_t{1} << 31);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, "two-gib");
  EXPECT_THAT(problem->reason, HasSubstr("2 GiB or larger"));
  EXPECT_EQ(table.fileCount(), 1u);
}

}  // namespace
}  // namespace sdf
