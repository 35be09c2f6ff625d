/*
 * Checks ArchiveReader against images built in memory: some come from the writer and are then
 * patched, cut or extended, others are laid out byte by byte by HandMadeArchive. The refusal tests
 * go through ErrorOf, which opens an image and reads its files, so that damage to the directory
 * and damage to the data both come out as a message. The directory is scrambled even in a kStored
 * archive, so a test that changes it has to scramble the new bytes before it puts them back. The
 * later tests also watch the reader's work counters, to bound what a read may cost.
 */
#include "archive/archive_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include "archive/archive_writer.h"
#include "archive/directory_area.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/deep_archive.h"
#include "support/memory_archive.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;

// A small archive with a root file, a subdirectory and a file in it.
std::vector<std::byte> SmallArchive(ArchiveType type) {
  // The length 9 is given because the content begins with a zero byte: taken as a C string it
  // would be empty.
  return test_support::PackInMemory({{"root.txt", "the root file, the root file, the root file"},
                                     {"Sub/inner.bin", std::string("\x00\x01\x02\x03inner", 9)}},
                                    type);
}

// The first error met in opening `image` or in reading its files, or "" when all of it reads well.
// Success returns a literal and not `error`, so nothing left in that string can pass for a
// failure.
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
  // For a directory the size is the number of its entries, here the one file. For a file it is the
  // length of its stored block, which is why the unpacked 9 bytes are asked of OriginalSize below.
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
    // Stops one byte short of the whole image, which is valid. Each shorter length is tried, so
    // the cuts fall in the header, in the directory and in the data.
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
      // Run for each flip, wherever it falls, since opening and reading a damaged structure must
      // at least end in order. The message itself is not checked: some flips leave a valid
      // archive.
      std::string message = ErrorOf(copy);
      // Only flips inside the block of ROOT.TXT go on to the comparison. They leave the directory
      // as it was, so the image must still open, and the entry taken from the undamaged archive
      // still fits; the result of FromBytes is used unchecked on that ground.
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
  // The word at 12 is the length of the root's body, scrambled separately from the body that
  // follows it. ScrambleArchive undoes itself, so the same call serves to read the word and,
  // further down, to scramble the changed body again.
  std::copy_n(image.begin() + 12, 4, word);
  ScrambleArchive(word);
  const std::uint32_t bodyLength = LoadLe32(word);
  std::vector<std::byte> body(image.begin() + 16, image.begin() + 16 + bodyLength);
  ScrambleArchive(body);
  // The body opens with a table of 4-byte record positions, so the second slot, at 4, leads to the
  // SUB record. In a record the size comes first and the offset 4 bytes in; 12 is where the root's
  // own block starts, at its length word.
  const std::uint32_t subRecord = LoadLe32(body.data() + 4);
  StoreLe32(body.data() + subRecord + 4, 12);
  ScrambleArchive(body);
  std::copy(body.begin(), body.end(), image.begin() + 16);
  EXPECT_THAT(ErrorOf(image), HasSubstr("already in use"));
}

TEST(ArchiveReaderTest, RootCountLargerThanItsBlockIsRefused) {
  auto image = SmallArchive(ArchiveType::kStored);
  std::byte count[4];
  // At 4 table bytes a record this count needs 2^32 bytes, which is 0 in 32-bit arithmetic. A
  // check that multiplied in 32 bits would let it pass.
  StoreLe32(count, 0x40000000);
  ScrambleArchive(count);
  std::copy_n(count, 4, image.begin() + 8);
  EXPECT_THAT(ErrorOf(image), HasSubstr("too short for its"));
}

