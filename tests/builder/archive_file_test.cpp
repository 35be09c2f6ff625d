// Archives written to disk: the status query that measures a file, the replacing write, and
// what a failure leaves behind.
#include "builder/archive_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/packed_block.h"
#include "builder/file_input.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test_support::ReadBytes;
using test_support::TempDir;

// One temporary directory is both the base directory of the inputs and the place of the archive,
// so a single listing shows inputs, target and anything a write left behind.
struct Build {
  TempDir dir;
  DirTable table;
  std::vector<std::string> diagnostics;

  // The file is written before it is added because the add measures it on disk. A returned value
  // is a problem, hence the ASSERT_FALSE. A failed assertion leaves this helper but not the test
  // that called it.
  void Add(const std::string& path, std::string_view content) {
    dir.Write(path, content);
    ASSERT_FALSE(AddFileFromDisk(table, dir.path(), path)) << path;
  }
  WriteResult Write(ArchiveType type, const std::string& name = "OUT.SDF",
                    WriteOptions options = {}) {
    // Sorted here, after the last Add, so a test may add its files in whatever order it likes.
    table.SortDirEntries();
    // A debug sink set by the caller is replaced by this one. The lambda holds `this`, so the
    // Build must outlive the write.
    options.debug = DebugOutput([this](std::string_view line) { diagnostics.emplace_back(line); });
    return WriteArchiveFile(table, dir / name, type, dir.path(), options);
  }
  // A subdirectory shows up as one name, without the files in it: twenty files under "later" are
  // listed as "later".
  std::vector<std::string> FilesInDir() const { return test_support::FileNames(dir.path()); }
};

TEST(FileInputTest, MeasuresByThePathAsGivenAndRefusesWhatIsNoFile) {
  TempDir base;
  base.Write("Lower/case.txt", "0123456789");
  std::filesystem::create_directories(base / "somedir");
  // The throwaway table keeps this add out of `table` below, where a spelling that differs just in
  // case would be refused as a duplicate.
  auto upper = AddFileFromDisk(*std::make_unique<DirTable>(), base.path(), "LOWER/CASE.TXT");
#ifdef _WIN32
  EXPECT_FALSE(upper) << "Windows names are case-blind; the upper-cased name is the same file";
#else
  // Linux names are case-sensitive; the upper-cased name is another file.
  ASSERT_TRUE(upper);
  EXPECT_THAT(upper->reason, HasSubstr("cannot open"));
#endif

  DirTable table;
  ASSERT_FALSE(AddFileFromDisk(table, base.path(), "Lower/case.txt"));
  // The record at index 1 is that of the directory Lower, after the root's; its one file has the
  // ten bytes written above.
  EXPECT_EQ(table.records()[1].entries.at(0).size, 10u);
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.txt", "cannot open"},
      {"somedir", "is a directory"},
      // The tree's own refusals come before the file is looked at.
      {"lower/CASE.txt", "already in the archive"},
      {"a//b", "empty component"},
  };
  for (const Case& c : cases) {
    auto problem = AddFileFromDisk(table, base.path(), c.path);
    ASSERT_TRUE(problem) << c.path;
    EXPECT_EQ(problem->path, c.path);
    EXPECT_THAT(problem->reason, HasSubstr(c.reason)) << c.path;
  }
  // None of the four refusals left an entry behind; the count is still that of the one good add.
  EXPECT_EQ(table.fileCount(), 1u);
}

// Measuring on several threads ahead of the adds gives what adding one by one gives.
TEST(FileInputTest, ManyFilesAtOnceAsOneByOne) {
  TempDir base;
  std::vector<std::string> entries;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    // File i is i bytes long, so a size that landed on the wrong entry shows up in the comparison
    // below.
    if (i % 13 != 0) base.Write(path, std::string(i, 'x'));  // every 13th is missing
    entries.push_back(path);
    if (i % 17 == 0) entries.push_back(path);  // and some come twice
  }
  DirTable oneByOne;
  std::vector<Problem> expected;
  for (const std::string& entry : entries) {
    if (auto problem = AddFileFromDisk(oneByOne, base.path(), entry)) expected.push_back(*problem);
  }
  // 24 of the 300 numbers are multiples of 13 and so missing, and 18 are multiples of 17 and
  // listed a second time, which is a problem again: 42 in all. The check guards against comparing
  // two nearly empty lists.
  ASSERT_GT(expected.size(), 30u);
  for (unsigned jobs : {1u, 4u}) {
    DirTable table;
    // The lists are compared in order, so problems have to come out in the order of the entries,
    // whichever thread measured the file first.
    EXPECT_EQ(AddFilesFromDisk(table, base.path(), entries, jobs), expected);
    // The counts are asserted before the loops because both tables are indexed with the same
    // numbers.
    ASSERT_EQ(table.dirCount(), oneByOne.dirCount());
    for (std::uint32_t r = 0; r < table.dirCount(); ++r) {
      const auto& got = table.records()[r].entries;
      const auto& want = oneByOne.records()[r].entries;
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t e = 0; e < got.size(); ++e) {
        EXPECT_EQ(got[e].fullPath, want[e].fullPath);
        EXPECT_EQ(got[e].size, want[e].size);
      }
    }
  }
}

