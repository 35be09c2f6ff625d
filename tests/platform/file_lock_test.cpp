#include "platform/file_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test_support::FileNames;
using test_support::TempDir;

TEST(FileLockTest, OneHolderAtATimeAndNothingLeftAfterwards) {
  TempDir dir;
  std::error_code error;
  {
    auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
    ASSERT_TRUE(lock) << error.message();
    EXPECT_TRUE(FileLock::IsLockFileName(FileNames(dir.path()).at(0)));
    EXPECT_FALSE(FileLock::TryAcquire(dir / "Game0.SDF", error));
    EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
    // Another process meets the same lock.
    pid_t child = ::fork();
    if (child == 0) {
      std::error_code childError;
      ::_exit(FileLock::TryAcquire(dir / "Game0.SDF", childError) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Another name has a lock of its own.
    EXPECT_TRUE(FileLock::TryAcquire(dir / "Game1.SDF", error));
  }
  EXPECT_THAT(FileNames(dir.path()), ElementsAre());
  EXPECT_TRUE(FileLock::TryAcquire(dir / "Game0.SDF", error)) << "free again";
}

TEST(FileLockTest, TheLockOfAKilledHolderIsTakenOver) {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) {
    std::error_code error;
    auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
    ::_exit(lock ? 0 : 1);  // ends without releasing: the file stays, unlocked
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(FileNames(dir.path()).size(), 1u);
  std::error_code error;
  EXPECT_TRUE(FileLock::TryAcquire(dir / "Game0.SDF", error)) << error.message();
}

TEST(FileLockTest, LockNamesAreOfFixedLengthForEveryTarget) {
  const std::string a = FileLock::LockFileOf("Game0.SDF").filename().string();
  const std::string b = FileLock::LockFileOf(std::string(255, 'x')).filename().string();
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(FileLock::LockFileOf("dir/Game0.SDF").parent_path(), "dir");
  EXPECT_TRUE(FileLock::IsLockFileName(a));
  EXPECT_FALSE(FileLock::IsLockFileName(".sdf-lock-"));
  EXPECT_FALSE(FileLock::IsLockFileName("Game0.SDF"));
}

// One file has one lock, whatever name leads to it: a build through a link to an archive and a
// build of the archive itself do not run at once.
TEST(FileLockTest, TheLockFollowsTheFileNotTheName) {
  TempDir dir;
  dir.Write("store/A.SDF", "");
  std::filesystem::create_symlink("store/A.SDF", dir / "B.SDF");
  std::error_code error;
  auto held = FileLock::TryAcquire(dir / "store/A.SDF", error);
  ASSERT_TRUE(held) << error.message();
  EXPECT_FALSE(FileLock::TryAcquire(dir / "B.SDF", error));
  EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
  EXPECT_EQ(FileLock::FailureReason(dir / "B.SDF", error), "another build of B.SDF is running");
}

// Whatever squats the lock's name is named, never waited for, taken over or removed: a
// directory, a link, a file of the user's, and, in a shared directory, a lock file of another
// user that they hold.
TEST(FileLockTest, WhatSquatsTheLocksNameIsNamedAndLeftAlone) {
  TempDir dir;
  const std::string lockName = FileLock::LockFileOf("Game0.SDF").string();
  const struct {
    const char* label;
    std::function<void(const std::filesystem::path&)> squat;
    const char* said;
  } cases[] = {
      {"a directory", [](const auto& lock) { std::filesystem::create_directory(lock); },
       "is taken by a directory"},
      {"a link", [&](const auto& lock) { std::filesystem::create_symlink(dir / "elsewhere", lock); },
       "is taken by a symbolic link"},
      {"a file of the user's", [](const auto& lock) { std::ofstream(lock) << "my notes"; },
       "not a lock file of this program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir here;
    c.squat(here / lockName);
    std::error_code error;
    EXPECT_FALSE(FileLock::TryAcquire(here / "Game0.SDF", error));
    EXPECT_THAT(FileLock::FailureReason(here / "Game0.SDF", error), HasSubstr(c.said));
    EXPECT_THAT(FileNames(here.path()), ElementsAre(lockName));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::filesystem::permissions(dir.path(), std::filesystem::perms(01777));
  int ready[2], gate[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    ::close(gate[1]);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    std::error_code error;
    auto lock = FileLock::TryAcquire(dir / "Game0.SDF", error);
    const char said = lock ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(ready[1], &said, 1);
    char byte;
    [[maybe_unused]] auto read = ::read(gate[0], &byte, 1);  // holds it until told
    ::_exit(0);
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');
  std::error_code error;
  EXPECT_FALSE(FileLock::TryAcquire(dir / "Game0.SDF", error));
  EXPECT_THAT(FileLock::FailureReason(dir / "Game0.SDF", error), HasSubstr("user id 65534"));
  ::close(gate[1]);
  ::waitpid(squatter, nullptr, 0);
  // Its holder gone, another user's lock file is still not taken over, but named.
  EXPECT_FALSE(FileLock::TryAcquire(dir / "Game0.SDF", error));
  EXPECT_THAT(FileLock::FailureReason(dir / "Game0.SDF", error),
              HasSubstr("belongs to another user (user id 65534)"));
}

}  // namespace
}  // namespace sdf
