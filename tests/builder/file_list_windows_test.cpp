// The list rules as Windows has them: '\' and '/' both separate, entries use '\', the base
// directory test ignores ASCII case, and names outside ASCII keep their spelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "builder/file_list.h"
#include "platform/path_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FileListWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"Data/a.txt", "Data/Maps/Town.map", "Data/Maps/Level1/Sky.tga",
                             "Data/\xc3\x9c"
                             "ber/Gr\xc3\xbc\xc3\x9f"
                             "e.txt",
                             "Data2/x.txt"}) {
      dir_.Write(file, file);
    }
  }
  // `relative` under the temporary directory, spelt with the given separators and case.
  std::string At(const std::string& relative) const {
    return Utf8FromPath(dir_.path()) + "\\" + relative;
  }

  TempDir dir_;
};

TEST_F(FileListWindowsTest, EntriesUseBackslashWhicheverSeparatorCameIn) {
  FileList list(dir_ / "Data");
  const struct {
    std::string path;
    std::optional<std::string> relative;
  } cases[] = {
      {At("Data\\Maps\\Town.map"), "Maps\\Town.map"},
      {At("Data/Maps/Town.map"), "Maps\\Town.map"},
      {At("Data\\Maps/Level1\\Sky.tga"), "Maps\\Level1\\Sky.tga"},
      {At("DATA\\Maps\\Town.map"), "Maps\\Town.map"},  // the base test ignores ASCII case
      {At("data"), ""},
      {At("Data2\\x.txt"), std::nullopt},  // a sibling whose name starts alike
      {At("Data\\..\\Data2\\x.txt"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.RelativeToBase(PathFromUtf8(c.path)), c.relative) << c.path;
  }
}

TEST_F(FileListWindowsTest, DroppedTreeKeepsNamesOutsideAscii) {
  FileList list(dir_ / "Data");
  const ListChange change = list.AddDroppedItems({PathFromUtf8(At("Data"))});
  EXPECT_THAT(change.refused, IsEmpty());
  EXPECT_THAT(list.entries(), ElementsAre("a.txt", "Maps\\Level1\\Sky.tga", "Maps\\Town.map",
                                          "\xc3\x9c"
                                          "ber\\Gr\xc3\xbc\xc3\x9f"
                                          "e.txt"));
}

TEST_F(FileListWindowsTest, OutsideTheBaseIsRefusedWithTheMessage) {
  FileList list(dir_ / "Data");
  const ListChange change = list.AddDroppedItems({PathFromUtf8(At("Data2\\x.txt"))});
  EXPECT_EQ(change.added, 0u);
  EXPECT_THAT(change.messages, ElementsAre(kOutsideBaseDirMessage));
}

// On Windows two spellings that differ in case name one file: the second adds nothing and is
// no case variant, whether named, dropped or both.
TEST_F(FileListWindowsTest, TheSameFileInAnotherCaseAddsNothingSilently) {
  FileList list(dir_ / "Data");
  const ListChange change = list.AddDroppedItems(
      {PathFromUtf8(At("Data\\Maps\\Town.map")), PathFromUtf8(At("Data\\maps\\TOWN.MAP"))});
  EXPECT_THAT(list.entries(), ElementsAre("Maps\\Town.map"));
  EXPECT_THAT(change.caseVariants, IsEmpty());
  EXPECT_THAT(change.refused, IsEmpty());
  const ListChange again = list.AddSelection(PathFromUtf8(At("DATA\\MAPS\\town.MAP")));
  EXPECT_THAT(again.caseVariants, IsEmpty());
  EXPECT_EQ(again.added, 0u);
}

// Paths beyond the old 260-character limit are walked, named and packed like any other: every
// file of a base directory whose full paths are over 300 characters is listed, none lost in
// silence.
TEST_F(FileListWindowsTest, PathsLongerThanTheOldLimitAreListedWhole) {
  std::string deep = "Data\\Long";
  while (Utf8FromPath(dir_.path()).size() + deep.size() < 300) deep += "\\" + std::string(40, 'd');
  const fs::path base = PathFromUtf8(At(deep));
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    const fs::path file = base / "sub" / name;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    ASSERT_FALSE(error) << error.message();
    std::ofstream(file) << name;
  }
  FileList walked(base);
  const ListChange change = walked.AddDroppedItems({base});
  for (const Problem& problem : change.refused)
    ADD_FAILURE() << problem.path << ": " << problem.reason;
  EXPECT_THAT(walked.entries(), ElementsAre("sub\\one.txt", "sub\\three.txt", "sub\\two.txt"));
  FileList named(base);
  const ListChange one = named.AddDroppedItems({base / "sub" / "two.txt"});
  for (const Problem& problem : one.refused)
    ADD_FAILURE() << problem.path << ": " << problem.reason;
  EXPECT_THAT(named.entries(), ElementsAre("sub\\two.txt"));
}

}  // namespace
}  // namespace sdf