TEST(ArchiveFileTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  Build build;
  build.dir.Write("OUT.SDF", std::string(1000, 'z'));
  build.Add("a.txt", "a");
  ASSERT_TRUE(build.Write(ArchiveType::kStored).ok);
  // The sum is 36, far below the 1000 bytes that were there, so nothing of the older file trails
  // behind the new content.
  EXPECT_EQ(ReadBytes(build.dir / "OUT.SDF").size(), 12u + 4 + 19 + 1);
  EXPECT_THAT(build.FilesInDir(), ElementsAre("OUT.SDF", "a.txt"));
}

// Every failure leaves no archive under the target name, keeps an older one as it was, leaves
// no temporary file behind, and names the file.
TEST(ArchiveFileTest, InputRemovedAfterItWasAdded) {
  Build build;
  const std::string old = "an older archive";
  build.dir.Write("OUT.SDF", old);
  build.Add("keep.txt", "k");
  build.Add("gone.txt", "g");
  // The table already holds the file and its size, so the loss can come to light no earlier than
  // the write.
  std::filesystem::remove(build.dir / "gone.txt");
  WriteResult result = build.Write(ArchiveType::kCompressedScrambled);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  // An input is named by its path relative to the base directory, as it was added, not by its full
  // path on disk.
  EXPECT_EQ(result.problems[0].path, "gone.txt");
  EXPECT_THAT(build.diagnostics, ElementsAre("Couldn't open gone.txt for reading\n"));
  EXPECT_EQ(ReadBytes(build.dir / "OUT.SDF"), Bytes(old));
  EXPECT_THAT(build.FilesInDir(), ElementsAre("OUT.SDF", "keep.txt"));
}

// A cancel, whenever it comes, leaves no archive, the older one byte for byte and no
// temporary file.
TEST(ArchiveFileTest, CancelLeavesTheOlderArchiveAndNoTemporaryFile) {
  for (bool compressed : {true, false}) {
    Build build;
    build.dir.Write("OUT.SDF", "an older archive");
    // Three chunks make the file long enough for a cancel to arrive with part of it read and more
    // still to come.
    build.Add("big.bin", std::string(PackedBlockEncoder::kChunkSize * 3, 'x'));
    for (int i = 0; i < 20; ++i) build.Add("later/f" + std::to_string(i) + ".txt", "later");
    std::atomic<bool> cancel{false};
    WriteOptions options;
    options.jobs = 1;
    options.cancel = &cancel;
    options.inputProgress = [&](const std::string& file, std::uint64_t bytes) {
      // The first report with bytes read sets the flag, while the twenty small files have yet to
      // be written.
      if (file == "big.bin" && bytes > 0) cancel = true;
    };
    WriteResult result = build.Write(compressed ? ArchiveType::kCompressed : ArchiveType::kStored,
                                     "OUT.SDF", options);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // A cancel is told by its own flag and adds no problem; a caller that looks just at the
    // problems would see nothing wrong.
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(ReadBytes(build.dir / "OUT.SDF"), Bytes("an older archive"));
    EXPECT_THAT(build.FilesInDir(), ElementsAre("OUT.SDF", "big.bin", "later"));
  }
}

TEST(ArchiveFileTest, TargetThatCannotBeCreatedOrReplaced) {
  // The first target has no parent directory to be created in; the second has a name already taken
  // by a directory, which a file cannot replace.
  for (const char* target : {"no-such-dir/OUT.SDF", "a-directory"}) {
    Build build;
    std::filesystem::create_directory(build.dir / "a-directory");
    build.Add("a.txt", "a");
    WriteResult result = build.Write(ArchiveType::kStored, target);
    EXPECT_FALSE(result.ok) << target;
    ASSERT_EQ(result.problems.size(), 1u) << target;
    // A problem with the target carries its full path, unlike one with an input file.
    EXPECT_EQ(result.problems[0].path, (build.dir / target).string());
    EXPECT_THAT(build.FilesInDir(), ElementsAre("a-directory", "a.txt")) << target;
  }
}

TEST(ArchiveFileTest, UnknownArchiveTypeCreatesNothing) {
  Build build;
  build.Add("a.txt", "a");
  EXPECT_FALSE(build.Write(static_cast<ArchiveType>(5)).ok);
  EXPECT_THAT(build.FilesInDir(), ElementsAre("a.txt"));
}

TEST(ArchiveFileTest, UnreadableInputIsAFailureNotAHole) {
  Build build;
  build.dir.Write("OUT.SDF", "old");
  build.Add("data", "d");
  // A directory in the place of the file at write time.
  std::filesystem::remove(build.dir / "data");
  // On Linux a directory can be opened for reading and fails at the first read, so a successful
  // open does not prove that there is a file to pack.
  std::filesystem::create_directory(build.dir / "data");
  WriteResult result = build.Write(ArchiveType::kStored);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].path, "data");
  EXPECT_EQ(ReadBytes(build.dir / "OUT.SDF"), Bytes("old"));
}

}  // namespace
}  // namespace sdf
