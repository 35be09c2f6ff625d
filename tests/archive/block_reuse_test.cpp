// A rebuild that takes blocks from the previous archive writes the same bytes as a full build,
// whatever was edited in between and whatever state the previous archive is in.
#include "archive/block_reuse.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/memory_archive.h"

namespace sdf {
namespace {

using test_support::FileContents;
using test_support::MemoryBuild;
using test_support::ToBytes;

struct Rebuilt {
  std::vector<std::byte> bytes;
  WriteResult result;
  bool usable = false;  // the previous archive was taken as a source of blocks
  std::string note;     // why it was not, or not all of it
};

// Builds `files` as an archive of `type`, taking blocks from `previous` when given.
Rebuilt Build(const FileContents& files, ArchiveType type,
              const std::vector<std::byte>* previous = nullptr, unsigned jobs = 1) {
  MemoryBuild build;
  for (const auto& [path, content] : files) build.Add(path, content);
  build.table.SortDirEntries();
  std::optional<MemoryArchiveImage> image;
  std::optional<BlockReuse> reuse;
  WriteOptions options;
  options.jobs = jobs;
  Rebuilt out;
  if (previous) {
    image.emplace(*previous);
    reuse.emplace(*image, type, build.table);
    out.usable = reuse->usable();
    out.note = reuse->note();
    if (out.usable) options.reuse = &*reuse;
  }
  MemoryOutput output;
  out.result = build.Write(type, output, options);
  EXPECT_TRUE(out.result.ok);
  out.bytes = output.bytes();
  return out;
}

std::string Content(std::mt19937& random, std::size_t size) {
  std::string text(size, '\0');
  const bool noisy = random() % 4 == 0;
  for (auto& c : text) c = static_cast<char>(noisy ? random() : 'a' + random() % 6);
  return text;
}

FileContents RandomTree(std::mt19937& random, int count) {
  const char* dirs[] = {"", "Maps/", "Maps/Level1/", "Sound/", "a/b/c/", "[x]/"};
  FileContents files;
  for (int i = 0; i < count; ++i) {
    std::size_t size = random() % 5 == 0 ? 0 : random() % (random() % 6 == 0 ? 80000 : 3000);
    files.emplace_back(std::string(dirs[random() % 6]) + "f" + std::to_string(i) + ".dat",
                       Content(random, size));
  }
  return files;
}

// Each edit a person makes between two builds, several times over at random places.
FileContents Edit(FileContents files, std::mt19937& random, int& counter) {
  for (int round = 0; round < 12 && !files.empty(); ++round) {
    auto& [path, content] = files[random() % files.size()];
    switch (random() % 7) {
      case 0:  // changed in place, same length
        if (!content.empty()) content[random() % content.size()] ^= 0x20;
        break;
      case 1:  // moved to another directory, renamed
        path = "moved/" + std::to_string(counter++) + ".bin";
        break;
      case 2:  // grown
        content += Content(random, 1 + random() % 5000);
        break;
      case 3:  // shrunk
        content.resize(content.size() / 2);
        break;
      case 4:  // deleted
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(&path - &files[0].first) /
                                        static_cast<std::ptrdiff_t>(sizeof files[0]));
        break;
      case 5:  // added
        files.emplace_back("new/" + std::to_string(counter++) + ".txt",
                           Content(random, random() % 4000));
        break;
      case 6:  // same length, all other bytes
        content = Content(random, content.size());
        break;
    }
  }
  return files;
}

TEST(BlockReuseTest, RebuildAfterRandomEditsIsTheFullBuild) {
  for (ArchiveType type : {ArchiveType::kCompressedScrambled, ArchiveType::kCompressed}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("type " + std::to_string(int(type)) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      int counter = 0;
      const FileContents before = RandomTree(random, 60);
      const std::vector<std::byte> previous = Build(before, type).bytes;
      const FileContents after = Edit(before, random, counter);
      const Rebuilt full = Build(after, type);
      const Rebuilt rebuilt = Build(after, type, &previous, seed % 2 ? 1 : 4);
      EXPECT_TRUE(rebuilt.usable);
      EXPECT_EQ(rebuilt.note, "");
      EXPECT_EQ(rebuilt.bytes, full.bytes);
      // Every file whose bytes the previous archive held is taken from it, moved ones too.
      std::multiset<std::string> old;
      for (const auto& file : before) old.insert(file.second);
      std::uint32_t expected = 0;
      for (const auto& file : after) {
        if (auto found = old.find(file.second); found != old.end()) {
          ++expected;
          old.erase(found);
        }
      }
      EXPECT_EQ(rebuilt.result.filesReused, expected);
      EXPECT_GT(rebuilt.result.filesReused, 0u);
      EXPECT_LE(rebuilt.result.bytesReused, rebuilt.bytes.size());
    }
  }
}

TEST(BlockReuseTest, AnOldBlockIsTakenOnce) {
  const std::string text(5000, 'q');
  const auto previous = Build({{"a.txt", text}}, ArchiveType::kCompressedScrambled).bytes;
  const FileContents after = {{"a.txt", text}, {"b.txt", text}, {"c/a.txt", text}};
  const Rebuilt rebuilt = Build(after, ArchiveType::kCompressedScrambled, &previous, 3);
  EXPECT_EQ(rebuilt.result.filesReused, 1u);
  EXPECT_EQ(rebuilt.bytes, Build(after, ArchiveType::kCompressedScrambled).bytes);
}

// Damage anywhere (directory or data, a flipped byte or a cut-off end) may cost reuse, never
// a byte of the result.
TEST(BlockReuseTest, DamagedPreviousArchiveGivesTheFullBuild) {
  std::mt19937 random(77);
  const FileContents files = RandomTree(random, 40);
  const auto type = ArchiveType::kCompressedScrambled;
  const std::vector<std::byte> intact = Build(files, type).bytes;
  int stillReused = 0;
  for (int damage = 0; damage < 120; ++damage) {
    std::vector<std::byte> previous = intact;
    if (damage % 3 == 0) {
      previous.resize(random() % previous.size());
    } else {
      // Two thirds of the flips land in the first 2 KiB, where the directory lies.
      const std::size_t span =
          damage % 3 == 1 ? std::min<std::size_t>(2048, previous.size()) : previous.size();
      for (int flips = 0; flips < 1 + damage % 4; ++flips) {
        previous[random() % span] ^= static_cast<std::byte>(1 + random() % 255);
      }
    }
    const Rebuilt rebuilt = Build(files, type, &previous, 2);
    ASSERT_EQ(rebuilt.bytes, intact) << "damage " << damage;
    if (rebuilt.result.filesReused > 0) ++stillReused;
  }
  // What is sound is still used.
  EXPECT_GT(stillReused, 30);
}

TEST(BlockReuseTest, ArchiveOfAnotherTypeIsNotUsed) {
  const FileContents files = {{"a.txt", std::string(3000, 'a')}, {"b/c.txt", "some text"}};
  const struct {
    ArchiveType previous, now;
  } cases[] = {{ArchiveType::kCompressed, ArchiveType::kCompressedScrambled},
               {ArchiveType::kCompressedScrambled, ArchiveType::kCompressed},
               {ArchiveType::kStored, ArchiveType::kCompressedScrambled}};
  for (const auto& c : cases) {
    const auto previous = Build(files, c.previous).bytes;
    const Rebuilt rebuilt = Build(files, c.now, &previous);
    EXPECT_FALSE(rebuilt.usable);
    EXPECT_EQ(rebuilt.note, "an archive of another type");
    EXPECT_EQ(rebuilt.result.filesReused, 0u);
    EXPECT_EQ(rebuilt.bytes, Build(files, c.now).bytes);
  }
}

// Scrambles every unit of an archive written from `table` again with `key` in place of
// ArchiveKey, as a program built with another key would have written it.
void Rekey(std::vector<std::byte>& bytes, const DirTable& table, std::uint32_t key) {
  auto rekey = [&](std::size_t offset, std::size_t length) {
    std::span<std::byte> unit(bytes.data() + offset, length);
    ScrambleArchive(unit);
    RollingXor(unit, static_cast<std::uint32_t>(length) ^ key, RollingXorTail::kLeave);
  };
  rekey(layout::kRootCountOffset, 4);
  for (const DirRecord& record : table.records()) {
    rekey(record.blockOffset, 4);
    rekey(record.blockOffset + 4, record.blockLength);
    for (const EntryRecord& entry : record.entries) {
      if (!entry.IsDirectory()) rekey(entry.offset, entry.size);
    }
  }
}

TEST(BlockReuseTest, ArchiveWrittenWithAnotherKeyIsNotUsed) {
  MemoryBuild build;
  build.Add("a.txt", std::string(3000, 'a'));
  build.Add("dir/b.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  MemoryOutput output;
  ASSERT_TRUE(build.Write(ArchiveType::kCompressedScrambled, output).ok);
  std::vector<std::byte> previous = output.bytes();
  Rekey(previous, build.table, ArchiveKey ^ 0x01020304);
  const FileContents files = {{"a.txt", std::string(3000, 'a')},
                              {"dir/b.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}};
  const Rebuilt rebuilt = Build(files, ArchiveType::kCompressedScrambled, &previous);
  EXPECT_FALSE(rebuilt.usable);
  EXPECT_EQ(rebuilt.result.filesReused, 0u);
  EXPECT_EQ(rebuilt.bytes, output.bytes());
  // With our key the same bytes are taken whole: the test changed nothing else.
  EXPECT_EQ(Build(files, ArchiveType::kCompressedScrambled, &output.bytes()).result.filesReused,
            2u);
}

// A packed block made by another deflater: valid, inflating to the same bytes, and still not
// the bytes compress2 at level 9 makes.
std::vector<std::byte> ForeignPackedBlock(std::span<const std::byte> data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_FILTERED), Z_OK);
  std::vector<std::byte> block(4 + deflateBound(&z, data.size()));
  StoreLe32(block.data(), static_cast<std::uint32_t>(data.size()));
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data() + 4);
  z.avail_out = static_cast<uInt>(block.size() - 4);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  block.resize(4 + z.total_out);
  deflateEnd(&z);
  return block;
}

TEST(BlockReuseTest, ArchiveFromAnotherDeflaterIsNotUsed) {
  // Text with long repeats at varying distances, where deflaters' choices differ.
  std::mt19937 random(5);
  std::string text;
  while (text.size() < 60000) {
    text += "entry " + std::to_string(random() % 500) + " = " + std::to_string(random() % 97);
    text += random() % 3 ? "; " : "\n";
  }
  const auto data = ToBytes(text);
  auto foreign = ForeignPackedBlock(data);
  ASSERT_NE(foreign, *EncodePackedBlock(data)) << "the test needs a stream of other bytes";

  // The archive of one file, its block swapped for the foreign one.
  MemoryBuild build;
  build.Add("t.txt", text);
  MemoryOutput ours;
  ASSERT_TRUE(build.Write(ArchiveType::kCompressed, ours).ok);
  const EntryRecord& entry = build.table.records()[0].entries[0];
  std::vector<std::byte> previous(ours.bytes().begin(), ours.bytes().begin() + entry.offset);
  previous.insert(previous.end(), foreign.begin(), foreign.end());
  std::byte entrySize[4];
  StoreLe32(entrySize, static_cast<std::uint32_t>(foreign.size()));
  // Patch the entry's size in the root body and the total size, as that program would write.
  const std::uint32_t bodyLength = build.table.records()[0].blockLength;
  ASSERT_EQ(bodyLength, 4u + 10 + 5);
  std::vector<std::byte> body(previous.begin() + 16, previous.begin() + 16 + bodyLength);
  ScrambleArchive(body);
  std::copy_n(entrySize, 4, body.begin() + 4);
  ScrambleArchive(body);
  std::copy(body.begin(), body.end(), previous.begin() + 16);
  StoreLe32(previous.data() + 4, static_cast<std::uint32_t>(previous.size()));
  ASSERT_TRUE(PackedBlockHolds(foreign, data));

  const Rebuilt rebuilt = Build({{"t.txt", text}}, ArchiveType::kCompressed, &previous);
  EXPECT_FALSE(rebuilt.usable);
  EXPECT_EQ(rebuilt.note, "its blocks were not compressed as this program compresses them");
  EXPECT_EQ(rebuilt.result.filesReused, 0u);
  EXPECT_EQ(rebuilt.bytes, ours.bytes());
}

TEST(PreviousBlocksTest, ADamagedDirectoryBlockCostsOnlyWhatLiesBelowIt) {
  MemoryBuild build;
  build.Add("root.txt", std::string(2000, 'r'));
  build.Add("sub/inner.txt", std::string(3000, 'i'));
  build.Add("sub/deeper/x.txt", "x");
  build.Add("zz/other.txt", std::string(100, 'o'));
  MemoryOutput output;
  ASSERT_TRUE(build.Write(ArchiveType::kCompressedScrambled, output).ok);
  auto paths = [](const PreviousBlocks& listed) {
    std::vector<std::string> out;
    for (const PreviousBlock& block : listed.blocks) out.push_back(block.path);
    std::sort(out.begin(), out.end());
    return out;
  };
  const MemoryArchiveImage intact(output.bytes());
  const PreviousBlocks all = ListPreviousBlocks(intact, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(all.note, "");
  EXPECT_EQ(paths(all), (std::vector<std::string>{"ROOT.TXT", "SUB/DEEPER/X.TXT", "SUB/INNER.TXT",
                                                  "ZZ/OTHER.TXT"}));
  for (const PreviousBlock& block : all.blocks) {
    EXPECT_EQ(block.originalLength, block.path == "ROOT.TXT"        ? 2000u
                                    : block.path == "SUB/INNER.TXT" ? 3000u
                                    : block.path == "ZZ/OTHER.TXT"  ? 100u
                                                                    : 1u);
  }

  // A flipped byte in the body of SUB's block.
  std::vector<std::byte> damaged = output.bytes();
  const DirRecord& sub = build.table.records()[1];
  ASSERT_EQ(sub.dirPath, "sub");
  damaged[sub.blockOffset + 4 + 2] ^= std::byte{0x40};
  const MemoryArchiveImage image(damaged);
  const PreviousBlocks listed = ListPreviousBlocks(image, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(paths(listed), (std::vector<std::string>{"ROOT.TXT", "ZZ/OTHER.TXT"}));
  EXPECT_NE(listed.note.find("is damaged (SUB)"), std::string::npos) << listed.note;

  // Cut off inside the data area: what still lies inside is listed.
  const MemoryArchiveImage truncated(std::span(output.bytes()).first(output.bytes().size() - 5));
  const PreviousBlocks cut = ListPreviousBlocks(truncated, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(cut.blocks.size(), 3u);
  EXPECT_NE(cut.note.find("its length differs"), std::string::npos) << cut.note;
}

// Small blocks may be inflated whole, large ones in pieces: both ways answer alike.
TEST(BlockReuseTest, PackedBlockHoldsOnlyExactlyItsData) {
  for (std::size_t size : {std::size_t{100000}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    const auto data = ToBytes(std::string(size, 'x') + "tail");
    const auto block = *EncodePackedBlock(data);
    EXPECT_TRUE(PackedBlockHolds(block, data));

    auto otherLastByte = data;
    otherLastByte.back() = std::byte{'!'};
    auto trailing = block;
    trailing.push_back(std::byte{0});
    auto cut = block;
    cut.resize(cut.size() - 1);
    auto wrongLength = block;
    StoreLe32(wrongLength.data(), 5);
    std::vector<std::byte> level1(4 + compressBound(data.size()));
    uLongf length = level1.size() - 4;
    compress2(reinterpret_cast<Bytef*>(level1.data() + 4), &length,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), 1);
    level1.resize(4 + length);
    StoreLe32(level1.data(), static_cast<std::uint32_t>(data.size()));

    EXPECT_FALSE(PackedBlockHolds(block, otherLastByte));
    EXPECT_FALSE(PackedBlockHolds(block, std::span(data).first(data.size() - 1)));
    EXPECT_FALSE(PackedBlockHolds(trailing, data));
    EXPECT_FALSE(PackedBlockHolds(cut, data));
    EXPECT_FALSE(PackedBlockHolds(wrongLength, data));
    EXPECT_FALSE(PackedBlockHolds(level1, data));
    EXPECT_FALSE(PackedBlockHolds(std::span(block).first(5), data));
  }
}

}  // namespace
}  // namespace sdf
