/*
 * Works on the entries of one directory through an open descriptor, so that names are resolved
 * relative to that directory even if its path is renamed meanwhile. A DirHandle owns its
 * descriptor, and the operations that take a name pass it through ValidName before any system
 * call. Failures come back through the error argument, which is cleared on success. Temporary
 * files are entered in a record of work files as they are made, and a successful rename or removal
 * takes them out again by device and inode number.
 */
#include "platform/dir_handle.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/work_files_record.h"

namespace sdf {
namespace {

// Reads errno, so it must come directly after the failed call, before another call can overwrite
// it.
std::error_code LastError() {
  return {errno, std::generic_category()};
}

// The handle APIs take NUL-terminated names; a NUL inside would name something else.
bool ValidName(std::string_view name, std::error_code& error) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return true;
}

}  // namespace

std::optional<DirHandle> DirHandle::Open(const std::filesystem::path& path,
                                         std::error_code& error) {
  // An empty path, such as the parent of a bare file name, means the current directory.
  // O_DIRECTORY makes the open fail for anything else than a directory.
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return DirHandle(fd);
}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  // Without this test, moving a handle onto itself would close the descriptor it is to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// A missing name is an answer here, kMissing with a cleared error; an empty result means that the
// question could not be answered. Links are not followed, so a link to a directory is
// kSymbolicLink.
std::optional<DirHandle::Kind> DirHandle::KindOf(std::string_view name,
                                                 std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  struct stat info {};
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      error.clear();
      return Kind::kMissing;
    }
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  if (S_ISDIR(info.st_mode)) return Kind::kDirectory;
  if (S_ISREG(info.st_mode)) return Kind::kRegularFile;
  if (S_ISLNK(info.st_mode)) return Kind::kSymbolicLink;
  return Kind::kOther;
}

// Creation is tried first and EEXIST accepted, so two runs that make the same directory at once
// both succeed. `created` tells whether this call made it, and stays true if the open afterwards
// fails.
std::optional<DirHandle> DirHandle::MakeOrOpenChild(std::string_view name, bool& created,
                                                    std::error_code& error) const {
  created = false;
  if (!ValidName(name, error)) return std::nullopt;
  const std::string child(name);
  if (::mkdirat(fd_, child.c_str(), 0777) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    error = LastError();
    return std::nullopt;
  }
  // EEXIST also arises for a file or a link under the name; the flags refuse both, so the result
  // is a real directory in this one.
  int fd = ::openat(fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = LastError();
    // A link gives ELOOP or ENOTDIR depending on which flag the system checks first.
    std::error_code ignored;
    // The open's error is already saved, since KindOf makes a system call of its own. Both codes
    // for a link become the same error for the caller.
    if (error.value() == ELOOP || KindOf(name, ignored) == Kind::kSymbolicLink) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return std::nullopt;
  }
  error.clear();
  return DirHandle(fd);
}

// Tells whether an existing file may be replaced. This needs asking because a rename depends on
// the directory's permissions, not on the file's, and would replace a read-only file without
// complaint. A missing name is replaceable.
std::optional<DirHandle::Keep> DirHandle::KeepRule(std::string_view name,
                                                   std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  const std::string child(name);
  struct stat file {
  }, directory{};
  if (::fstatat(fd_, child.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      error = LastError();
      return std::nullopt;
    }
    error.clear();
    return Keep::kReplaceable;
  }
  if (::fstat(fd_, &directory) != 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  // In a sticky directory the system limits who may rename or remove a file. The test looks at the
  // file's owner alone, so it also holds for root and for the directory's owner.
  if ((directory.st_mode & S_ISVTX) && file.st_uid != ::geteuid()) return Keep::kOtherUsersFile;
  // Root may write any file: a file without any write permission is read-only all the same.
  if ((file.st_mode & 0222) == 0) return Keep::kReadOnly;
  // AT_EACCESS asks for the effective user, the one that file operations are checked against,
  // instead of the real one. EROFS covers a file system mounted read-only, where the mode bits may
  // still allow writing.
  if (::faccessat(fd_, child.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return Keep::kReadOnly;
    error = LastError();
    return std::nullopt;
  }
  return Keep::kReplaceable;
}

// O_EXCL makes an existing name fail with EEXIST, a dangling link included, so no present file is
// opened or truncated. The mode 0666 is reduced by the umask.
std::optional<File> DirHandle::CreateFile(std::string_view name, std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  int fd = ::openat(fd_, std::string(name).c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return File(fd);
}

std::optional<File> DirHandle::CreateTemporaryFile(std::string& name,
                                                   std::error_code& error) const {
  // Shared by the threads of the process, and atomic so that no two calls get the same number:
  // process 4711 gives .sdf-4711-0.tmp, then .sdf-4711-1.tmp.
  static std::atomic<unsigned> counter{0};
  // Written down in this run's record of the directory, so that a killed run's file is
  // removed by the next run, and an interrupted one's at once.
  const std::optional<int> fd = CreateRecordedFile(
      fd_,
      [] {
        return ".sdf-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
      },
      name, error);
  if (!fd) return std::nullopt;
  return File(*fd);
}

namespace {

// After `name`, a temporary file of this run perhaps, was renamed away or removed.
struct ForgetOnSuccess {
  // The file's identity must be taken before the rename or removal, since afterwards the name no
  // longer leads to it. If the lookup fails, Done does nothing.
  ForgetOnSuccess(int dirFd, std::string_view name) {
    known = ::fstatat(dirFd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
  void Done() const {
    if (known) ForgetRecordedFile(info.st_dev, info.st_ino);
  }
  struct stat info {};
  bool known = false;
};

}  // namespace

bool DirHandle::Rename(std::string_view from, std::string_view to, std::error_code& error) const {
  if (!ValidName(from, error) || !ValidName(to, error)) return false;
  const ForgetOnSuccess renamed(fd_, from);
  if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0) {
    error = LastError();
    return false;
  }
  renamed.Done();
  error.clear();
  return true;
}

bool DirHandle::RemoveFile(std::string_view name, std::error_code& error) const {
  if (!ValidName(name, error)) return false;
  const ForgetOnSuccess removed(fd_, name);
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) {
    error = LastError();
    return false;
  }
  removed.Done();
  error.clear();
  return true;
}

// Removes the name only while it still leads to the file that `file` holds open. Another file that
// has taken the name since then stays, and the caller gets no_such_file_or_directory.
bool DirHandle::RemoveOwnFile(std::string_view name, const File& file,
                              std::error_code& error) const {
  if (!ValidName(name, error)) return false;
  const std::string child(name);
  struct stat held {
  }, named{};
  if (::fstat(file.fd_, &held) != 0 ||
      ::fstatat(fd_, child.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    error = LastError();
    return false;
  }
  // Inode numbers are unique only within one device, so both must match. The open handle keeps the
  // number from being reused for a new file meanwhile.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  if (::unlinkat(fd_, child.c_str(), 0) != 0) {
    error = LastError();
    return false;
  }
  ForgetRecordedFile(held.st_dev, held.st_ino);  // a temporary file of this run, perhaps
  error.clear();
  return true;
}

// Flushes the whole file system that holds the directory, not only this directory's files.
bool DirHandle::SyncFileSystem(std::error_code& error) const {
  if (::syncfs(fd_) != 0) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

// Raises the soft limit on open descriptors to the hard one, which needs no privilege: 1024 of
// 4096 becomes 4096. On failure the old limit simply stays.
void DirHandle::AllowManyOpenHandles() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace sdf
