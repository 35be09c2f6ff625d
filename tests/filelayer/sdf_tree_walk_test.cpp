/*
 * Builds small archives in memory, some with offsets patched to form loops, and checks what
 * WalkTree makes of them. A sound tree must come out depth first in table order and complete,
 * while a table or record reached a second time must end the walk with a problem. Walk flattens a
 * result into Seen values and reads file data back from the archive, so one comparison covers
 * order, depth, kind and content.
 */
#include "filelayer/sdf_tree_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout_b_writer.h"

namespace sdf {
namespace {

using test_support::DirNode;
using test_support::FileNode;
using test_support::LayoutBImage;
using test_support::WriteLayoutB;

struct Seen {
  std::string path;
  std::uint32_t depth;
  bool isDirectory;
  std::string data;  // a file's bytes read back through ReadAt

  friend bool operator==(const Seen&, const Seen&) = default;
};

// The walk itself goes out through the reference, so the caller can still ask for complete() and
// problem. A directory keeps an empty data string, because its info describes a table and not
// bytes to read.
std::vector<Seen> Walk(const SdfArchive& archive, SdfTreeWalk& walk) {
  walk = WalkTree(archive);
  std::vector<Seen> seen;
  walk.ForEachWithPath([&](std::size_t, const SdfTreeEntry& entry, std::string_view path) {
    std::string data;
    if (!entry.isDirectory) {
      data.resize(entry.info.size);
      EXPECT_TRUE(archive.ReadAt(std::as_writable_bytes(std::span(data.data(), data.size())),
                                 entry.info.offset, SdfReadMode::kByteWise));
    }
    seen.push_back({std::string(path), entry.depth, entry.isDirectory, data});
  });
  return seen;
}

TEST(SdfTreeWalkTest, VisitsEveryEntryDepthFirstInTableOrder) {
  const std::vector<test_support::LayoutBNode> tree = {
      DirNode("B", {FileNode("Z.TXT", "zz"), DirNode("C", {FileNode("D.BIN", "d")})}),
      FileNode("A.TXT", "a"),
      DirNode("EMPTY", {}),
      DirNode("ALSO.EMPTY", {}),
  };
  const std::vector<Seen> expected = {
      {"B", 0, true, ""},           {"B/Z.TXT", 1, false, "zz"}, {"B/C", 1, true, ""},
      {"B/C/D.BIN", 2, false, "d"}, {"A.TXT", 0, false, "a"},    {"EMPTY", 0, true, ""},
      {"ALSO.EMPTY", 0, true, ""},
  };
  for (bool extended : {false, true}) {
    LayoutBImage image = WriteLayoutB(tree, {0x55AA55AA, 0x42, extended});
    SdfTreeWalk walk;
    EXPECT_EQ(Walk(image.Archive(), walk), expected) << extended;
    EXPECT_TRUE(walk.complete()) << walk.problem;
  }
}

TEST(SdfTreeWalkTest, EmptyDirectoriesMaySharePlaceWithoutCountingAsALoop) {
  // Two empty directories whose tables both sit at one offset hold nothing to walk twice.
  LayoutBImage image = WriteLayoutB({DirNode("E1", {}), DirNode("E2", {})}, {1, 2, false});
  // The count of 0 and the final 1 keep E2 an empty directory; just its table offset changes, to
  // that of E1.
  image.PatchGroup("E2", 0, image.placements.at("E1").tableOffset, 1);
  SdfTreeWalk walk = WalkTree(image.Archive());
  EXPECT_TRUE(walk.complete()) << walk.problem;
  EXPECT_EQ(walk.entries.size(), 2u);
}

TEST(SdfTreeWalkTest, StopsWithAProblemAtALoopOrARepeatedRecord) {
  struct Case {
    const char* name;
    void (*damage)(LayoutBImage&);
    // Entries recorded when the walk stops. The order is A, A/X, then A/B or the second A/X, so 2
    // means A and A/X were kept and the offending entry was not added.
    std::size_t entriesBefore;
  };
  const Case cases[] = {
      {"subdirectory pointing at its parent's table",
       [](LayoutBImage& i) { i.PatchGroup("A/B", 2, i.placements.at("A").tableOffset, 1); }, 2},
      {"subdirectory pointing at the root table",
       [](LayoutBImage& i) { i.PatchGroup("A/B", 2, i.rootTableOffset, 1); }, 2},
      {"one record listed twice",
       [](LayoutBImage& i) {
         const std::uint32_t x = i.placements.at("A/X").recordOffset;
         i.PatchUnit(i.placements.at("A").tableOffset, test_support::Words({x, x}));
       },
       2},
  };
  for (const Case& c : cases) {
    LayoutBImage image = WriteLayoutB(
        {DirNode("A", {FileNode("X", "x"), DirNode("B", {FileNode("Y", "y")})})}, {7, 9, true});
    c.damage(image);
    SdfTreeWalk walk = WalkTree(image.Archive());
    EXPECT_FALSE(walk.complete()) << c.name;
    EXPECT_EQ(walk.entries.size(), c.entriesBefore) << c.name;
  }
}

}  // namespace
}  // namespace sdf
