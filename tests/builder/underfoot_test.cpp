// Inputs that change between the moment a build lists them (AddFileEntry measures the file)
// and the moment the writer reads them. A file that only changed its length is stored whole as
// it is when read; one that is gone or is no longer a regular file fails the archive, by name,
// and an older archive stays as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "builder/archive_file_image.h"
#include "archive/archive_writer.h"
#include "archive/dir_table.h"
#include "support/system_text.h"
#include "builder/archive_file.h"
#include "builder/file_input.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using ::testing::ElementsAre;
using test_support::FileNames;
using ::testing::HasSubstr;
using test_support::TempDir;

constexpr const char* kVictim = "sub/victim.txt";
constexpr std::string_view kOlderArchive = "an older archive";

std::string Text(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += char('a' + (seed + i * 7 + i / 13) % 26);
  return text;
}

struct Change {
  const char* what;
  std::function<void(const TempDir&)> apply;
  // The victim's content when the writer reads it; nullopt when the archive must fail.
  std::optional<std::string> stored;
  std::string reason = "";  // for a failure: part of the reason given
};

std::vector<Change> Changes() {
  const std::string original = Text(1000, 3);
  const std::string grown = original + Text(70000, 5);
  auto replaceBy = [](auto make) {
    return [make](const TempDir& dir) {
      fs::remove(dir / kVictim);
      make(dir / kVictim);
    };
  };
  return {
      {"truncated", [](const TempDir& dir) { fs::resize_file(dir / kVictim, 10); },
       original.substr(0, 10)},
      {"emptied", [](const TempDir& dir) { fs::resize_file(dir / kVictim, 0); }, ""},
      {"grown", [grown](const TempDir& dir) { dir.Write(kVictim, grown); }, grown},
      {"removed", [](const TempDir& dir) { fs::remove(dir / kVictim); }, std::nullopt,
       test_support::NoSuchFileText()},
      {"replaced by a directory",
       replaceBy([](const fs::path& path) { fs::create_directory(path); }), std::nullopt,
       "Is a directory"},
#ifndef _WIN32  // Windows has no FIFOs in the file system
      {"replaced by a FIFO",
       replaceBy([](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }),
       std::nullopt, "cannot open for reading"},
#endif
  };
}

constexpr ArchiveType kTypes[] = {ArchiveType::kStored, ArchiveType::kScrambled,
                                  ArchiveType::kCompressed, ArchiveType::kCompressedScrambled};

TEST(UnderfootTest, InputChangedBetweenListingAndWriting) {
  for (const Change& change : Changes()) {
    for (ArchiveType type : kTypes) {
      SCOPED_TRACE(std::string(change.what) + ", type " + std::to_string(int(type)));
      TempDir dir;
      const std::string first = Text(300, 1), last = Text(5000, 2);
      dir.Write("first.txt", first);
      dir.Write(kVictim, Text(1000, 3));
      dir.Write("zlast.txt", last);
      dir.Write("OUT.SDF", kOlderArchive);

      DirTable table;
      for (const char* path : {"first.txt", kVictim, "zlast.txt"}) {
        ASSERT_FALSE(AddFileFromDisk(table, dir.path(), path)) << path;
      }
      change.apply(dir);
      table.SortDirEntries();
      std::vector<std::string> diagnostics;
      WriteOptions options;
      options.debug =
          DebugOutput([&diagnostics](std::string_view line) { diagnostics.emplace_back(line); });
      options.jobs = 2;
      const WriteResult result = WriteArchiveFile(table, dir / "OUT.SDF", type, dir.path(), options);

      if (!change.stored) {
        EXPECT_FALSE(result.ok);
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_EQ(result.problems[0].path, kVictim);
        EXPECT_THAT(result.problems[0].reason, HasSubstr(change.reason));
        EXPECT_THAT(diagnostics, ElementsAre("Couldn't open sub/victim.txt for reading\n"));
        EXPECT_EQ(test_support::ReadBytes(dir / "OUT.SDF"), Bytes(kOlderArchive));
        EXPECT_THAT(FileNames(dir.path()), ElementsAre("OUT.SDF", "first.txt", "sub", "zlast.txt"));
        continue;
      }

      ASSERT_TRUE(result.ok) << (result.problems.empty() ? "" : result.problems[0].Describe());
      EXPECT_THAT(diagnostics, ElementsAre());
      EXPECT_EQ(result.fileCount, 3u);
      EXPECT_EQ(result.bytesIn, first.size() + change.stored->size() + last.size());
      EXPECT_EQ(result.bytesOut, fs::file_size(dir / "OUT.SDF"));
      EXPECT_THAT(FileNames(dir.path()), ElementsAre("OUT.SDF", "first.txt", "sub", "zlast.txt"));

      OpenedArchive opened = OpenArchiveFile(dir / "OUT.SDF");
      ASSERT_TRUE(opened.reader) << opened.problem->Describe();
      std::optional<ArchiveReader>& reader = opened.reader;
      std::string error;
      EXPECT_EQ(reader->type(), type);
      using File = std::pair<std::string, std::vector<std::byte>>;
      std::vector<File> files;
      for (const ArchiveEntry& entry : reader->entries()) {
        if (entry.isDirectory) continue;
        auto data = reader->ReadFile(entry, error);
        ASSERT_TRUE(data) << entry.path << ": " << error;
        files.emplace_back(entry.path, std::move(*data));
      }
      EXPECT_THAT(files, ElementsAre(File("FIRST.TXT", Bytes(first)),
                                     File("SUB/VICTIM.TXT", Bytes(*change.stored)),
                                     File("ZLAST.TXT", Bytes(last))));
    }
  }
}

// The same changes to every file of an archive at once: every one that fails is named, in
// archive order, and nothing is written.
#ifndef _WIN32  // a FIFO among the inputs; Windows has none in the file system
TEST(UnderfootTest, EveryFailedInputIsNamed) {
  TempDir dir;
  const std::vector<std::string> paths = {"a/removed.txt", "b/dir.txt", "c/fifo.txt",
                                          "d/truncated.txt"};
  for (const std::string& path : paths) dir.Write(path, Text(2000, 4));
  DirTable table;
  for (const std::string& path : paths) ASSERT_FALSE(AddFileFromDisk(table, dir.path(), path)) << path;
  fs::remove(dir / "a/removed.txt");
  fs::remove(dir / "b/dir.txt");
  fs::create_directory(dir / "b/dir.txt");
  fs::remove(dir / "c/fifo.txt");
  ASSERT_EQ(::mkfifo((dir / "c/fifo.txt").c_str(), 0600), 0);
  fs::resize_file(dir / "d/truncated.txt", 1);
  table.SortDirEntries();

  const WriteResult result =
      WriteArchiveFile(table, dir / "OUT.SDF", ArchiveType::kCompressedScrambled, dir.path());
  EXPECT_FALSE(result.ok);
  std::vector<std::string> named;
  for (const Problem& problem : result.problems) named.push_back(problem.path);
  EXPECT_THAT(named, ElementsAre("a/removed.txt", "b/dir.txt", "c/fifo.txt"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("a", "b", "c", "d"));
}
#endif

}  // namespace
}  // namespace sdf
