// A rebuild that takes blocks from the previous archive writes the same bytes as a full build,
// whatever was edited in between and whatever state the previous archive is in.
#include "archive/block_reuse.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "archive/directory_area.h"
#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/deep_archive.h"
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
  std::uint64_t examined = 0;
};

// Builds `files` as an archive of `type`, taking blocks from `previous` when given.
Rebuilt Build(const FileContents& files, ArchiveType type,
              const std::vector<std::byte>* previous = nullptr, unsigned jobs = 1,
              BlockReuse::Voucher voucher = {}) {
  MemoryBuild build;
  for (const auto& [path, content] : files) build.Add(path, content);
  build.table.SortDirEntries();
  std::optional<MemoryArchiveImage> image;
  std::optional<BlockReuse> reuse;
  WriteOptions options;
  options.jobs = jobs;
  if (previous) {
    image.emplace(*previous);
    reuse.emplace(*image, type, build.table, std::move(voucher));
    options.reuse = &*reuse;
  }
  Rebuilt out;
  MemoryOutput output;
  out.result = build.Write(type, output, options);
  EXPECT_TRUE(out.result.ok);
  out.bytes = output.bytes();
  if (reuse) {
    out.usable = reuse->usable();
    out.note = reuse->note();
    out.examined = reuse->examined();
  }
  return out;
}

