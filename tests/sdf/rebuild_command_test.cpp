// `sdf pack` run again over an edited tree: it takes the unchanged files' blocks from the
// archive it replaces, says so, and writes what a full build writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::TempDir;

test_support::ProgramResult Sdf(const TempDir& dir, std::vector<std::string> args) {
  return RunProgram(SDF_BINARY, args, dir.path());
}

std::string Text(int seed, std::size_t size) {
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(seed * 7919 + text.size()) + "\n";
  return text;
}

TEST(RebuildCommandTest, ReusesUnchangedAndMovedFilesAndWritesTheFullBuild) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) dir.Write("data/file" + std::to_string(i) + ".txt", Text(i, 3000));
  dir.Write("Music/Theme.mpd", "stored as it is");
  auto first = Sdf(dir, {"pack", "Game"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, Not(HasSubstr("reused")));

  dir.Write("data/file0.txt", Text(100, 3000));  // changed
  std::filesystem::rename(dir / "data/file1.txt", dir / "moved.txt");
  dir.Write("data/added.txt", Text(200, 100));
  auto rebuilt = Sdf(dir, {"pack", "Game", "--verbose"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_THAT(rebuilt.out, HasSubstr("Game0.SDF: reused 5 of 7 files, "));
  EXPECT_THAT(rebuilt.err, HasSubstr("Game0.SDF: reused 5 of 7 files, "));
  // The stored archive has nothing to gain.
  EXPECT_THAT(rebuilt.out, Not(HasSubstr("Game1.SDF: reused")));
  const auto reused = ReadBytes(dir / "Game0.SDF");

  auto full = Sdf(dir, {"pack", "Game", "--no-reuse"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, Not(HasSubstr("reused")));
  EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), reused);
}

TEST(RebuildCommandTest, APreviousArchiveThatIsNoArchiveIsReplacedAsBefore) {
  TempDir dir;
  dir.Write("a.txt", Text(1, 5000));
  dir.Write("Game0.SDF", "not an archive at all");
  auto result = Sdf(dir, {"pack", "Game"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Game0.SDF: reused 0 of 1 file, 0 bytes (previous archive not used: "
                        "not an SDF archive)"));
  const auto packed = ReadBytes(dir / "Game0.SDF");
  auto full = Sdf(dir, {"pack", "Game", "--no-reuse"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), packed);
}

}  // namespace
}  // namespace sdf
