/*
 * Checks File, MappedFile and, on Windows, ReplacingFile and EnsureWritableFile against real files
 * in a TempDir. The tests look at both the result and the std::error_code, since callers tell
 * failures apart by the code. Contents are read back by path afterwards, to show what reached the
 * disk or was left untouched. The Windows tests put a target into a state that forbids replacing
 * or writing, try it, and lift that state before reading the file.
 */
#include "platform/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>

#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/replacing_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;
using ::testing::ElementsAre;
using test_support::FileNames;
using test_support::ReadBytes;
using test_support::TempDir;

TEST(FileTest, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
#ifdef _WIN32
  const std::filesystem::path device = "NUL";  // no FIFOs in the file system; a device
#else
  // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so an
  // OpenForReading that waited would hang the test.
  const std::filesystem::path device = dir / "fifo";
  ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
#endif
  struct Case {
    std::filesystem::path path;
    std::errc error;
  };
  for (const auto& [path, expected] :
       {Case{dir / "missing", std::errc::no_such_file_or_directory},
        Case{dir / "sub", std::errc::is_a_directory}, Case{device, std::errc::invalid_argument}}) {
    std::error_code error;
    EXPECT_FALSE(File::OpenForReading(path, error)) << path;
    EXPECT_EQ(error, expected) << path;
  }
}

TEST(FileTest, ReadToEndTakesTheFileAsItIsNow) {
  TempDir dir;
  dir.Write("f", "0123456789");
  std::error_code error;
  auto file = File::OpenForReading(dir / "f", error);
  ASSERT_TRUE(file);
  dir.Write("f", std::string(100000, 'x'));  // grows after opening
  // The file held 10 bytes when it was opened; a size remembered from then would cut the result
  // short.
  auto data = file->ReadToEnd(1 << 20, error);
  ASSERT_TRUE(data) << error.message();
  EXPECT_EQ(data->size(), 100000u);

  auto again = File::OpenForReading(dir / "f", error);
  // The limit is one byte below the file's size: a file over the limit is an error, not a
  // shortened result.
  EXPECT_FALSE(again->ReadToEnd(99999, error));
  EXPECT_EQ(error, std::errc::file_too_large);
}

TEST(FileTest, WriteSeekAndSize) {
  TempDir dir;
  std::error_code error;
  auto file = File::CreateNew(dir / "w", error);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write(Bytes("abcdef"), error));
  // Seek counts from the start of the file. "XY" then replaces bytes 2 and 3, which leaves the
  // position at 4 and the size at 6.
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
  // The mapping passes to `moved`, which must still show all 12 bytes; `full` is not used again.
  auto moved = std::move(*full);
  EXPECT_EQ(moved.bytes().size(), 12u);
  auto empty = MappedFile::Open(dir / "empty", error);
  // The system calls refuse to map zero bytes, so an empty file needs a path of its own in Open:
  // success with an empty span, unlike the missing file below.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_FALSE(MappedFile::Open(dir / "none", error));
}

#ifdef _WIN32
// Windows refuses to replace a file that is read-only or that someone holds open without
// sharing it for deletion; either way the old file stays whole and no temporary is left.
TEST(ReplacingFileTest, TargetThatWindowsWillNotReplaceIsKept) {
  TempDir dir;
  struct Case {
    const char* what;
    // Puts the target into its state and returns the handle to close afterwards, or
    // INVALID_HANDLE_VALUE when there is none.
    std::function<HANDLE(const std::filesystem::path&)> hold;
  };
  const Case cases[] = {
      {"read-only",
       [](const std::filesystem::path& target) {
         ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
         return INVALID_HANDLE_VALUE;
       }},
      {"held open",
       [](const std::filesystem::path& target) {
         // FILE_SHARE_READ alone lets others read, but neither write, delete nor rename the file
         // while this handle is open.
         return ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
       }},
  };
  for (const Case& c : cases) {
    const std::filesystem::path target = dir.Write(c.what, "old");
    const HANDLE held = c.hold(target);
    std::error_code error;
    // Refused when the write starts (the target must be writable) or, failing that, at the
    // commit: either way the old file stays.
    auto out = ReplacingFile::Create(target, error);
    // A refusal at either stage counts; Commit is tried only if Create succeeded.
    bool refused = !out;
    if (out) {
      ASSERT_TRUE(out->file().Write(Bytes("new"), error));
      refused = !out->Commit(error);
    }
    EXPECT_TRUE(refused) << c.what;
    // The raw Windows code is accepted beside the portable condition, as a sharing violation need
    // not compare equal to permission_denied.
    EXPECT_TRUE(error == std::errc::permission_denied || error.value() == ERROR_SHARING_VIOLATION)
        << c.what << ": " << error.message();
    // Both holds are lifted whichever case ran; for a file that is not read-only, resetting the
    // attributes does no harm.
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(target), Bytes("old")) << c.what;
  }
  // The labels double as file names. Looking after the loop means each `out` has been destroyed,
  // so a temporary it failed to remove would show up here.
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("held open", "read-only"));
}

TEST(FileSystemTest, ReadOnlyFileIsNotWritable) {
  TempDir dir;
  const std::filesystem::path target = dir.Write("locked", "old");
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  std::error_code error;
  EXPECT_FALSE(EnsureWritableFile(target, error));
  EXPECT_EQ(error, std::errc::permission_denied);
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The same file passes once the attribute is gone, so the attribute was the reason for the
  // refusal.
  EXPECT_TRUE(EnsureWritableFile(target, error)) << error.message();
  // Asking whether the file is writable must not truncate or change it.
  EXPECT_EQ(ReadBytes(target), Bytes("old"));
}
#endif

}  // namespace
}  // namespace sdf
