#include "platform/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/file_system.h"
#include "platform/replacing_file_names.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

fs::path DirectoryOf(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

bool LockExclusively(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes a completed rename survive a crash of the machine, as far as the file system allows.
void SyncDirectory(const fs::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A killed run leaves its temporary file behind, unlocked since its process is gone; a live
// writer's file is locked. The name is checked again once the lock is held, so that only the
// file that was locked is removed. One that its writer has made but not yet locked may go too:
// the writer sees that its file has lost its name and makes another.
void RemoveStaleTemporaries(DIR* directory) {
  const int dirFd = ::dirfd(directory);
  while (const dirent* item = ::readdir(directory)) {
    if (!IsReplacingFileTemporaryName(item->d_name)) continue;
    int fd =
        ::openat(dirFd, item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && LockExclusively(fd, false) &&
        ::fstatat(dirFd, item->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(opened, named)) {
      ::unlinkat(dirFd, item->d_name, 0);
    }
    ::close(fd);
  }
}

// Once per directory and run: a directory that receives thousands of files is read once, not
// once per file.
void RemoveStaleTemporariesOnce(const fs::path& directoryPath) {
  // The path as well, so that a directory removed and made again under another name, which
  // may get the same inode number, is not taken for one already seen.
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, std::string>> done;
  // A run writes file after file into one directory: that one costs not even the stat.
  thread_local std::string lastDone;
  if (directoryPath.native() == lastDone) return;
  struct stat info {};
  if (::stat(directoryPath.c_str(), &info) != 0) return;  // creating the file will tell why
  lastDone = directoryPath.native();
  {
    std::lock_guard lock(mutex);
    if (!done.emplace(info.st_dev, info.st_ino, directoryPath.native()).second) return;
  }
  if (DIR* directory = ::opendir(directoryPath.c_str())) {
    RemoveStaleTemporaries(directory);
    ::closedir(directory);
  }
}

// What the new file takes over from the one it replaces.
struct ExistingTarget {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Where the new file goes and what it takes over. A target that is no regular file, or that
// the process may not write, is refused, so that the rename, which needs only the directory,
// never replaces a file the user could not change. The usual cases, a new file and a plain
// file, cost one status query; only a link is followed further.
std::optional<ExistingTarget> CheckTarget(const fs::path& target, fs::path& resolved, bool& exists,
                                          std::error_code& error) {
  exists = false;
  resolved = target;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = LastError();
      return std::nullopt;
    }
    return ExistingTarget{};
  }
  if (S_ISLNK(info.st_mode)) {
    std::optional<fs::path> linked = ReplacementTarget(target, error);
    if (!linked) return std::nullopt;
    resolved = std::move(*linked);
    if (!RegularFileSize(resolved, error)) {
      if (error != std::errc::no_such_file_or_directory) return std::nullopt;
      error.clear();
      return ExistingTarget{};
    }
  } else if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                       : std::errc::invalid_argument);
    return std::nullopt;
  }
  // Opening without O_TRUNC changes nothing; it only asks whether writing is allowed.
  int fd = ::open(resolved.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  const bool known = ::fstat(fd, &info) == 0;
  if (!known) error = LastError();
  ::close(fd);
  if (!known) return std::nullopt;
  exists = true;
  return ExistingTarget{info.st_mode, info.st_uid, info.st_gid};
}

// Gives the temporary file the owner, group and permission bits of the file it replaces. The
// owner can only be given by root; the group by its members, else the file keeps the user's.
bool TakeOver(int fd, const ExistingTarget& existing, std::error_code& error) {
  if (::geteuid() == 0) {
    if (::fchown(fd, existing.owner, existing.group) != 0) {
      error = LastError();
      return false;
    }
  } else if (existing.group != ::getegid()) {
    [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), existing.group);
  }
  // After the change of owner, which clears the set-id bits.
  if (::fchmod(fd, existing.mode & 07777) != 0) {
    error = LastError();
    return false;
  }
  return true;
}

}  // namespace

std::optional<ReplacingFile> ReplacingFile::Create(const fs::path& target,
                                                   const ReplaceOptions& options,
                                                   std::error_code& error) {
  if (target.filename().empty()) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  fs::path resolved;
  bool exists = false;
  const std::optional<ExistingTarget> existing = CheckTarget(target, resolved, exists, error);
  if (!existing) return std::nullopt;

  const fs::path directory = DirectoryOf(resolved);
  RemoveStaleTemporariesOnce(directory);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = resolved.parent_path() / NewReplacingFileTemporaryName(::getpid());
    auto file = File::CreateNew(temporary, error);
    if (!file) {
      if (error == std::errc::file_exists) continue;
      return std::nullopt;
    }
    // Locked at once. A cleaner that got in before the lock has removed the name, and only
    // a cleaner removes it: a file without links has lost it.
    struct stat opened {};
    if (!LockExclusively(file->NativeHandle(), true) ||
        ::fstat(file->NativeHandle(), &opened) != 0) {
      error = LastError();
      ::unlink(temporary.c_str());
      return std::nullopt;
    }
    if (opened.st_nlink == 0) continue;
    if (exists && !TakeOver(file->NativeHandle(), *existing, error)) {
      ::unlink(temporary.c_str());
      return std::nullopt;
    }
    error.clear();
    return ReplacingFile(std::move(resolved), std::move(temporary), std::move(*file), options);
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

void ReplacingFile::Discard() {
  if (!active_) return;
  active_ = false;
  // Removed while still locked, so no other run can take the name for stale in between.
  ::unlink(temporary_.c_str());
  std::error_code ignored;
  file_.Close(ignored);
}

bool ReplacingFile::Commit(std::error_code& error) {
  if (!active_) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  if (options_.syncOnCommit && !file_.Sync(error)) {
    Discard();
    return false;
  }
  // Renamed while still open and locked: closing first would let another run's clean-up
  // take the finished file for the leftover of a killed run.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = LastError();
    Discard();
    return false;
  }
  active_ = false;
  // Past the rename a failure can only be a write error that the system reports late.
  if (!file_.Close(error)) return false;
  if (options_.syncOnCommit) SyncDirectory(DirectoryOf(target_));
  error.clear();
  return true;
}

}  // namespace sdf
