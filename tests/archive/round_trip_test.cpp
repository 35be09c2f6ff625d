// Writes a generated tree in every archive type and reads it back through the reader.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "platform/ascii.h"
#include "support/memory_archive.h"

namespace sdf {

// Found by argument lookup, so it must live in the namespace of ArchiveType.
void PrintTo(ArchiveType type, std::ostream* os) {
  *os << "type " << static_cast<int>(type);
}

namespace {

using test_support::MemoryBuild;

// A few hundred files: nested directories, empty files, mixed case, and names made of the
// bytes between 'Z' and 'a', which sort before the letters. One in seven is larger, up to
// `largest` bytes, most of them of four letters, which deflate level 9 is slowest on.
std::vector<std::string> MakeTree(MemoryBuild& build, std::size_t largest = 70000) {
  std::mt19937 random(20261218);
  const std::vector<std::string> dirs = {
      "",     "Maps/",        "maps/Level1/", "Maps/Level2/deep/",
      "[x]/", "_under/^hat/", "`tick/",       "a/b/c/d/e/f/g/"};
  const std::vector<std::string> stems = {"readme", "Sky", "_z", "[", "]", "^", "`", "A_B", "ab"};
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    std::string path = dirs[i % dirs.size()] + stems[(i / 8) % stems.size()] + std::to_string(i) +
                       (i % 3 ? ".dat" : ".TXT");
    std::size_t size = i % 11 == 0 ? 0 : random() % (i % 7 == 0 ? largest : 900);
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(i % 5 == 0 ? random() : 'a' + random() % 4);
    build.Add(path, content);
    paths.push_back(path);
  }
  return paths;
}

class RoundTripTest : public ::testing::TestWithParam<ArchiveType> {};

TEST_P(RoundTripTest, EveryFileReadsBackByteForByte) {
  MemoryBuild build;
  const auto paths = MakeTree(build);
  MemoryOutput output;
  WriteResult written = build.Write(GetParam(), output);
  ASSERT_TRUE(written.ok);
  EXPECT_EQ(written.fileCount, paths.size());
  const DirTable& table = build.table;

  std::string error;
  auto reader = ArchiveReader::FromBytes(output.bytes(), error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->type(), GetParam());
  EXPECT_EQ(reader->directoryCount(), table.dirCount());

  std::map<std::string, std::string> expected;  // upper-cased path -> path on disk
  for (const auto& path : paths) expected[ToUpperAscii(path)] = path;
  std::size_t files = 0;
  std::map<std::string, std::string> previousNameInDir;
  for (const ArchiveEntry& entry : reader->entries()) {
    const std::string parent = entry.path.substr(0, entry.path.size() - entry.name.size());
    if (previousNameInDir.contains(parent)) {
      EXPECT_LT(CompareEntryNames(previousNameInDir[parent], entry.name), 0) << entry.path;
    }
    previousNameInDir[parent] = entry.name;
    if (entry.isDirectory) continue;
    ++files;
    ASSERT_TRUE(expected.contains(entry.path)) << entry.path;
    auto data = reader->ReadFile(entry, error);
    ASSERT_TRUE(data) << error;
    const auto& original = build.inputs.files().at(expected[entry.path]);
    EXPECT_EQ(*data, original) << entry.path;
    EXPECT_EQ(reader->OriginalSize(entry, error), original.size()) << entry.path;
  }
  EXPECT_EQ(files, paths.size());
}

INSTANTIATE_TEST_SUITE_P(AllTypes, RoundTripTest,
                         ::testing::Values(ArchiveType::kStored, ArchiveType::kScrambled,
                                           ArchiveType::kCompressed,
                                           ArchiveType::kCompressedScrambled),
                         [](const auto& info) {
                           return "Type" + std::to_string(static_cast<int>(info.param));
                         });

// Whatever the number of threads and however tight the memory budget, the same tree gives
// the same bytes, run after run. The larger files are kept below 16000 bytes: what matters is
// that files of very different sizes finish out of order on several threads, not how long
// each takes. A budget of 25000 bytes then lets one larger file (37000 bytes reserved) go only
// alone and holds a few smaller ones back behind it; a budget of 1 lets every file go alone.
TEST(RoundTripTest, SameBytesForAnyNumberOfThreads) {
  MemoryBuild tree;
  MakeTree(tree, 16000);
  struct Run {
    unsigned jobs;
    std::uint64_t budget;
  };
  const Run runs[] = {{1, 256u << 20}, {2, 256u << 20}, {8, 256u << 20}, {8, 25000}, {8, 1}};
  std::vector<std::byte> first;
  for (const Run& run : runs) {
    MemoryBuild build = tree;
    WriteOptions options;
    options.jobs = run.jobs;
    options.memoryBudget = run.budget;
    MemoryOutput output;
    ASSERT_TRUE(build.Write(ArchiveType::kCompressedScrambled, output, options).ok);
    const auto& bytes = output.bytes();
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first) << run.jobs << " jobs, budget " << run.budget;
    }
  }
}

}  // namespace
}  // namespace sdf