// A stored archive of `records` in the root, each (size, offset, flags, name), followed by
// `data`; offsets in the records count from the start of the data.
std::vector<std::byte> HandMadeArchive(
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, std::string>>& records,
    const std::vector<std::byte>& data, ArchiveType type = ArchiveType::kStored) {
  std::vector<std::byte> body(4 * records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The slot gets the body's present size, which is where record i is about to begin. With two
    // records named A and B the table takes 8 bytes and each record 9 + 1 + 1 = 11, so the slots
    // hold 8 and 19.
    StoreLe32(body.data() + 4 * i, static_cast<std::uint32_t>(body.size()));
    const auto& [size, offset, flags, name] = records[i];
    std::byte fixed[9];
    StoreLe32(fixed, size);
    StoreLe32(fixed + 4, offset);
    fixed[8] = std::byte{flags};
    body.insert(body.end(), fixed, fixed + 9);
    for (char c : name) body.push_back(static_cast<std::byte>(c));
    body.push_back(std::byte{0});
  }
  // Header, length word and body come before the data. For the records A and B that is 12 + 4 + 30
  // = 46, the 0x2e in the messages expected below.
  const auto dataStart = static_cast<std::uint32_t>(12 + 4 + body.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::byte* offset = body.data() + LoadLe32(body.data() + 4 * i) + 4;
    // Only file offsets are moved. A directory's offset is stored as given, so callers must pass
    // it as a position in the whole image, such as the 46 or 48 used below.
    if (std::get<2>(records[i]) == 0) StoreLe32(offset, LoadLe32(offset) + dataStart);
  }
  std::vector<std::byte> image(12);
  const char* magic = "RYS";
  for (int i = 0; i < 3; ++i) image[i] = std::byte(magic[i]);
  image[3] = std::byte{HeaderFlagsFor(type)};
  StoreLe32(image.data() + 8, static_cast<std::uint32_t>(records.size()));
  ScrambleArchive(std::span(image).subspan(8, 4));
  std::byte length[4];
  StoreLe32(length, static_cast<std::uint32_t>(body.size()));
  ScrambleArchive(length);
  ScrambleArchive(body);
  image.insert(image.end(), length, length + 4);
  image.insert(image.end(), body.begin(), body.end());
  image.insert(image.end(), data.begin(), data.end());
  // Written last, when the full size is known. Unlike the record count and the directory's length
  // word, this one is not scrambled.
  StoreLe32(image.data() + 4, static_cast<std::uint32_t>(image.size()));
  return image;
}

TEST(ArchiveReaderTest, DeepTreeIsWalkedWithItsPathsBuiltOnTheWay) {
  constexpr std::uint32_t kDepth = 20000;
  const auto image = test_support::DeepArchive(kDepth);
  std::string error;
  auto reader = ArchiveReader::FromBytes(image, error);
  ASSERT_TRUE(reader) << error;
  // The 20000 nested directories and the one file at the bottom. The directory count below comes
  // to the same number by another way: it leaves out the file and takes in the root.
  EXPECT_EQ(reader->entryCount(), kDepth + 1);
  EXPECT_EQ(reader->directoryCount(), kDepth + 1);
  std::size_t longest = 0;
  std::string last;
  // Visits the entries one at a time instead of asking for entries(). The path lengths 1, 3, 5 and
  // so on up to 40001 add up to 20001 squared, about 400 million characters if all were kept at
  // once.
  reader->ForEachEntry([&](const ArchiveEntryView& entry) {
    longest = std::max(longest, entry.path.size());
    EXPECT_EQ(entry.path.size(), 2 * std::size_t{entry.depth} + 1);
    if (!entry.isDirectory) last = entry.path;
    return true;
  });
  EXPECT_EQ(longest, 2 * std::size_t{kDepth} + 1);
  EXPECT_EQ(last.substr(last.size() - 4), "/D/F");
  // Each block descrambled once: the directory is all of the archive but its header.
  EXPECT_EQ(reader->work().descrambled, image.size() - 12);
}

