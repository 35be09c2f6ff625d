// Archive files read through their image: positional reads shared by every thread, and a
// file cut short underfoot is a read error that says so.
#include "builder/archive_file_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "support/memory_archive.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::TempDir;
using ::testing::HasSubstr;

TEST(ArchiveFileImageTest, ThreadsReadTheirOwnOffsetsThroughOneHandle) {
  TempDir dir;
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  dir.Write("A.SDF", content);
  std::error_code error;
  auto image = ArchiveFileImage::Open(dir / "A.SDF", error);
  ASSERT_TRUE(image) << error.message();
  EXPECT_EQ(image->Size(), content.size());
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::byte> piece(4093);
      for (std::size_t at = t * 977; at + piece.size() <= content.size(); at += 8 * 4093) {
        if (!image->ReadAt(at, piece) ||
            std::memcmp(piece.data(), content.data() + at, piece.size()) != 0) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  std::byte past[2];
  std::string reason;
  EXPECT_FALSE(image->ReadAt(content.size() - 1, past, reason));
  EXPECT_THAT(reason, HasSubstr("the archive ends before"));
}

// The archive is made in memory; only the reader's own file, cut under it, is on disk.
TEST(ArchiveFileImageTest, ArchiveCutShortAfterOpeningIsAReadError) {
  TempDir dir;
  const auto image =
      test_support::PackInMemory({{"big.bin", std::string(500000, 'b')}}, ArchiveType::kStored);
  dir.Write("T.SDF", std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  OpenedArchive opened = OpenArchiveFile(dir / "T.SDF");
  ASSERT_TRUE(opened.reader) << opened.problem->Describe();
  std::optional<ArchiveReader>& reader = opened.reader;
  // Another descriptor cuts the file while the reader holds it open.
  std::filesystem::resize_file(dir / "T.SDF", 1000);
  std::string reason;
  EXPECT_FALSE(reader->ReadFile(
      reader->entries().at(0), [](std::span<const std::byte>) { return true; }, reason));
  EXPECT_THAT(reason, HasSubstr("cut short while it was read"));
}

TEST(ArchiveFileImageTest, MissingFileIsAClearError) {
  TempDir dir;
  const OpenedArchive opened = OpenArchiveFile(dir / "nope.sdf");
  EXPECT_FALSE(opened.reader);
  ASSERT_TRUE(opened.problem);
  EXPECT_EQ(opened.problem->path, Utf8FromPath(dir / "nope.sdf"));
  EXPECT_THAT(opened.problem->reason, HasSubstr(test_support::NoSuchFileText()));
}

}  // namespace
}  // namespace sdf
