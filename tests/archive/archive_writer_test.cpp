/*
 * Builds small archives in memory and compares what the writer puts out with bytes assembled by
 * hand, so that the layout, offsets and scrambling are checked without reading anything back
 * through the library. A test fills a build with named contents, runs one write, then inspects the
 * output bytes, the directory table that the write has filled in, the result and the captured
 * diagnostics. Other tests watch the callbacks for progress and cancellation, or provoke a refusal
 * and check what was reported. Since the table gets its offsets during the write, records are read
 * only afterwards.
 */
#include "archive/archive_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/block_reuse.h"
#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/memory_archive.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::byte> Le32(std::uint32_t value) {
  std::vector<std::byte> bytes(4);
  StoreLe32(bytes.data(), value);
  return bytes;
}

std::vector<std::byte> Concat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Takes its argument by value, so the caller's plain bytes stay as they were. The whole vector is
// scrambled as one unit: scrambling two parts separately is not the same as scrambling them
// joined, because the unit's length enters the key.
std::vector<std::byte> Scrambled(std::vector<std::byte> bytes) {
  ScrambleArchive(bytes);
  return bytes;
}

std::vector<std::byte> ZlibLevel9(const std::vector<std::byte>& data) {
  // compressBound gives the worst-case size for the buffer. compress2 then overwrites length with
  // the size really used, and the resize below cuts the rest off. Empty input still gives a stream
  // of a few bytes, not an empty vector.
  uLongf length = compressBound(data.size());
  std::vector<std::byte> out(length);
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(length);
  return out;
}

// The root's block for one file named A.TXT: table value 4, then size, offset, flags, name.
std::vector<std::byte> RootBlockForATxt(std::uint32_t size, std::uint32_t offset) {
  // The body is 4 + 4 + 4 + 1 + 5 + 1 = 19 bytes, the name counted with its closing zero.
  auto body = Concat({Le32(4), Le32(size), Le32(offset), Bytes({0}), Bytes("A.TXT"), Bytes({0})});
  EXPECT_EQ(body.size(), 19u);
  // The length word is a scrambled unit of its own, apart from the body. For a single 32-bit word
  // that comes to value ^ 4 ^ ArchiveKey, where 4 is the unit's length in bytes. The stored
  // length, 19, leaves out the word itself.
  return Concat({Le32(19 ^ 4 ^ ArchiveKey), Scrambled(body)});
}

struct Build : test_support::MemoryBuild {
  MemoryOutput output{"OUT.SDF"};
  std::vector<std::string> diagnostics;

  WriteResult Write(ArchiveType type, WriteOptions options = {}) {
    // Replaces any debug sink the caller set. The lambda holds this, so the Build has to stay in
    // place while the write runs.
    options.debug = DebugOutput([this](std::string_view line) { diagnostics.emplace_back(line); });
    // The qualified name is needed because the Write declared here hides the one in the base.
    return MemoryBuild::Write(type, output, options);
  }
  const std::vector<std::byte>& bytes() const { return output.bytes(); }
};

TEST(ArchiveWriterTest, StoredArchiveOfOneTenByteFileByteForByte) {
  Build build;
  build.Add("A.TXT", "0123456789");
  WriteResult result = build.Write(ArchiveType::kStored);
  ASSERT_TRUE(result.ok) << result.problems.size();
  // The total of 45 is 8 bytes of signature, flags and size, 4 for the root's entry count, 4 + 19
  // for the root block and 10 of data, which puts the data at 35. The directory is scrambled even
  // in a stored archive; only the file's bytes stay plain.
  auto expected = Concat({Bytes("RYS"), Bytes({0x07}), Le32(45), Le32(1 ^ 4 ^ ArchiveKey),
                          RootBlockForATxt(10, 35), Bytes("0123456789")});
  EXPECT_EQ(build.bytes(), expected);
  EXPECT_EQ(result.bytesOut, 45u);
  EXPECT_EQ(result.bytesIn, 10u);
  EXPECT_EQ(result.fileCount, 1u);
  // The block offset points at the length word, right after the 12-byte header, while the block
  // length covers the body alone.
  EXPECT_EQ(build.table.records()[0].blockOffset, 12u);
  EXPECT_EQ(build.table.records()[0].blockLength, 19u);
  EXPECT_TRUE(build.diagnostics.empty());
}

