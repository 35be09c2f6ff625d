// A lock that one process at a time can hold, for work that two runs must not do at once (two
// builds of one archive). It is a small lock file beside the file it guards (the file a link
// leads to, so that every spelling of one file shares one lock), made when the lock is taken
// and removed when it is released; a run that dies loses its lock with it, and the file it
// leaves is taken over by the next run of the same user. What is not a lock file of ours under
// the lock's name (a directory, a link, another user's file, a user's file with other content)
// is never taken over nor removed: the lock fails, and FailureReason says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace sdf {

class FileLock {
 public:
  // Takes the lock of `guarded` without waiting. nullopt when another holder has it (error is
  // std::errc::resource_unavailable_try_again) or the lock file cannot be made or taken over.
  static std::optional<FileLock> TryAcquire(const std::filesystem::path& guarded,
                                            std::error_code& error);
  // Why TryAcquire failed with `error`, in words for the user: the lock file is named, and
  // what holds its name when that is not a lock of ours.
  static std::string FailureReason(const std::filesystem::path& guarded,
                                   const std::error_code& error);

  // The lock file of `guarded`: a hidden name of fixed length in its directory, so that it
  // works beside every valid file name.
  static std::filesystem::path LockFileOf(const std::filesystem::path& guarded);
  // True for the names LockFileOf gives.
  static bool IsLockFileName(std::string_view name);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock and removes the lock file

 private:
  FileLock(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // the system's handle of the open lock file
};

}  // namespace sdf
