// The list rules as Windows has them: '\' and '/' both separate, entries use '\', the base
// directory test ignores ASCII case, and names outside ASCII keep their spelling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builder/file_list.h"
#include "platform/path_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test_support::TempDir;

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

}  // namespace
}  // namespace sdf