TEST(ArchiveReaderTest, OverlappingBlocksAreRefusedNamingTheEntries) {
  // Starts with the length word of an empty directory, for a directory pointed at it.
  std::vector<std::byte> data(100, std::byte{'x'});
  StoreLe32(data.data(), 0);
  ScrambleArchive(std::span(data).first(4));
  struct Case {
    const char* what;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, std::string>> records;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"two files on one block",
       {{100, 0, 0, "A"}, {100, 0, 0, "B"}},
       "B: its data at 0x2e overlap a block already in use, the data of A"},
      {"a file inside another's block",
       {{100, 0, 0, "A"}, {10, 50, 0, "B"}},
       "B: its data at 0x60 overlap a block already in use, the data of A"},
      {"a file over the header",  // its offset wraps round to 0 once the data's start is added
       {{20, 0u - 31u, 0, "A"}},
       "A: its data at 0x0 overlap a block already in use, the archive's header"},
      {"a directory block on a file's data",
       {{100, 0, 0, "A"}, {0, 48, 1, "SUB"}},
       "SUB: its directory block at 0x30 overlaps a block already in use, the data of A"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ErrorOf(HandMadeArchive(c.records, data)), HasSubstr(c.message)) << c.what;
  }
  // A directory reached twice, through two entries.
  auto twice = HandMadeArchive({{0, 46, 1, "A"}, {0, 46, 1, "B"}}, data);
  StoreLe32(twice.data() + 46, 0);  // an empty directory's length word
  ScrambleArchive(std::span(twice).subspan(46, 4));
  EXPECT_THAT(ErrorOf(twice), HasSubstr("B: its directory block at 0x2e overlaps a block already "
                                        "in use, the directory block of A"));
  // Empty files hold no byte: several may sit at one offset, as the writer puts them.
  EXPECT_EQ(ErrorOf(HandMadeArchive({{0, 0, 0, "A"}, {0, 0, 0, "B"}, {100, 0, 0, "C"}}, data)), "");
}

TEST(ArchiveReaderTest, PackedBlockIsStreamedAndItsLengthWordChecked) {
  std::vector<std::byte> original(300000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = std::byte(i * 7 % 251);
  auto block = *EncodePackedBlock(original);
  struct Case {
    const char* what;
    std::uint32_t lengthWord;
    const char* message;  // empty: reads back whole
  };
  const Case cases[] = {
      {"as written", 300000, ""},
      {"claims less than the stream holds", 1000, "more data than its length word says"},
      {"claims more than the stream holds", 300001, "holds 300000 bytes, its length word says"},
      {"claims more than any stream of its size", 0x7FFFFFFF, "more than its stream can hold"},
  };
  for (const Case& c : cases) {
    auto copy = block;
    // The block's first four bytes are its length word. The deflate stream after it stays as it
    // was, so only the claim is false.
    StoreLe32(copy.data(), c.lengthWord);
    const auto size = static_cast<std::uint32_t>(copy.size());
    auto image = HandMadeArchive({{size, 0, 0, "P"}}, copy, ArchiveType::kCompressed);
    std::string error;
    auto reader = ArchiveReader::FromBytes(image, error);
    // Opening succeeds even with a false length word; it is the read that has to find it.
    ASSERT_TRUE(reader) << error;
    const ArchiveEntry entry = reader->entries().at(0);
    std::size_t pieces = 0, largest = 0, delivered = 0;
    std::string reason;
    const bool ok = reader->ReadFile(
        entry,
        [&](std::span<const std::byte> piece) {
          ++pieces;
          largest = std::max(largest, piece.size());
          delivered += piece.size();
          return true;
        },
        reason);
    // An empty message matches any reason, so for the block as written it is the check of `ok`
    // that counts.
    EXPECT_THAT(reason, HasSubstr(c.message)) << c.what;
    EXPECT_EQ(ok, std::string(c.message).empty()) << c.what;
    EXPECT_LE(largest, PackedBlockInflater::kInflateWindow) << c.what;
    // Never more inflated than the length word allows, plus the one byte that proves it wrong.
    EXPECT_LE(reader->work().inflated, std::min<std::uint64_t>(c.lengthWord, 300000) + 1) << c.what;
    // The extra byte that proves a length word too small may be inflated, but must not reach the
    // caller.
    EXPECT_LE(delivered, std::min<std::uint64_t>(c.lengthWord, 300000)) << c.what;
    if (ok) {
      EXPECT_GT(pieces, 1u) << c.what;
    }
  }
}

TEST(ArchiveReaderTest, StreamedScrambledDataEqualTheWholeBlockDescrambled) {
  for (ArchiveType type : {ArchiveType::kScrambled, ArchiveType::kCompressedScrambled}) {
    // 200003 is no multiple of 4, so an end handled only in whole words would show. Multiplying by
    // the odd 13 makes the content run through all 256 byte values.
    std::string content(200003, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 256);
    const auto image = test_support::PackInMemory({{"big.bin", content}}, type);
    std::string error;
    auto reader = ArchiveReader::FromBytes(image, error);
    ASSERT_TRUE(reader) << error;
    auto data = reader->ReadFile(reader->entries().at(0), error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), content);
  }
}

}  // namespace
}  // namespace sdf
