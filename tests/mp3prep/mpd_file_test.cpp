// The MPD file on its own: its name, its header, and the copy of the MP3 bytes behind it.
#include "mp3prep/mpd_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ReadBytes;
using test_support::TempDir;

// Checks the MPD format from name to content: four bytes of little-endian float with the length in
// seconds, then the MP3 bytes unchanged. The header functions are tested in memory, the writer
// through real files in a temporary directory, which are read back as text so that header and body
// can be cut apart with substr. Failures are checked by the return value, the lines sent to the
// sink and the absence of an output file.
std::string AsText(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(MpdFileTest, OutputNameCutsExactlyFourCharacters) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"TRACK01.MP3", "TRACK01.mpd"},
      {"dir/song.mp3", "dir/song.mpd"},
      {"X.MP3.BAK", "X.MP3.mpd"},
      {"X.MP3.mpd", "X.MP3.mpd"},
      {"abcd", ".mpd"},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MpdOutputPath(c.input), c.output) << c.input;
  }
}

TEST(MpdFileTest, HeaderIsTheLittleEndianFloat) {
  const auto bytes = StoreMpdHeader({300.0f});
  // 300 is 1.171875 times 2 to the 8th, which is 0x43960000 as a float, stored lowest byte first.
  EXPECT_EQ(bytes,
            (std::array{std::byte{0x00}, std::byte{0x00}, std::byte{0x96}, std::byte{0x43}}));
  EXPECT_EQ(LoadMpdHeader(bytes)->seconds, 300.0f);
  // One byte short of a header gives no value instead of a partly read number.
  EXPECT_EQ(LoadMpdHeader(std::span(bytes).first(3)), std::nullopt);
}

// The copy goes in reads of 65535 bytes; these sizes sit on and around its boundaries.
TEST(MpdFileTest, TheMp3BytesFollowTheHeaderUnchanged) {
  TempDir dir;
  for (std::size_t size : {0, 1, 65534, 65535, 65536, 100000, 3 * 65535 + 7}) {
    SCOPED_TRACE(size);
    std::string mp3(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a block copied twice
    // or in the wrong place shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) mp3[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const auto path = dir.Write("in.mp3", mp3);
    ASSERT_TRUE(WriteMpdFile(path.string(), 26.122449f));
    const std::string mpd = AsText(ReadBytes(dir / "in.mpd"));
    ASSERT_EQ(mpd.size(), size + 4);
    EXPECT_EQ(mpd.substr(0, 4), "\xC7\xFA\xD0\x41");
    // EXPECT_TRUE keeps a mismatch from printing up to 196612 bytes twice.
    EXPECT_TRUE(mpd.substr(4) == mp3);
  }
}

TEST(MpdFileTest, AnExistingMpdFileIsReplacedWhole) {
  TempDir dir;
  const auto path = dir.Write("song.mp3", "new music");
  // The old file is longer than the 13 bytes that replace it, so writing over it without
  // truncation would leave its tail behind.
  dir.Write("song.mpd", "an older and much longer MPD file than the new one");
  ASSERT_TRUE(WriteMpdFile(path.string(), 0.0f));
  EXPECT_EQ(AsText(ReadBytes(dir / "song.mpd")), std::string(4, '\0') + "new music");
}

TEST(MpdFileTest, AnInputThatCannotBeReadCreatesNothing) {
  TempDir dir;
  std::vector<std::string> lines;
  DebugOutput sink([&](std::string_view line) { lines.emplace_back(line); });
  // A directory with a matching name exists but has no bytes to read, so checking for existence
  // alone would not catch it.
  std::filesystem::create_directory(dir / "folder.mp3");
  for (const char* name : {"missing.mp3", "folder.mp3"}) {
    SCOPED_TRACE(name);
    lines.clear();
    EXPECT_FALSE(WriteMpdFile((dir / name).string(), 1.0f, sink));
    EXPECT_EQ(lines.size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.mpd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.mpd"));
}

}  // namespace
}  // namespace sdf
