#include "builder/rebuild_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "builder/blake2b.h"
#include "builder/build_archives.h"
#include "platform/file_status.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ReadBytes;
using test_support::TempDir;

std::string HexOf(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    text += kDigits[static_cast<unsigned>(b) >> 4];
    text += kDigits[static_cast<unsigned>(b) & 15];
  }
  return text;
}

// Digests from the reference implementation (RFC 7693 for "abc"), over the message
// i * 7 + 3 (mod 256) of each length, so that whole, partial and multi-block inputs are covered.
void KnownDigestsWith(Blake2bKernel kernel) {
  const struct {
    std::size_t length;
    std::size_t digestSize;
    const char* hex;
  } cases[] = {
      {0, 16, "cae66941d9efbd404e4d88758ea67670"},
      {3, 16, "09e03a807474593d5cb98909e5d502cd"},
      {128, 16, "8e0cf9bb1b36fa6c42aa6490f719b575"},
      {129, 16, "6cefde50e4008690e61cf8225d101256"},
      {1000000, 16, "209f1e95cd74758c9d0fd1961abae5af"},
      {0, 64,
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444"
       "934eb04b903a685b1448b755d56f701afe9be2ce"},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> message(c.length);
    for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::byte>(i * 7 + 3);
    // Whole, and in pieces of growing sizes that straddle the 128-byte blocks.
    for (bool pieces : {false, true}) {
      Blake2b hash(c.digestSize, kernel);
      std::size_t at = 0;
      for (std::size_t step = 1; at < message.size(); step = pieces ? step * 3 + 1 : message.size()) {
        const std::size_t take = std::min(step, message.size() - at);
        hash.Update(std::span(message).subspan(at, take));
        at += take;
      }
      std::vector<std::byte> digest(c.digestSize);
      hash.Final(digest);
      EXPECT_EQ(HexOf(digest), c.hex) << c.length << " bytes, pieces " << pieces;
    }
  }
  const std::string abc = "abc";
  Blake2b hash(Blake2b::kMaxDigestSize, kernel);
  hash.Update(std::as_bytes(std::span(abc.data(), abc.size())));
  std::vector<std::byte> digest(64);
  hash.Final(digest);
  EXPECT_EQ(HexOf(digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252"
            "d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// With every kernel this machine runs.
TEST(Blake2bTest, KnownDigests) {
  for (Blake2bKernel kernel : AvailableBlake2bKernels()) {
    SCOPED_TRACE(kernel == Blake2bKernel::kPortable ? "portable" : "avx2");
    KnownDigestsWith(kernel);
  }
}

#ifdef _WIN32
void SetCacheVariable(const std::string& value) {
  _putenv_s("LOCALAPPDATA", value.c_str());
}
const char* kCacheVariable = "LOCALAPPDATA";
#else
void SetCacheVariable(const std::string& value) {
  ::setenv("XDG_CACHE_HOME", value.c_str(), 1);
}
const char* kCacheVariable = "XDG_CACHE_HOME";
#endif

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A tree, a cache folder of its own, and builds of T0.SDF from a fixed list. Every test
// compares what a rebuild wrote with a full build (--no-reuse) of the same tree.
class RebuildIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv(kCacheVariable)) savedCache_ = old;
    SetCacheVariable(Utf8FromPath(cache_.path()));
    for (int i = 0; i < 12; ++i) {
      std::string content;
      for (int k = 0; k < 200 + 150 * i; ++k) content += "line " + std::to_string(k * i) + "\n";
      const std::string name = "data/file" + std::to_string(i) + ".txt";
      tree_.Write(name, content);
      entries_.push_back(name);
    }
  }
  void TearDown() override {
    if (savedCache_) {
      SetCacheVariable(*savedCache_);
    } else {
#ifdef _WIN32
      _putenv_s(kCacheVariable, "");
#else
      ::unsetenv(kCacheVariable);
#endif
    }
  }

  std::filesystem::path Target() const { return tree_ / "T0.SDF"; }
  ArchiveReport Build(bool reuse = true) {
    BuildOptions options;
    options.jobs = 2;
    options.reusePrevious = reuse;
    return BuildArchive(Target(), ArchiveType::kCompressedScrambled, entries_, tree_.path(),
                        options);
  }
  // The bytes a full build of the tree as it is now gives.
  std::vector<std::byte> FullBuild() {
    BuildOptions options;
    options.jobs = 2;
    options.reusePrevious = false;
    const auto full = tree_ / "Full.SDF";
    EXPECT_EQ(BuildArchive(full, ArchiveType::kCompressedScrambled, entries_, tree_.path(), options)
                  .status,
              ArchiveReport::Status::kWritten);
    return ReadBytes(full);
  }
  std::filesystem::path IndexPath() const {
    std::error_code error;
    auto path = RebuildIndexPath(Target(), error);
    EXPECT_TRUE(path) << error.message();
    return path.value_or(std::filesystem::path());
  }
  // Reads, changes and writes back the index of T0.SDF, as a build with other timing would
  // have written it.
  void EditIndex(const std::function<void(RebuildIndex&)>& edit) {
    std::string why;
    auto index = ReadRebuildIndex(IndexPath(), why);
    ASSERT_TRUE(index) << why;
    edit(*index);
    std::error_code error;
    ASSERT_TRUE(WriteRebuildIndex(IndexPath(), *index, error)) << error.message();
  }
  // The files of this test were written just now, so all of them are racy; this makes the
  // index as one written well after their last change.
  void RecordedLongAfterTheFilesChanged() {
    EditIndex([](RebuildIndex& index) { index.buildStartNs = NowNs() + 60'000'000'000; });
  }
  // The record of `entry` in the index says what the file's status is now, as when the file
  // was changed within the clock tick in which the build read it.
  void RecordCurrentStatus(const std::string& entry) {
    std::error_code error;
    auto status = RegularFileStatus(tree_ / entry, error);
    ASSERT_TRUE(status) << error.message();
    EditIndex([&](RebuildIndex& index) {
      for (IndexedFile& file : index.files) {
        if (index.PathOf(file) == entry) file.status = *status;
      }
    });
  }
  // Same length, other bytes.
  void Rewrite(const std::string& entry) {
    auto bytes = ReadBytes(tree_ / entry);
    for (auto& b : bytes) b = static_cast<std::byte>(static_cast<unsigned>(b) ^ 0x20);
    tree_.Write(entry, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  TempDir cache_;
  TempDir tree_;
  std::vector<std::string> entries_;
  std::optional<std::string> savedCache_;
};

TEST_F(RebuildIndexTest, NothingChangedLeavesTheArchiveAsItIs) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  RecordedLongAfterTheFilesChanged();
  std::error_code error;
  const auto before = RegularFileStatus(Target(), error);
  ASSERT_TRUE(before);

  const ArchiveReport report = Build();
  EXPECT_EQ(report.status, ArchiveReport::Status::kWritten);
  EXPECT_TRUE(report.upToDate);
  EXPECT_EQ(report.fileCount, entries_.size());
  EXPECT_EQ(RegularFileStatus(Target(), error), before) << "the archive was written again";
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
}

TEST_F(RebuildIndexTest, RacyFilesAreProvenByTheirContent) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  // Every file is racy (written just now): unchanged, they are proven and nothing is written.
  std::error_code error;
  const auto before = RegularFileStatus(Target(), error);
  EXPECT_TRUE(Build().upToDate);
  EXPECT_EQ(RegularFileStatus(Target(), error), before);

  // One changed within the tick, its status as recorded: caught by its content.
  Rewrite(entries_[3]);
  RecordCurrentStatus(entries_[3]);
  const ArchiveReport report = Build();
  EXPECT_FALSE(report.upToDate);
  EXPECT_EQ(report.filesVouched, 0u);
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
}

TEST_F(RebuildIndexTest, OnlyTheRacyFileIsReadAgain) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  RecordedLongAfterTheFilesChanged();
  // A file whose new content bears a time past the index's: racy although its status is
  // recorded.
  Rewrite(entries_[5]);
  const auto future = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
  std::filesystem::last_write_time(tree_ / entries_[5], future);
  RecordCurrentStatus(entries_[5]);
  tree_.Write(entries_[0], "a real change");

  const ArchiveReport report = Build();
  EXPECT_EQ(report.status, ArchiveReport::Status::kWritten);
  EXPECT_EQ(report.filesVouched, entries_.size() - 2);
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
}

// With its status as recorded and not racy, a file is not read at all: even one changed
// behind the status's back keeps its old block, which is what trusting the index means.
TEST_F(RebuildIndexTest, UnchangedStatusIsTakenWithoutReadingTheFile) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  const auto oldContent = ReadBytes(tree_ / entries_[4]);
  RecordedLongAfterTheFilesChanged();
  Rewrite(entries_[4]);
  // Unreadable now, where permissions apply to this process.
  std::filesystem::permissions(tree_ / entries_[4], std::filesystem::perms::none);
  RecordCurrentStatus(entries_[4]);
  tree_.Write(entries_[7], "a real change, so that the archive is written");

  const ArchiveReport report = Build();
  std::filesystem::permissions(tree_ / entries_[4], std::filesystem::perms::owner_all);
  ASSERT_EQ(report.status, ArchiveReport::Status::kWritten);
  EXPECT_EQ(report.filesVouched, entries_.size() - 1);
  EXPECT_EQ(report.filesReused, entries_.size() - 1);
  const auto rebuilt = ReadBytes(Target());
  tree_.Write(entries_[4], std::string(reinterpret_cast<const char*>(oldContent.data()),
                                       oldContent.size()));
  EXPECT_EQ(rebuilt, FullBuild()) << "the file's old block is what was packed";
}

