#include "platform/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/mapped_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using testing::FileNames;
using testing::ReadBytes;
using testing::TempDir;

TEST(FileTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::errc error;
  };
  for (auto [name, expected] :
       {Case{"missing", std::errc::no_such_file_or_directory},
        Case{"sub", std::errc::is_a_directory}, Case{"fifo", std::errc::invalid_argument}}) {
    std::error_code error;
    EXPECT_FALSE(File::OpenForReading(dir / name, error)) << name;
    EXPECT_EQ(error, expected) << name;
  }
}

TEST(FileTest, ReadToEndTakesTheFileAsItIsNow) {
  TempDir dir;
  dir.Write("f", "0123456789");
  std::error_code error;
  auto file = File::OpenForReading(dir / "f", error);
  ASSERT_TRUE(file);
  dir.Write("f", std::string(100000, 'x'));  // grows after opening
  auto data = file->ReadToEnd(1 << 20, error);
  ASSERT_TRUE(data) << error.message();
  EXPECT_EQ(data->size(), 100000u);

  auto again = File::OpenForReading(dir / "f", error);
  EXPECT_FALSE(again->ReadToEnd(99999, error));
  EXPECT_EQ(error, std::errc::file_too_large);
}

TEST(FileTest, WriteSeekAndSize) {
  TempDir dir;
  std::error_code error;
  auto file = File::CreateNew(dir / "w", error);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write(Bytes("abcdef"), error));
  ASSERT_TRUE(file->Seek(2, error));
  ASSERT_TRUE(file->Write(Bytes("XY"), error));
  EXPECT_EQ(file->Position(error), 4u);
  EXPECT_EQ(file->Size(error), 6u);
  ASSERT_TRUE(file->Close(error));
  EXPECT_EQ(ReadBytes(dir / "w"), Bytes("abXYef"));
  EXPECT_FALSE(File::CreateNew(dir / "w", error)) << "CreateNew never overwrites";
  EXPECT_EQ(error, std::errc::file_exists);
}

TEST(MappedFileTest, MapsContentAndEmptyFiles) {
  TempDir dir;
  dir.Write("full", "mapped bytes");
  dir.Write("empty", "");
  std::error_code error;
  auto full = MappedFile::Open(dir / "full", error);
  ASSERT_TRUE(full);
  EXPECT_EQ(std::vector(full->bytes().begin(), full->bytes().end()), Bytes("mapped bytes"));
  auto moved = std::move(*full);
  EXPECT_EQ(moved.bytes().size(), 12u);
  auto empty = MappedFile::Open(dir / "empty", error);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_FALSE(MappedFile::Open(dir / "none", error));
}

}  // namespace
}  // namespace sdf
