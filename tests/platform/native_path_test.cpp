/*
 * Checks two functions that work on path text, PathBelow and WithoutTrailingSeparators, with cases
 * that differ between Windows and POSIX; the paths named need not exist.
 */
#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sdf {
namespace {

TEST(NativePathTest, PathBelowNeedsAComponentBoundary) {
  const struct {
    const char* directory;
    const char* path;
    // An empty string means the path is the directory itself, nullopt that it lies outside.
    // "/data2/x.txt" starts with "/data" too, but the match ends inside a name.
    std::optional<std::string> below;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Data", "C:\\Data\\Maps\\Town.map", "Maps\\Town.map"},
      {"C:\\Data", "c:\\DATA\\Maps/Town.map", "Maps/Town.map"},  // case-blind, both separators
      {"C:\\Data", "C:\\data", ""},
      {"C:\\Data", "C:\\Data2\\x.txt", std::nullopt},
      {"C:\\", "C:\\x.txt", "x.txt"},
      {"C:\\D\xc3\x9c", "C:\\D\xc3\xbc\\x", std::nullopt},  // only ASCII letters fold
#else
      {"/data", "/data/maps/town.map", "maps/town.map"},
      {"/data", "/DATA/maps", std::nullopt},  // names are bytes
      {"/data", "/data", ""},
      {"/data", "/data2/x.txt", std::nullopt},
      {"/", "/x.txt", "x.txt"},
      {"/data", "/data\\x", std::nullopt},  // '\' is a name byte
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathBelow(c.directory, c.path), c.below) << c.directory << " " << c.path;
  }
}

TEST(NativePathTest, TrailingSeparatorsGoButARootStays) {
#ifdef _WIN32
  EXPECT_EQ(WithoutTrailingSeparators("C:\\Data\\/"), "C:\\Data");
  // The separator belongs to the root: "C:" alone would mean the current directory of that drive.
  EXPECT_EQ(WithoutTrailingSeparators("C:\\"), "C:\\");
#else
  EXPECT_EQ(WithoutTrailingSeparators("/data//"), "/data");
  EXPECT_EQ(WithoutTrailingSeparators("/data\\"), "/data\\");
#endif
  EXPECT_EQ(WithoutTrailingSeparators("/"), "/");
}

}  // namespace
}  // namespace sdf
