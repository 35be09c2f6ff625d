// `sdf pack` run again over an edited tree: it takes the unchanged files' blocks from the
// archive it replaces, says so, and writes what a full build writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/deep_archive.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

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
  auto result = Sdf(dir, {"pack", "--force", "Game"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Game0.SDF: reused 0 of 1 file, 0 bytes (previous archive not used: "
                        "not an SDF archive)"));
  const auto packed = ReadBytes(dir / "Game0.SDF");
  auto full = Sdf(dir, {"pack", "Game", "--no-reuse"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), packed);
}

// A previous archive nested 3,000 deep with 200-byte names, some 1.3 MB: read without its
// full paths (they would be 900 MB), it costs the rebuild nothing it does not hold, leaves no
// lock or temporary file, and the archive written is the full build's.
TEST(RebuildCommandTest, ADeepPreviousArchiveWithLongNamesIsReadAsItIs) {
  TempDir dir;
  dir.Write("small.txt", "0123456789");
  const auto previous = test_support::DeepArchiveWithLongNames(3000, 200);
  dir.Write("Game0.SDF",
            std::string_view(reinterpret_cast<const char*>(previous.data()), previous.size()));
  // The reader refuses this image (its entries share blocks), so only --force replaces it.
  auto rebuilt = Sdf(dir, {"pack", "Game", "--force"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_THAT(rebuilt.out, HasSubstr("Game0.SDF: reused 0 of 1 file, "));
  EXPECT_EQ(test_support::FileNames(dir.path()),
            (std::vector<std::string>{"Game0.SDF", "small.txt"}));
  const auto packed = ReadBytes(dir / "Game0.SDF");
  auto full = Sdf(dir, {"pack", "Game", "--no-reuse"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), packed);
}

}  // namespace
}  // namespace sdf
