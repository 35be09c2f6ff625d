// The Windows halves of the directory handle, the build lock and the replacing write, by the
// means Windows has instead of links, fork and flock: sharing modes and open handles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// windows.h names CreateFileA or CreateFileW "CreateFile"; DirHandle has its own.
#undef CreateFile

#include "platform/ascii.h"
#include "platform/dir_handle.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/path_text.h"
#include "platform/replacing_file.h"
#include "platform/same_file.h"
#include "platform/windows/system_path.h"
#include "platform/work_files.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::FileNames;
using test_support::ReadBytes;
using test_support::TempDir;
using ::testing::ElementsAre;

TEST(WindowsDirHandleTest, AHeldDirectoryCannotBeRenamedAndTakesItsFiles) {
  TempDir dir;
  fs::create_directory(dir / "out");
  std::error_code error;
  auto out = DirHandle::Open(dir / "out", error);
  ASSERT_TRUE(out) << error.message();
  bool created = false;
  auto sub = out->MakeOrOpenChild("SUB", created, error);
  ASSERT_TRUE(sub) << error.message();
  EXPECT_TRUE(created);
  EXPECT_FALSE(::MoveFileW((dir / "out").c_str(), (dir / "moved").c_str()));
  EXPECT_FALSE(::MoveFileW((dir / "out/SUB").c_str(), (dir / "out/other").c_str()));

  std::string name;
  auto file = sub->CreateTemporaryFile(name, error);
  ASSERT_TRUE(file) << error.message();
  // In the run's work directory, proven ours while it lives.
  EXPECT_TRUE(IsOwnWorkFile(dir / "out/SUB", name.substr(0, name.find('/')))) << name;
  ASSERT_TRUE(file->Write(Bytes("data"), error));
  ASSERT_TRUE(file->Close(error));
  ASSERT_TRUE(sub->Rename(name, "a.txt", error)) << error.message();
  EXPECT_EQ(ReadBytes(dir / "out/SUB/a.txt"), Bytes("data"));
  EXPECT_FALSE(sub->CreateFile("a.txt", error)) << "an existing name is never written over";
  EXPECT_EQ(sub->KindOf("a.txt", error), DirHandle::Kind::kRegularFile);
  EXPECT_EQ(out->KindOf("SUB", error), DirHandle::Kind::kDirectory);
  EXPECT_EQ(out->KindOf("none", error), DirHandle::Kind::kMissing);
  EXPECT_FALSE(out->MakeOrOpenChild("..\\x", created, error)) << "one component only";
  ASSERT_TRUE(sub->RemoveFile("a.txt", error));
  EXPECT_TRUE(out->SyncFileSystem(error));
  sub.reset();
  out.reset();
  EXPECT_TRUE(::MoveFileW((dir / "out").c_str(), (dir / "moved").c_str())) << "let go";
}

TEST(WindowsFileLockTest, OneHolderAtATimeAndNothingLeftAfterwards) {
  TempDir dir;
  std::error_code error;
  {
    auto lock = FileLock::TryAcquire(dir / "game0.SDF", error);
    ASSERT_TRUE(lock) << error.message();
    EXPECT_FALSE(FileLock::TryAcquire(dir / "game0.SDF", error));
    EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
    // Windows' names are case-blind: another spelling is the same file, and the same lock.
    EXPECT_FALSE(FileLock::TryAcquire(dir / "GAME0.sdf", error));
    EXPECT_TRUE(FileLock::TryAcquire(dir / "game1.SDF", error));
  }
  EXPECT_THAT(FileNames(dir.path()), ::testing::IsEmpty());
  EXPECT_TRUE(FileLock::TryAcquire(dir / "game0.SDF", error)) << error.message();
}

