/*
 * Checks range copying and file status queries against real files in a temporary directory. The
 * copy test runs two interchangeable copy functions over the same ranges and compares the output
 * byte for byte with the expected slice, framed by a marker on both sides. The status tests
 * compare results obtained by path, through an open file and relative to a directory, and check
 * which error a refused query reports.
 */
#include "platform/copy_range.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_status.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ReadBytes;
using test_support::TempDir;

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  // The product alone repeats every 256 bytes; the quotient breaks that up. Byte 0 is 0, while
  // byte 256 is 0 + 1 = 1, so data taken from a wrong offset shows in the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(i * 131 + i / 251);
  return bytes;
}

// Both copies append the range at the output's position, after what was written before, and
// leave the position after it; a range past the source's end is a failure.
TEST(CopyRangeTest, AppendsTheRangeWhereTheOutputStands) {
  TempDir dir;
  const auto source = Pattern(3 << 20);
  dir.Write("source", std::string(reinterpret_cast<const char*>(source.data()), source.size()));
  const struct {
    // An empty range, a single byte, an odd offset, a large range that stops 5 bytes before the
    // end, and one that ends exactly on the last byte.
    std::uint64_t offset, size;
  } ranges[] = {{0, 0}, {0, 1}, {17, 4096}, {1 << 20, (2 << 20) - 5}, {(3 << 20) - 3, 3}};
  using Copy = bool (*)(const File&, std::uint64_t, std::uint64_t, File&, std::error_code&);
  for (Copy copy : {&CopyFileRange, &CopyFileRangeByReading}) {
    for (const auto& range : ranges) {
      std::error_code error;
      auto in = File::OpenForReading(dir / "source", error);
      ASSERT_TRUE(in) << error.message();
      std::filesystem::remove(dir / "out");
      auto out = File::CreateNew(dir / "out", error);
      ASSERT_TRUE(out) << error.message();
      const std::byte head[3] = {std::byte{'h'}, std::byte{'e'}, std::byte{'d'}};
      // Moves the output to position 3, so a copy that wrote from the start of the file would
      // destroy the marker.
      ASSERT_TRUE(out->Write(head, error));
      ASSERT_TRUE(copy(*in, range.offset, range.size, *out, error))
          << error.message() << " " << range.offset << "+" << range.size;
      // Lands directly behind the range only if the copy left the position there.
      ASSERT_TRUE(out->Write(head, error));
      ASSERT_TRUE(out->Close(error));

      std::vector<std::byte> expected(head, head + 3);
      expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(range.offset),
                      source.begin() + static_cast<std::ptrdiff_t>(range.offset + range.size));
      expected.insert(expected.end(), head, head + 3);
      EXPECT_EQ(ReadBytes(dir / "out"), expected) << range.offset << "+" << range.size;
    }
    std::error_code error;
    auto in = File::OpenForReading(dir / "source", error);
    std::filesystem::remove(dir / "out");
    auto out = File::CreateNew(dir / "out", error);
    ASSERT_TRUE(in && out);
    // Only 10 of the 20 bytes asked for exist. What the output holds after the failure is not
    // checked.
    EXPECT_FALSE(copy(*in, source.size() - 10, 20, *out, error));
    EXPECT_TRUE(error);
  }
}

TEST(FileStatusTest, ChangesWithTheContentAndFollowsTheFileThroughARename) {
  TempDir dir;
  dir.Write("a", "one");
  std::error_code error;
  const auto first = RegularFileStatus(dir / "a", error);
  ASSERT_TRUE(first) << error.message();
  EXPECT_EQ(first->size, 3u);
  auto opened = File::OpenForReading(dir / "a", error);
  ASSERT_TRUE(opened);
  EXPECT_EQ(StatusOf(*opened, error), first);

  std::filesystem::rename(dir / "a", dir / "b");
  const auto moved = RegularFileStatus(dir / "b", error);
  ASSERT_TRUE(moved);
  // Only the identity is compared across the rename, not the whole status.
  EXPECT_EQ(moved->device, first->device);
  EXPECT_EQ(moved->inode, first->inode);

  // The length goes from 3 to 5, so the size shows the change however close together the writes
  // are.
  dir.Write("b", "other");
  const auto written = RegularFileStatus(dir / "b", error);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size, 5u);
  EXPECT_NE(written, first);

  EXPECT_FALSE(RegularFileStatus(dir.path(), error));
  EXPECT_EQ(error, std::errc::is_a_directory);
  EXPECT_FALSE(RegularFileStatus(dir / "missing", error));
}

// Queries below one directory answer as queries by the whole path, for either separator.
TEST(FileStatusTest, StatusesBelowADirectoryAreThoseOfTheWholePath) {
  TempDir dir;
  dir.Write("sub/deeper/a.txt", "content");
  std::error_code error;
  const FileStatusesBelow below(dir.path());
  const auto whole = RegularFileStatus(dir / "sub/deeper/a.txt", error);
  ASSERT_TRUE(whole) << error.message();
  // On POSIX systems a backslash is an ordinary file name character, so the second spelling
  // matches only if the query itself treats it as a separator.
  for (const char* relative : {"sub/deeper/a.txt", "sub\\deeper\\a.txt"}) {
    EXPECT_EQ(below.Of(relative, error), whole) << relative;
  }
  EXPECT_FALSE(below.Of("sub/deeper", error));
  EXPECT_EQ(error, std::errc::is_a_directory);
  EXPECT_FALSE(below.Of("sub/missing.txt", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // A directory that is not there answers every query with the reason, as a path would.
  const FileStatusesBelow nowhere(dir / "missing");
  EXPECT_FALSE(nowhere.Of("a.txt", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace sdf
