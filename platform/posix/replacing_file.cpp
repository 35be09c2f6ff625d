#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/replacing_file_names.h"
#include "platform/work_files_record.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

fs::path DirectoryOf(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// The temporary file is no longer this run's to remove: renamed into place or removed.
void Forget(const File& file) {
  struct stat info {};
  if (::fstat(file.NativeHandle(), &info) == 0) ForgetRecordedFile(info.st_dev, info.st_ino);
}

// Makes a completed rename survive a crash of the machine, as far as the file system allows.
void SyncDirectory(const fs::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    error = LastError();
    return std::nullopt;
  }
  std::string name;
  const std::optional<int> fd = CreateRecordedFile(
      dirFd, [] { return NewReplacingFileTemporaryName(::getpid()); }, name, error);
  ::close(dirFd);
  if (!fd) return std::nullopt;
  File file(*fd);
  fs::path temporary = resolved.parent_path() / name;
  if (exists && !TakeOver(file.NativeHandle(), *existing, error)) {
    ::unlink(temporary.c_str());
    Forget(file);
    return std::nullopt;
  }
  error.clear();
  return ReplacingFile(std::move(resolved), std::move(temporary), std::move(file), options);
}

void ReplacingFile::Discard() {
  if (!active_) return;
  active_ = false;
  ::unlink(temporary_.c_str());
  Forget(file_);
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
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = LastError();
    Discard();
    return false;
  }
  active_ = false;
  Forget(file_);
  // Past the rename a failure can only be a write error that the system reports late.
  if (!file_.Close(error)) return false;
  if (options_.syncOnCommit) SyncDirectory(DirectoryOf(target_));
  error.clear();
  return true;
}

}  // namespace sdf