TEST_F(RebuildIndexTest, MovedAndChangedFilesGoTheUsualWay) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  RecordedLongAfterTheFilesChanged();
  std::filesystem::rename(tree_ / entries_[2], tree_ / "data/moved.txt");
  entries_[2] = "data/moved.txt";
  tree_.Write(entries_[6], "changed");
  entries_.push_back("data/added.txt");
  tree_.Write(entries_.back(), "added");

  const ArchiveReport report = Build();
  EXPECT_EQ(report.filesVouched, entries_.size() - 3);
  EXPECT_EQ(report.filesReused, entries_.size() - 2) << "the moved file is proven by inflating";
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
  // And the index of that build serves the next one.
  RecordedLongAfterTheFilesChanged();
  EXPECT_TRUE(Build().upToDate);
}

// Records are found by path when the list comes in another order: each file takes its own
// old block, not the one of the file that stood at its place in the list.
TEST_F(RebuildIndexTest, AListInAnotherOrderIsVouchedForByPath) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  RecordedLongAfterTheFilesChanged();
  std::reverse(entries_.begin(), entries_.end());
  tree_.Write(entries_[0], "a real change, so that the archive is written");

  const ArchiveReport report = Build();
  ASSERT_EQ(report.status, ArchiveReport::Status::kWritten);
  EXPECT_FALSE(report.upToDate);
  EXPECT_EQ(report.filesVouched, entries_.size() - 1);
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
}

