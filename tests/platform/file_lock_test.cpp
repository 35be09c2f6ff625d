#include "platform/file_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::ElementsAre;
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

}  // namespace
}  // namespace sdf