TEST(ArchiveWriterTest, CompressedScrambledArchiveOfOneFile) {
  Build build;
  build.Add("a.txt", "0123456789");
  ASSERT_TRUE(build.Write(ArchiveType::kCompressedScrambled).ok);
  // A packed block is the original length followed by the zlib stream, and both are scrambled
  // together as one unit. The directory entry holds the size of this block, not the original 10
  // bytes.
  auto packed = Concat({Le32(10), ZlibLevel9(Bytes("0123456789"))});
  const auto size = static_cast<std::uint32_t>(packed.size());
  auto expected = Concat({Bytes("RYS"), Bytes({0xC7}), Le32(35 + size), Le32(1 ^ 4 ^ ArchiveKey),
                          RootBlockForATxt(size, 35), Scrambled(packed)});
  EXPECT_EQ(build.bytes(), expected);
}

TEST(ArchiveWriterTest, EmptyFileInStoredAndCompressedArchives) {
  Build stored;
  stored.Add("A.TXT", "");
  ASSERT_TRUE(stored.Write(ArchiveType::kStored).ok);
  // With no data the archive ends where the directory does, and the entry's offset, 35, equals the
  // total size.
  EXPECT_EQ(stored.bytes(), Concat({Bytes("RYS"), Bytes({0x07}), Le32(35), Le32(1 ^ 4 ^ ArchiveKey),
                                    RootBlockForATxt(0, 35)}));

  Build packed;
  packed.Add("A.TXT", "");
  ASSERT_TRUE(packed.Write(ArchiveType::kCompressedScrambled).ok);
  // An empty file still takes up room when compressed: a zero length and the stream zlib makes of
  // no input.
  auto block = Concat({Le32(0), ZlibLevel9({})});
  const auto size = static_cast<std::uint32_t>(block.size());
  EXPECT_EQ(packed.bytes(),
            Concat({Bytes("RYS"), Bytes({0xC7}), Le32(35 + size), Le32(1 ^ 4 ^ ArchiveKey),
                    RootBlockForATxt(size, 35), Scrambled(block)}));
}

TEST(ArchiveWriterTest, HeaderFlagsOfEveryType) {
  // The types differ only in the two top bits: 0x40 marks scrambling and 0x80 compression, so 0x07
  // with both set is 0xC7.
  const std::pair<ArchiveType, int> cases[] = {{ArchiveType::kStored, 0x07},
                                               {ArchiveType::kScrambled, 0x47},
                                               {ArchiveType::kCompressed, 0x87},
                                               {ArchiveType::kCompressedScrambled, 0xC7}};
  for (auto [type, flags] : cases) {
    Build build;
    build.Add("x", "hello, world");
    ASSERT_TRUE(build.Write(type).ok);
    const auto& bytes = build.bytes();
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 4),
              Concat({Bytes("RYS"), Bytes({flags})}));
    EXPECT_EQ(LoadLe32(bytes.data() + 4), bytes.size());
  }
}

TEST(ArchiveWriterTest, DataAreaFollowsDirectoryOrderThenSortedEntries) {
  Build build;
  // Added in reverse, so that the order of adding cannot pass for the sorted one.
  build.Add("sub/c.txt", "ccc");
  build.Add("b.txt", "bb");
  build.Add("a.txt", "a");
  ASSERT_TRUE(build.Write(ArchiveType::kStored).ok);
  const auto& root = build.table.records()[0];
  const auto& sub = build.table.records()[1];
  ASSERT_EQ(root.entries.size(), 3u);
  EXPECT_EQ(root.entries[0].name, "A.TXT");
  EXPECT_EQ(root.entries[1].name, "B.TXT");
  EXPECT_EQ(root.entries[2].name, "SUB");
  // For a directory, size is 1 here although the file below it has 3 bytes, and offset leads to
  // the directory's own block instead of the data area.
  EXPECT_EQ(root.entries[2].size, 1u);
  EXPECT_EQ(root.entries[2].offset, sub.blockOffset);
  EXPECT_EQ(sub.blockOffset, 12u + 4 + root.blockLength);
  // All directory blocks come before the first data byte. The root's files follow at +0 and +1,
  // then those of the subdirectory at +3, as 1 + 2 bytes precede them.
  const std::uint32_t dataStart = sub.blockOffset + 4 + sub.blockLength;
  EXPECT_EQ(root.entries[0].offset, dataStart);
  EXPECT_EQ(root.entries[1].offset, dataStart + 1);
  EXPECT_EQ(sub.entries[0].offset, dataStart + 3);
  const auto& bytes = build.bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + dataStart, 6), "abbccc");
}