TEST_F(RebuildIndexTest, AnArchiveReplacedByAnotherFileIsNotTrusted) {
  ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
  RecordedLongAfterTheFilesChanged();
  // The same bytes, but another file: whatever replaced it, it is not the one recorded.
  const auto bytes = ReadBytes(Target());
  std::filesystem::remove(Target());
  tree_.Write("T0.SDF", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  const ArchiveReport report = Build();
  EXPECT_FALSE(report.upToDate);
  EXPECT_FALSE(report.indexUsed);
  EXPECT_EQ(report.filesVouched, 0u);
  EXPECT_EQ(report.filesReused, entries_.size()) << "still proven by inflating and comparing";
  EXPECT_EQ(ReadBytes(Target()), FullBuild());
}

TEST_F(RebuildIndexTest, DamagedOrHostileIndexesAreIgnored) {
  const std::function<void(std::vector<std::byte>&)> damages[] = {
      [](std::vector<std::byte>& b) { b.clear(); },
      [](std::vector<std::byte>& b) { b.resize(b.size() / 2); },
      [](std::vector<std::byte>& b) { b[b.size() / 2] ^= std::byte{1}; },
      [](std::vector<std::byte>& b) { b.assign(1 << 20, std::byte{0xFF}); },
  };
  // Intact, but lying: blocks in the directory, outside the archive, or of other bytes.
  const std::function<void(RebuildIndex&)> lies[] = {
      [](RebuildIndex& index) { for (auto& f : index.files) f.blockOffset = 12; },
      [](RebuildIndex& index) { for (auto& f : index.files) f.blockOffset = 0xFFFFFF00; },
      [](RebuildIndex& index) { for (auto& f : index.files) f.digest[0] ^= std::byte{1}; },
      [](RebuildIndex& index) {
        // Every file claims the first file's block.
        for (auto& f : index.files) {
          f.blockOffset = index.files[0].blockOffset;
          f.blockSize = index.files[0].blockSize;
          f.digest = index.files[0].digest;
        }
      },
  };
  const std::size_t cases = std::size(damages) + std::size(lies);
  for (std::size_t c = 0; c < cases; ++c) {
    std::filesystem::remove(Target());
    ASSERT_EQ(Build().status, ArchiveReport::Status::kWritten);
    RecordedLongAfterTheFilesChanged();
    if (c < std::size(damages)) {
      auto bytes = ReadBytes(IndexPath());
      damages[c](bytes);
      tree_.Write(std::filesystem::path("damaged"),
                  std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      std::filesystem::rename(tree_ / "damaged", IndexPath());
    } else {
      EditIndex(lies[c - std::size(damages)]);
    }
    tree_.Write(entries_[1], "changed " + std::to_string(c));
    const ArchiveReport report = Build();
    ASSERT_EQ(report.status, ArchiveReport::Status::kWritten) << "case " << c;
    EXPECT_FALSE(report.upToDate) << "case " << c;
    EXPECT_EQ(report.filesVouched, c == std::size(damages) + 3 ? 1u : 0u) << "case " << c;
    EXPECT_EQ(ReadBytes(Target()), FullBuild()) << "case " << c;
  }
}

// The count of files is believed only as far as the bytes hold records.
TEST(RebuildIndexFormatTest, RoundTripAndAHugeCount) {
  RebuildIndex index;
  index.compressor = CompressorIdentity();
  index.archiveType = 6;
  index.baseDir = "base";
  index.dataStart = 40;
  index.buildStartNs = 123;
  IndexedFile file;
  file.status.size = 7;
  file.blockOffset = 40;
  file.blockSize = 20;
  index.AddFile("a/b.txt", file);
  std::string why;
  auto bytes = SerializeRebuildIndex(index);
  auto back = ParseRebuildIndex(bytes, why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->PathOf(back->files.at(0)), "a/b.txt");
  EXPECT_EQ(back->files[0].status, file.status);
  EXPECT_EQ(back->buildStartNs, 123);

  // The count sits before the first record; the digest at the end is made good again.
  const std::size_t countAt = bytes.size() - 16 - (4 + 7 + 40 + 8 + 16) - 4;
  ASSERT_EQ(bytes[countAt], std::byte{1});
  for (std::size_t k = 0; k < 4; ++k) bytes[countAt + k] = std::byte{0xFF};
  bytes.resize(bytes.size() - 16);
  const auto check = Blake2b128(bytes);
  bytes.insert(bytes.end(), check.begin(), check.end());
  EXPECT_FALSE(ParseRebuildIndex(bytes, why));
  EXPECT_EQ(why, "the index is damaged");
}

}  // namespace
}  // namespace sdf