// What a killed run left in its work directory goes with the next write there; a live writer's
// file cannot be deleted by anyone else, and a file of the user's with a name like ours stays.
TEST(WindowsReplacingFileTest, ADeadRunsWorkGoesAndALiveWritersAndTheUsersStay) {
  TempDir dir;
  dir.Write("target", "old");
  dir.Write(".sdf-Stale1", "the user's");
  dir.Write(".sdf-run-ABCDEFGH/record", "sdf work files 1\n");
  dir.Write(".sdf-run-ABCDEFGH/.sdf-Dead01", "left by a killed run");
  dir.Write(".sdf-run-ABCDEFGI/notes.txt", "the user's");
  std::error_code error;
  auto live = ReplacingFile::Create(dir / "other", error);
  ASSERT_TRUE(live) << error.message();
  EXPECT_FALSE(::DeleteFileW(live->temporaryPath().c_str()));
  auto out = ReplacingFile::Create(dir / "target", error);
  ASSERT_TRUE(out) << error.message();
  ASSERT_TRUE(out->file().Write(Bytes("new"), error));
  EXPECT_EQ(ReadBytes(dir / "target"), Bytes("old")) << "untouched until the commit";
  ASSERT_TRUE(out->Commit(error)) << error.message();
  EXPECT_EQ(ReadBytes(dir / "target"), Bytes("new"));
  ASSERT_TRUE(live->Commit(error)) << error.message();
  EXPECT_THAT(FileNames(dir.path()),
              ElementsAre(".sdf-Stale1", ".sdf-run-ABCDEFGI", "other", "target"));
}

TEST(WindowsFileTest, ReadAtReadsWhereItSaysAndAMappedFileCannotBeCutShort) {
  TempDir dir;
  const fs::path path = dir.Write("data.bin", "0123456789");
  std::error_code error;
  auto file = File::OpenForReading(path, error);
  ASSERT_TRUE(file);
  std::vector<std::byte> buffer(4);
  EXPECT_EQ(file->ReadAt(6, buffer, error), 4u);
  EXPECT_EQ(buffer, Bytes("6789"));
  EXPECT_EQ(file->ReadAt(8, buffer, error), 2u) << "short at the end";
  EXPECT_EQ(file->ReadAt(20, buffer, error), 0u);

  auto mapped = MappedFile::Open(path, error);
  ASSERT_TRUE(mapped);
  fs::resize_file(path, 2, error);
  EXPECT_TRUE(error) << "Windows keeps a mapped file from being truncated";
  std::vector<std::byte> copy(10);
  EXPECT_TRUE(CopyMappedBytes(copy, mapped->bytes().data()));
  EXPECT_EQ(copy, Bytes("0123456789"));
}

// A path past MAX_PATH goes to the system in the extended-length form, which it takes
// literally: made full and normal first, as the system would have made it. A short one goes
// as it is.
TEST(WindowsSystemPathTest, OnlyALongPathIsSpeltInTheExtendedFormAndThenFullAndNormal) {
  const std::wstring deep = L"\\" + std::wstring(100, L'a') + L"\\" + std::wstring(100, L'b') +
                            L"\\" + std::wstring(100, L'c');
  std::wstring current(MAX_PATH, L'\0');
  current.resize(::GetCurrentDirectoryW(MAX_PATH, current.data()));
  if (current.back() != L'\\') current += L'\\';
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"C:\\short\\file.txt", L"C:\\short\\file.txt"},
      {L"C:/short/../file.txt", L"C:/short/../file.txt"},
      {L"relative.txt", L"relative.txt"},
      {L"C:" + deep + L"\\f.txt", L"\\\\?\\C:" + deep + L"\\f.txt"},
      {L"C:" + deep + L"\\.\\x\\..\\f.txt", L"\\\\?\\C:" + deep + L"\\f.txt"},
      {L"C:/" + std::wstring(100, L'a') + L"/" + std::wstring(100, L'b') + L"/" +
           std::wstring(100, L'c') + L"/f.txt",
       L"\\\\?\\C:" + deep + L"\\f.txt"},
      {L"\\\\server\\share" + deep + L"\\f.txt", L"\\\\?\\UNC\\server\\share" + deep + L"\\f.txt"},
      {deep.substr(1) + L"\\f.txt", L"\\\\?\\" + current + deep.substr(1) + L"\\f.txt"},
      {L"\\\\?\\C:" + deep + L"\\.", L"\\\\?\\C:" + deep + L"\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows::SystemPath(c.given), c.expected) << Utf8FromPath(c.given);
  }
  EXPECT_EQ(windows::WithoutExtendedPrefix(L"\\\\?\\C:" + deep), L"C:" + deep);
  EXPECT_EQ(windows::WithoutExtendedPrefix(L"\\\\?\\UNC\\server\\share" + deep),
            L"\\\\server\\share" + deep);
}