TEST(ArchiveWriterTest, StoresAFileAsItIsWhenRead) {
  Build build;
  build.Add("grows.txt", "short");
  // The table was given 5 bytes for this file, and the input now holds 34. The entry must carry
  // the length that was read, or its size would disagree with the data behind it.
  build.inputs.Set("grows.txt", Bytes("much longer than when it was added"));
  ASSERT_TRUE(build.Write(ArchiveType::kStored).ok);
  const EntryRecord& entry = build.table.records()[0].entries[0];
  EXPECT_EQ(entry.size, 34u);
  EXPECT_EQ(build.bytes().size(), entry.offset + 34u);
}

TEST(ArchiveWriterTest, ReportsProgressAfterEveryFile) {
  Build build;
  build.Add("a", "12345");
  build.Add("d/b", "123");
  std::vector<WriteProgress> seen;
  WriteOptions options;
  options.progress = [&](const WriteProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(build.Write(ArchiveType::kCompressed, options).ok);
  ASSERT_EQ(seen.size(), 2u);
  // The byte counts are running totals of input, not of compressed output: 5 after the first file,
  // then 5 + 3 = 8.
  EXPECT_EQ(seen[0].filesDone, 1u);
  EXPECT_EQ(seen[0].bytesDone, 5u);
  EXPECT_EQ(seen[1].filesDone, 2u);
  EXPECT_EQ(seen[1].filesTotal, 2u);
  EXPECT_EQ(seen[1].bytesDone, 8u);
  EXPECT_EQ(seen[1].bytesTotal, 8u);
}

// A reused file has nothing to encode: its bytes come in one step.
TEST(ArchiveWriterTest, InputProgressFollowsEveryChunkOfEveryFile) {
  // Two full chunks and a short one, so that a missing or merged report for the last 10 bytes
  // would show.
  const std::string big(PackedBlockEncoder::kChunkSize * 2 + 10, 'b');
  const auto previous =
      test_support::PackInMemory({{"big.bin", big}}, ArchiveType::kCompressedScrambled);
  struct Case {
    ArchiveType type;
    bool reuse;
  };
  for (const Case c :
       {Case{ArchiveType::kCompressedScrambled, false}, Case{ArchiveType::kStored, false},
        Case{ArchiveType::kCompressedScrambled, true}}) {
    Build build;
    build.Add("big.bin", big);
    build.Add("d/small.txt", "123");
    build.table.SortDirEntries();
    MemoryArchiveImage image(previous);
    // Vouched for, as a record of what this program wrote would: the block is taken whole.
    BlockReuse reuse(image, c.type, build.table, [](std::span<const std::byte>) { return true; });
    // The number of jobs is left at its default here, so the callback must cope with calls from
    // several threads. Keying by file keeps each sequence readable even if files overlap.
    std::mutex mutex;
    std::map<std::string, std::vector<std::uint64_t>> seen;
    WriteOptions options;
    if (c.reuse) options.reuse = &reuse;
    // Each call brings the bytes added since the last one, not a total; the first call for a file
    // brings 0.
    options.inputProgress = [&](const std::string& file, std::uint64_t bytes) {
      std::lock_guard lock(mutex);
      seen[file].push_back(bytes);
    };
    const WriteResult result = build.Write(c.type, options);
    ASSERT_TRUE(result.ok);
    const std::uint64_t chunk = PackedBlockEncoder::kChunkSize;
    if (c.reuse) {
      // The previous archive holds only big.bin, so the small file is encoded even in this case.
      EXPECT_EQ(result.filesReused, 1u);
      EXPECT_THAT(seen["big.bin"], ElementsAre(0, big.size()));
    } else if (IsCompressed(c.type)) {
      EXPECT_THAT(seen["big.bin"], ElementsAre(0, chunk, chunk, 10));
    } else {
      EXPECT_THAT(seen["big.bin"], ElementsAre(0, big.size()));
    }
    EXPECT_THAT(seen["d/small.txt"], ElementsAre(0, 3));
  }
}

// A cancel, whenever it comes, ends the write as cancelled without a problem; the files after
// it are not even opened. (What it leaves on disk is tested with the archive file.)
TEST(ArchiveWriterTest, CancelInsideAFileStopsTheWrite) {
  for (bool compressed : {true, false}) {
    Build build;
    build.Add("big.bin", std::string(PackedBlockEncoder::kChunkSize * 3, 'x'));
    for (int i = 0; i < 20; ++i) build.Add("later/f" + std::to_string(i) + ".txt", "later");
    build.table.SortDirEntries();
    std::atomic<bool> cancel{false};
    std::atomic<int> opened{0};
    WriteOptions options;
    options.jobs = 1;  // so that "not even opened" is exact
    options.cancel = &cancel;
    options.inputProgress = [&](const std::string& file, std::uint64_t bytes) {
      // The opening report of 0 bytes comes once per file, which makes it a count of files opened.
      if (bytes == 0) ++opened;
      // Cancels at the first real progress. When compressing, that is one chunk of three, so the
      // stop falls inside the file.
      if (file == "big.bin" && bytes > 0) cancel = true;
    };
    WriteResult result =
        build.Write(compressed ? ArchiveType::kCompressed : ArchiveType::kStored, options);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    // A cancelled write is not ok, yet lists no problem; callers tell it from a failure by the
    // cancelled flag.
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(opened.load(), 1);
  }
}

// A failure names the file and writes nothing more after it.
TEST(ArchiveWriterTest, InputRemovedAfterItWasAdded) {
  Build build;
  build.Add("keep.txt", "k");
  build.Add("gone.txt", "g");
  build.Add("sub/also-gone.txt", "g");
  build.inputs.Remove("gone.txt");
  build.inputs.Remove("sub/also-gone.txt");
  WriteResult result = build.Write(ArchiveType::kCompressedScrambled);
  EXPECT_FALSE(result.ok);
  // Both missing files are reported, so the first failure does not hide the second. The paths keep
  // the spelling they were added with, not the upper case of the directory.
  ASSERT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(result.problems[0].path, "gone.txt");
  EXPECT_THAT(result.problems[0].reason, HasSubstr("cannot open"));
  EXPECT_EQ(result.problems[1].path, "sub/also-gone.txt");
  EXPECT_THAT(build.diagnostics, ElementsAre("Couldn't open gone.txt for reading\n",
                                             "Couldn't open sub/also-gone.txt for reading\n"));
}

TEST(ArchiveWriterTest, UnknownArchiveTypeCreatesNothing) {
  for (std::uint32_t code : {0u, 3u, 5u, 7u, 8u}) {
    Build build;
    build.Add("a.txt", "a");
    WriteResult result = build.Write(static_cast<ArchiveType>(code));
    EXPECT_FALSE(result.ok) << code;
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_THAT(result.problems[0].reason, HasSubstr("unknown archive type"));
    // The type is refused before even the header goes out.
    EXPECT_TRUE(build.bytes().empty()) << code;
  }
}

// The sizes the tree was given make the format's limits cheap to reach.
TEST(ArchiveWriterTest, StoredArchiveBeyond4GiBIsRefusedBeforeAnythingIsWritten) {
  Build build;
  // Two of these sizes make 3 GiB and would fit; the third brings the sum to 4.5 GiB. Only the
  // table knows these files, as no contents are set, so the refusal has to come from the recorded
  // sizes before any input is opened.
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    ASSERT_FALSE(build.table.AddFileEntry(name, std::uint64_t{3} << 29)) << name;  // 1.5 GiB
  }
  WriteResult result = build.Write(ArchiveType::kStored);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_THAT(result.problems[0].reason, HasSubstr("would reach 4 GiB"));
  EXPECT_TRUE(build.bytes().empty());
}

}  // namespace
}  // namespace sdf