// Vouches for the blocks of `archive` as they are stored, as a record that this program kept
// of what it wrote would: a stand-in for such a record's hashes.
BlockReuse::Voucher VouchFor(const std::vector<std::byte>& archive, ArchiveType type) {
  auto blocks = std::make_shared<std::set<std::vector<std::byte>>>();
  const MemoryArchiveImage image(archive);
  for (const PreviousBlock& block : ListPreviousBlocks(image, type).blocks) {
    std::vector<std::byte> stored(block.size);
    EXPECT_TRUE(image.ReadAt(block.offset, stored));
    blocks->insert(std::move(stored));
  }
  return [blocks](std::span<const std::byte> stored) {
    return blocks->count(std::vector<std::byte>(stored.begin(), stored.end())) > 0;
  };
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

// Without a voucher every file is encoded and only counted as reused when an old block is
// those bytes; with one, vouched blocks are taken without encoding. Both write the full build.
TEST(BlockReuseTest, RebuildAfterRandomEditsIsTheFullBuild) {
  for (ArchiveType type : {ArchiveType::kCompressedScrambled, ArchiveType::kCompressed}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      for (bool vouched : {false, true}) {
        SCOPED_TRACE("type " + std::to_string(int(type)) + ", seed " + std::to_string(seed) +
                     (vouched ? ", vouched" : ""));
        std::mt19937 random(seed);
        int counter = 0;
        const FileContents before = RandomTree(random, 60);
        const std::vector<std::byte> previous = Build(before, type).bytes;
        const FileContents after = Edit(before, random, counter);
        const Rebuilt full = Build(after, type);
        const Rebuilt rebuilt = Build(after, type, &previous, seed % 2 ? 1 : 4,
                                      vouched ? VouchFor(previous, type) : BlockReuse::Voucher());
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
}

TEST(BlockReuseTest, AnOldBlockIsTakenOnce) {
  const std::string text(5000, 'q');
  const auto previous = Build({{"a.txt", text}}, ArchiveType::kCompressedScrambled).bytes;
  const FileContents after = {{"a.txt", text}, {"b.txt", text}, {"c/a.txt", text}};
  for (bool vouched : {false, true}) {
    const Rebuilt rebuilt = Build(
        after, ArchiveType::kCompressedScrambled, &previous, 3,
        vouched ? VouchFor(previous, ArchiveType::kCompressedScrambled) : BlockReuse::Voucher());
    EXPECT_EQ(rebuilt.result.filesReused, 1u);
    EXPECT_EQ(rebuilt.bytes, Build(after, ArchiveType::kCompressedScrambled).bytes);
  }
}

// Damage anywhere (directory or data, a flipped byte or a cut-off end) may cost reuse, never
// a byte of the result.
TEST(BlockReuseTest, DamagedPreviousArchiveGivesTheFullBuild) {
  std::mt19937 random(77);
  const FileContents files = RandomTree(random, 40);
  const auto type = ArchiveType::kCompressedScrambled;
  const std::vector<std::byte> intact = Build(files, type).bytes;
  const BlockReuse::Voucher vouch = VouchFor(intact, type);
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
    // Vouched for as the intact archive's blocks: a damaged block is not one of them.
    const Rebuilt rebuilt =
        Build(files, type, &previous, 2, damage % 2 ? vouch : BlockReuse::Voucher());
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

// Text with long repeats at varying distances, where deflaters' choices differ.
std::string RepetitiveText(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "entry " + std::to_string(random() % 500) + " = " + std::to_string(random() % 97);
    text += random() % 3 ? "; " : "\n";
  }
  return text;
}

// The archive a full build makes of `files`, with the blocks of the files `foreign` picks
// swapped for another deflater's streams of the same bytes, and the directory and total size
// made to match, as that other program would have written them.
std::vector<std::byte> ArchiveWithForeignBlocks(const FileContents& files, ArchiveType type,
                                                const std::function<bool(std::size_t)>& foreign,
                                                std::size_t& foreignCount) {
  MemoryBuild build;
  for (const auto& [path, content] : files) build.Add(path, content);
  MemoryOutput ours;
  EXPECT_TRUE(build.Write(type, ours).ok);
  std::vector<EntryRecord*> inDataOrder;
  for (DirRecord& record : build.table.records()) {
    for (EntryRecord& entry : record.entries) {
      if (!entry.IsDirectory()) inDataOrder.push_back(&entry);
    }
  }
  std::sort(inDataOrder.begin(), inDataOrder.end(),
            [](const EntryRecord* a, const EntryRecord* b) { return a->offset < b->offset; });
  const std::uint32_t dataStart = inDataOrder.front()->offset;
  std::vector<std::byte> data;
  foreignCount = 0;
  for (std::size_t i = 0; i < inDataOrder.size(); ++i) {
    EntryRecord& entry = *inDataOrder[i];
    std::vector<std::byte> block(ours.bytes().begin() + entry.offset,
                                 ours.bytes().begin() + entry.offset + entry.size);
    if (foreign(i)) {
      const auto content = *build.inputs.files().find(entry.sourcePath);
      auto other = ForeignPackedBlock(content.second);
      if (IsScrambled(type)) ScrambleArchive(other);
      if (other != block) {
        block = std::move(other);
        ++foreignCount;
      }
    }
    entry.offset = static_cast<std::uint32_t>(dataStart + data.size());
    entry.size = static_cast<std::uint32_t>(block.size());
    data.insert(data.end(), block.begin(), block.end());
  }
  std::vector<std::byte> archive(ours.bytes().begin(), ours.bytes().begin() + layout::kHeaderSize);
  const std::vector<std::byte> directory = BuildDirectoryArea(build.table);
  archive.insert(archive.end(), directory.begin(), directory.end());
  EXPECT_EQ(archive.size(), dataStart);
  archive.insert(archive.end(), data.begin(), data.end());
  StoreLe32(archive.data() + layout::kTotalSizeOffset, static_cast<std::uint32_t>(archive.size()));
  return archive;
}

// A previous archive whose blocks inflate to the files' bytes but some were made by another
// deflater: whatever blocks are ours and wherever they lie, the rebuild writes exactly the
// full build's bytes and counts as reused only the blocks that are those bytes.
TEST(BlockReuseTest, BlocksOfAnotherDeflaterAreNeverWritten) {
  const auto type = ArchiveType::kCompressedScrambled;
  FileContents files;
  for (unsigned i = 0; i < 20; ++i) {
    files.emplace_back("dir" + std::to_string(i % 3) + "/t" + std::to_string(i) + ".txt",
                       RepetitiveText(i, 3000 + 997 * i));
  }
  const Rebuilt full = Build(files, type);
  const struct {
    const char* what;
    std::function<bool(std::size_t)> foreign;
  } cases[] = {
      {"every other block foreign", [](std::size_t i) { return i % 2 == 1; }},
      {"only the first and last ours", [](std::size_t i) { return i != 0 && i != 19; }},
      {"all foreign", [](std::size_t) { return true; }},
      // Ours just where a reader that compresses a few evenly spread blocks again would look.
      {"ours where a sample would look",
       [](std::size_t i) {
         return i != 0 && i != 2 && i != 5 && i != 7 && i != 10 && i != 12 && i != 15 && i != 17;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t foreignCount = 0;
    const auto previous = ArchiveWithForeignBlocks(files, type, c.foreign, foreignCount);
    ASSERT_GT(foreignCount, 0u);
    for (unsigned jobs : {1u, 4u}) {
      const Rebuilt rebuilt = Build(files, type, &previous, jobs);
      EXPECT_EQ(rebuilt.bytes, full.bytes);
      EXPECT_EQ(rebuilt.result.filesReused, files.size() - foreignCount);
    }
    // A voucher for our own archive's blocks vouches for none of the foreign ones.
    const Rebuilt vouched = Build(files, type, &previous, 2, VouchFor(full.bytes, type));
    EXPECT_EQ(vouched.bytes, full.bytes);
    EXPECT_EQ(vouched.result.filesReused, files.size() - foreignCount);
  }
}

// Many files of one length, all changed in place or all moved: each file looks at a few old
// blocks, not at every block of its length.
TEST(BlockReuseTest, ManyFilesOfOneLengthCostAFewLooksEach) {
  const auto type = ArchiveType::kCompressed;
  constexpr int kFiles = 3000;
  FileContents before, changed, moved;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.dat", i);
    std::string content(40, 'a');
    std::snprintf(content.data(), content.size(), "file %d", i);
    before.emplace_back(std::string("old/") + name, content);
    changed.emplace_back(std::string("old/") + name, content.substr(0, 39) + "!");
    moved.emplace_back(std::string("new/") + name, content);
  }
  const std::vector<std::byte> previous = Build(before, type).bytes;
  for (bool vouched : {false, true}) {
    SCOPED_TRACE(vouched ? "vouched" : "encoded");
    const auto voucher = vouched ? VouchFor(previous, type) : BlockReuse::Voucher();
    const Rebuilt allChanged = Build(changed, type, &previous, 4, voucher);
    EXPECT_EQ(allChanged.result.filesReused, 0u);
    EXPECT_EQ(allChanged.bytes, Build(changed, type).bytes);
    EXPECT_LE(allChanged.examined, (vouched ? 2u : 1u) * kFiles * 10);
    const Rebuilt allMoved = Build(moved, type, &previous, 1, voucher);
    EXPECT_EQ(allMoved.result.filesReused, std::uint32_t{kFiles});
    EXPECT_EQ(allMoved.bytes, Build(moved, type).bytes);
    EXPECT_LE(allMoved.examined, 2u * kFiles);
  }
}

// Hostile previous archives cost a rebuild what they hold, not what they make a naive reader do:
// a tree nested deep with long names is read without its full paths, and a block that
// inflates to a gigabyte is never inflated for a file of another length.
TEST(BlockReuseTest, HostilePreviousArchivesCostWhatTheyHold) {
  for (bool damagedBranches : {false, true}) {
    SCOPED_TRACE(damagedBranches ? "a damaged branch at every level" : "sound");
    constexpr std::uint32_t kDepth = 3000;
    const auto previous = test_support::DeepArchiveWithLongNames(kDepth, 200, damagedBranches);
    ASSERT_GT(previous.size(), 1200000u);
    const MemoryArchiveImage image(previous);
    MemoryBuild build;
    build.Add("a.txt", "shared data");
    build.table.SortDirEntries();
    test_support::AllocationMeter meter;
    BlockReuse reuse(image, ArchiveType::kCompressedScrambled, build.table);
    reuse.Plan();
    // Full paths would be 3000 of up to 600 KB each, some 900 MB in all.
    EXPECT_LT(meter.allocated(), 12 * previous.size());
    EXPECT_EQ(reuse.candidateCount(), kDepth + 1);
    EXPECT_TRUE(reuse.usable());
    EXPECT_EQ(reuse.note().empty(), !damagedBranches) << reuse.note();
  }
  {
    // 64 MiB of zeros in a block of some 64 KB, and one 10-byte file to pack.
    MemoryBuild old;
    old.Add("zeros.bin", std::string(64 << 20, '\0'));
    MemoryOutput previous;
    ASSERT_TRUE(old.Write(ArchiveType::kCompressedScrambled, previous).ok);
    ASSERT_LT(previous.bytes().size(), 100000u);
    for (bool vouched : {false, true}) {
      test_support::AllocationMeter meter;
      const Rebuilt rebuilt = Build(
          {{"small.txt", "0123456789"}}, ArchiveType::kCompressedScrambled, &previous.bytes(), 1,
          vouched ? [](std::span<const std::byte>) { return true; } : BlockReuse::Voucher());
      EXPECT_EQ(rebuilt.result.filesReused, 0u);
      EXPECT_LT(meter.allocated(), 4u << 20);
    }
  }
}

// Running out of memory while the previous archive is read fails the archive by name, as any
// other shortage does, and never escapes the writer.
TEST(BlockReuseTest, NoMemoryForThePreviousArchiveFailsTheArchiveByName) {
  FileContents many;
  for (int i = 0; i < 20000; ++i) many.emplace_back("file" + std::to_string(i) + ".txt", "x");
  const auto previous = test_support::PackInMemory(many, ArchiveType::kCompressedScrambled);
  MemoryBuild build;
  build.Add("a.txt", "x");
  build.table.SortDirEntries();
  const MemoryArchiveImage image(previous);
  BlockReuse reuse(image, ArchiveType::kCompressedScrambled, build.table);
  WriteOptions options;
  options.jobs = 1;
  options.reuse = &reuse;
  MemoryOutput output("OUT.SDF");
  WriteResult result;
  {
    test_support::AllocationMeter meter;
    // The root block's body, some 300 KB, is the first allocation that large.
    meter.FailOnceAtLeast(256 << 10);
    result = build.Write(ArchiveType::kCompressedScrambled, output, options);
  }
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].path, "OUT.SDF");
  EXPECT_EQ(result.problems[0].reason, "not enough memory to write the archive");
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
    for (const PreviousBlock& block : listed.blocks) out.push_back(listed.PathOf(block));
    std::sort(out.begin(), out.end());
    return out;
  };
  const MemoryArchiveImage intact(output.bytes());
  const PreviousBlocks all = ListPreviousBlocks(intact, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(all.note, "");
  EXPECT_EQ(paths(all), (std::vector<std::string>{"ROOT.TXT", "SUB/DEEPER/X.TXT", "SUB/INNER.TXT",
                                                  "ZZ/OTHER.TXT"}));
  for (const PreviousBlock& block : all.blocks) {
    const std::string path = all.PathOf(block);
    EXPECT_EQ(block.originalLength, path == "ROOT.TXT"        ? 2000u
                                    : path == "SUB/INNER.TXT" ? 3000u
                                    : path == "ZZ/OTHER.TXT"  ? 100u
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
  EXPECT_NE(listed.note.find("its directory is damaged: entry 0 of the directory block of SUB"),
            std::string::npos)
      << listed.note;

  // Cut off inside the data area: what still lies inside is listed.
  const MemoryArchiveImage truncated(std::span(output.bytes()).first(output.bytes().size() - 5));
  const PreviousBlocks cut = ListPreviousBlocks(truncated, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(cut.blocks.size(), 3u);
  EXPECT_NE(cut.note.find("its length differs"), std::string::npos) << cut.note;
}

// Small blocks may be inflated whole, large ones in pieces: both ways answer alike. A checker
// kept from block to block, as the writer's threads use theirs, answers as a new one does after
// any earlier block: a match, a mismatch, damage, a smaller or a larger block.
TEST(BlockReuseTest, PackedBlockHoldsOnlyExactlyItsData) {
  PackedBlockChecker kept;
  auto holds = [&](std::span<const std::byte> block, std::span<const std::byte> data) {
    const bool fresh = PackedBlockHolds(block, data);
    EXPECT_EQ(kept.Holds(block, data), fresh);
    return fresh;
  };
  for (std::size_t size : {std::size_t{100000}, std::size_t{3} << 20, std::size_t{5} << 20,
                           std::size_t{1000}}) {
    SCOPED_TRACE(size);
    const auto data = ToBytes(std::string(size, 'x') + "tail");
    const auto block = *EncodePackedBlock(data);
    EXPECT_TRUE(holds(block, data));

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

    EXPECT_FALSE(holds(block, otherLastByte));
    EXPECT_FALSE(holds(block, std::span(data).first(data.size() - 1)));
    EXPECT_FALSE(holds(trailing, data));
    EXPECT_FALSE(holds(cut, data));
    EXPECT_FALSE(holds(wrongLength, data));
    EXPECT_FALSE(holds(level1, data));
    EXPECT_FALSE(holds(std::span(block).first(5), data));
  }
}

}  // namespace
}  // namespace sdf