// The file system calls of the platform work on a directory past MAX_PATH, where the standard
// library's would pass the path to the system as it is.
TEST(WindowsSystemPathTest, TheFileSystemCallsWorkPastMaxPath) {
  TempDir dir;
  const fs::path deep =
      dir / (std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c'));
  std::error_code error;
  EXPECT_FALSE(PathExists(deep, error));
  EXPECT_FALSE(error) << error.message();
  ASSERT_TRUE(MakeDirectories(deep, error)) << error.message();
  EXPECT_TRUE(IsDirectory(deep, error)) << error.message();
  ASSERT_GT(deep.native().size(), 300u);

  const fs::path file = deep / "f.txt";
  auto replacing = ReplacingFile::Create(file, {}, error);
  ASSERT_TRUE(replacing) << error.message();
  ASSERT_TRUE(replacing->file().Write(Bytes("long"), error));
  ASSERT_TRUE(replacing->Commit(error)) << error.message();
  auto read = File::OpenForReading(file, error);
  ASSERT_TRUE(read) << error.message();
  std::vector<std::byte> buffer(8);
  EXPECT_EQ(read->Read(buffer, error), 4u);
  read.reset();

  const auto written = LastWriteTime(file, error);
  ASSERT_TRUE(written) << error.message();
  const auto age = fs::file_time_type::clock::now() - *written;
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1)) << "the time of the write, not of 1601";

  const auto items = ListDirectoryItems(deep, error);
  ASSERT_TRUE(items) << error.message();
  ASSERT_EQ(items->size(), 1u) << "the work directory is gone, the file is there";
  EXPECT_EQ(items->front().name, "f.txt");
  EXPECT_EQ(items->front().size, 4u);

  const fs::path dotted = deep / ".." / std::string(100, 'c') / "." / "f.txt";
  EXPECT_TRUE(IsSameFile(file, dotted, error)) << error.message();
  const auto resolved = ResolvedPath(dotted, error);
  ASSERT_TRUE(resolved) << error.message();
  EXPECT_TRUE(EqualsIgnoreCaseAscii(Utf8FromPath(*resolved),
                                    Utf8FromPath(fs::absolute(file).lexically_normal())))
      << Utf8FromPath(*resolved);

  bool created = false;
  auto held = DirHandle::Open(deep, error);
  ASSERT_TRUE(held) << error.message();
  auto child = held->MakeOrOpenChild("child", created, error);
  ASSERT_TRUE(child) << error.message();
  EXPECT_TRUE(created);
  EXPECT_TRUE(child->CreateFile("g.txt", error)) << error.message();
  EXPECT_EQ(child->KindOf("g.txt", error), DirHandle::Kind::kRegularFile);
  EXPECT_TRUE(child->RemoveFile("g.txt", error)) << error.message();
  child.reset();
  held.reset();
  // TempDir cannot remove what lies past MAX_PATH; the test's leftovers go here.
  EXPECT_TRUE(::RemoveDirectoryW(windows::SystemPath(deep / "child").c_str()));
  EXPECT_TRUE(::DeleteFileW(windows::SystemPath(file).c_str()));
  for (fs::path level = deep; level != dir.path(); level = level.parent_path()) {
    EXPECT_TRUE(::RemoveDirectoryW(windows::SystemPath(level).c_str())) << Utf8FromPath(level);
  }
}

}  // namespace
}  // namespace sdf
