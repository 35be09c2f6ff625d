#include "platform/work_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/file_lock.h"
#include "platform/replacing_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::FileNames;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `work` in a child process, as another user when `asNobody` (the tests run as root
// there); the child's exit status, 2 when it could not become that user.
int InChild(bool asNobody, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (asNobody && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a run that is killed while it writes leaves behind: a temporary file of a replacing
// write, one of a handle's writer and the lock of a build, none of them cleaned. `_exit` ends
// it as a kill would, without any of its clean-up.
int KilledWriter(const fs::path& dir) {
  std::error_code error;
  auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
  auto out = ReplacingFile::Create(dir / "Game0.SDF", error);
  auto handle = DirHandle::Open(dir, error);
  std::string name;
  auto file = handle ? handle->CreateTemporaryFile(name, error) : std::nullopt;
  if (!lock || !out || !file) return 1;
  ::_exit(0);
}

// The names below `dir` that are this program's work files, as a listing finds them.
std::vector<std::string> OwnWorkFiles(const fs::path& dir) {
  std::vector<std::string> own;
  for (const std::string& name : FileNames(dir)) {
    if (IsOwnWorkFile(dir, name)) own.push_back(name);
  }
  return own;
}

void Replace(const fs::path& target) {
  std::error_code error;
  auto out = ReplacingFile::Create(target, error);
  ASSERT_TRUE(out) << error.message();
  ASSERT_TRUE(out->Commit(error)) << error.message();
}

// Files of the user's whose names look like ours: every writer leaves them as they are, and
// none of them is taken for a work file of ours.
TEST(WorkFilesTest, UsersFilesWithNamesLikeOursAreNeitherRemovedNorTakenForOurs) {
  TempDir dir;
  const std::vector<std::string> users = {
      ".sdf-backup",          ".sdf-config",
      ".sdf-ignore",          ".sdf-4711-0.tmp",
      ".sdf-run-ABCDEFGH",    FileLock::LockFileOf("Game0.SDF").filename().string(),
      ".notes.tmp-2024-01-05"};
  for (const std::string& name : users) dir.Write(name, "the user's " + name);

  Replace(dir / "target");
  std::error_code error;
  auto handle = DirHandle::Open(dir.path(), error);
  ASSERT_TRUE(handle);
  std::string temporary;
  ASSERT_TRUE(handle->CreateTemporaryFile(temporary, error));
  ASSERT_TRUE(handle->Rename(temporary, "extracted", error));
  // The user's file under the lock's name is not taken over: the lock fails and says why.
  EXPECT_FALSE(FileLock::TryAcquire(dir / "Game0.SDF", error));
  EXPECT_THAT(FileLock::FailureReason(dir / "Game0.SDF", error),
              ::testing::HasSubstr("not a lock file of this program"));

  for (const std::string& name : users) EXPECT_EQ(ReadText(dir / name), "the user's " + name);
  EXPECT_THAT(OwnWorkFiles(dir.path()), IsEmpty());
}

// A killed run's work files are proven ours while they lie there, and the next run that writes
// into the directory removes exactly them; directories of the user's that look like a run's
// work directory stay, with what they hold.
TEST(WorkFilesTest, WhatAKilledRunLeftIsRemovedByTheNextRun) {
  TempDir dir;
  dir.Write("keep.txt", "mine");
  dir.Write(".sdf-run-ABCDEFGH/notes.txt", "mine too");
  dir.Write(".sdf-run-ABCDEFGI/record", "not a record");
  fs::permissions(dir / ".sdf-run-ABCDEFGI", fs::perms(0700));
  ASSERT_EQ(InChild(false, [&] { return KilledWriter(dir.path()); }), 0);
  std::vector<std::string> own = FileNames(dir.path());
  ASSERT_EQ(own.size(), 5u) << "lock, work directory and the three of the user's";
  for (const char* name : {".sdf-run-ABCDEFGH", ".sdf-run-ABCDEFGI", "keep.txt"}) {
    std::erase(own, name);
  }
  EXPECT_THAT(OwnWorkFiles(dir.path()), ElementsAreArray(own));

  Replace(dir / "other.bin");
  std::error_code error;
  {
    auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
    ASSERT_TRUE(lock) << error.message();
  }
  EXPECT_THAT(FileNames(dir.path()),
              ElementsAre(".sdf-run-ABCDEFGH", ".sdf-run-ABCDEFGI", "keep.txt", "other.bin"));
  EXPECT_EQ(ReadText(dir / ".sdf-run-ABCDEFGH/notes.txt"), "mine too");
  EXPECT_EQ(ReadText(dir / ".sdf-run-ABCDEFGI/record"), "not a record");
}

// Run as root in a shared sticky directory, a run removes nothing of another user's, also not
// what that user's killed run left; that user's own next run does.
TEST(WorkFilesTest, AnotherUsersLeftoversAreTheirsToRemove) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(01777));
  ASSERT_EQ(InChild(true, [&] { return KilledWriter(dir.path()); }), 0);
  const std::vector<std::string> theirs = FileNames(dir.path());
  ASSERT_EQ(theirs.size(), 2u) << "lock, work directory";

  Replace(dir / "root.bin");
  std::vector<std::string> expected = theirs;
  expected.push_back("root.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(FileNames(dir.path()), ElementsAreArray(expected));

  EXPECT_EQ(InChild(true,
                    [&] {
                      std::error_code error;
                      auto out = ReplacingFile::Create(dir / "nobody.bin", error);
                      auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
                      return out && out->Commit(error) && lock ? 0 : 1;
                    }),
            0);
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("nobody.bin", "root.bin"));
}

// The work files of a live run are proven ours for every other run that lists the directory
// meanwhile, and gone once the writes are done.
TEST(WorkFilesTest, ALiveRunsWorkFilesAreOursWhileItWrites) {
  TempDir dir;
  std::error_code error;
  {
    auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
    auto out = ReplacingFile::Create(dir / "Game0.SDF", error);
    ASSERT_TRUE(lock && out);
    const std::vector<std::string> names = FileNames(dir.path());
    ASSERT_EQ(names.size(), 2u) << "lock, work directory";
    EXPECT_THAT(OwnWorkFiles(dir.path()), ElementsAreArray(names));
    EXPECT_EQ(InChild(false,
                      [&] {
                        for (const std::string& name : names) {
                          if (!IsOwnWorkFile(dir.path(), name)) return 1;
                        }
                        return 0;
                      }),
              0)
        << "another process proves them too";
    ASSERT_TRUE(out->Commit(error));
  }
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Game0.SDF"));
}

}  // namespace
}  // namespace sdf
