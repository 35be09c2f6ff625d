#include "archive/archive_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "archive/directory_area.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using testing::ReadBytes;
using testing::TempDir;

// A small archive with a root file, a subdirectory and a file in it.
std::vector<std::byte> SmallArchive(ArchiveType type) {
  TempDir dir;
  dir.Write("root.txt", "the root file, the root file, the root file");
  dir.Write("Sub/inner.bin", std::string("\x00\x01\x02\x03inner", 9));
  DirTable table(dir.path());
  EXPECT_FALSE(table.AddFileEntry("root.txt"));
  EXPECT_FALSE(table.AddFileEntry("Sub/inner.bin"));
  table.SortDirEntries();
  EXPECT_TRUE(WriteArchive(table, dir / "S.SDF", type).ok);
  return ReadBytes(dir / "S.SDF");
}

std::string ErrorOf(std::span<const std::byte> image) {
  std::string error;
  auto reader = ArchiveReader::FromBytes(image, error);
  if (reader) {
    for (const auto& entry : reader->entries()) {
      if (!entry.isDirectory && !reader->ReadFile(entry, error)) return error;
    }
    return "";
  }
  return error;
}

TEST(ArchiveReaderTest, ListsEntriesDepthFirst) {
  auto image = SmallArchive(ArchiveType::kCompressedScrambled);
  std::string error;
  auto reader = ArchiveReader::FromBytes(image, error);
  ASSERT_TRUE(reader) << error;
  ASSERT_EQ(reader->entries().size(), 3u);
  EXPECT_EQ(reader->entries()[0].path, "ROOT.TXT");
  EXPECT_EQ(reader->entries()[1].path, "SUB");
  EXPECT_TRUE(reader->entries()[1].isDirectory);
  EXPECT_EQ(reader->entries()[1].size, 1u);
  EXPECT_EQ(reader->entries()[2].path, "SUB/INNER.BIN");
  EXPECT_EQ(reader->entries()[2].depth, 1u);
  EXPECT_EQ(reader->OriginalSize(reader->entries()[2], error), 9u);
}

TEST(ArchiveReaderTest, RefusesWhatIsNotAnArchive) {
  auto image = SmallArchive(ArchiveType::kStored);
  auto patched = [&](std::size_t at, std::uint8_t value) {
    auto copy = image;
    copy[at] = std::byte{value};
    return copy;
  };
  auto longer = image;
  longer.push_back(std::byte{0});
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "too short"},
      {"bad magic", patched(0, 'X'), "not an SDF archive"},
      {"unknown flags", patched(3, 0x05), "unknown archive flags"},
      {"bytes after the end", longer, "its header says"},
  };
  for (const auto& c : cases) EXPECT_THAT(ErrorOf(c.bytes), HasSubstr(c.message)) << c.what;
}

TEST(ArchiveReaderTest, EveryTruncationIsReported) {
  for (ArchiveType type : {ArchiveType::kStored, ArchiveType::kCompressedScrambled}) {
    auto image = SmallArchive(type);
    for (std::size_t length = 0; length < image.size(); ++length) {
      std::vector<std::byte> cut(image.begin(), image.begin() + length);
      EXPECT_FALSE(ErrorOf(cut).empty()) << length;
    }
  }
}

TEST(ArchiveReaderTest, BitFlipsNeverReadOutOfRangeNorCorruptData) {
  // A flipped structure byte may or may not turn into another valid tree; nothing may be read
  // outside the image (AddressSanitizer watches). A flip inside a packed block is noticed, or
  // it hit a bit that carries nothing (the padding of the last deflate byte).
  auto image = SmallArchive(ArchiveType::kCompressedScrambled);
  std::string error;
  auto reader = ArchiveReader::FromBytes(image, error);
  ASSERT_TRUE(reader);
  const ArchiveEntry file = reader->entries()[0];
  const auto original = *reader->ReadFile(file, error);
  for (std::size_t at = 0; at < image.size(); ++at) {
    for (std::uint8_t bit : {0x01, 0x10, 0x80}) {
      auto copy = image;
      copy[at] ^= std::byte{bit};
      std::string message = ErrorOf(copy);
      if (at < file.offset || at >= file.offset + file.size) continue;
      auto damaged = ArchiveReader::FromBytes(copy, error)->ReadFile(file, error);
      if (damaged) {
        EXPECT_EQ(*damaged, original) << at;
      }
    }
  }
}

TEST(ArchiveReaderTest, DirectoryPointingBackAtItsParentIsRefused) {
  auto image = SmallArchive(ArchiveType::kStored);
  // Root body at 16: descramble, aim the SUB entry (record 2) at the root's own block.
  std::byte word[4];
  std::copy_n(image.begin() + 12, 4, word);
  ScrambleArchive(word);
  const std::uint32_t bodyLength = LoadLe32(word);
  std::vector<std::byte> body(image.begin() + 16, image.begin() + 16 + bodyLength);
  ScrambleArchive(body);
  const std::uint32_t subRecord = LoadLe32(body.data() + 4);
  StoreLe32(body.data() + subRecord + 4, 12);
  ScrambleArchive(body);
  std::copy(body.begin(), body.end(), image.begin() + 16);
  EXPECT_THAT(ErrorOf(image), HasSubstr("already in use"));
}

TEST(ArchiveReaderTest, RootCountLargerThanItsBlockIsRefused) {
  auto image = SmallArchive(ArchiveType::kStored);
  std::byte count[4];
  StoreLe32(count, 0x40000000);
  ScrambleArchive(count);
  std::copy_n(count, 4, image.begin() + 8);
  EXPECT_THAT(ErrorOf(image), HasSubstr("too short for its"));
}

TEST(ArchiveReaderTest, MissingFileIsAClearError) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(ArchiveReader::Open(dir / "nope.sdf", error));
  EXPECT_THAT(error, HasSubstr(testing::NoSuchFileText()));
}

}  // namespace
}  // namespace sdf
