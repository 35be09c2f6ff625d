#include "platform/work_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/work_files_record.h"

// A run's temporary files in a directory lie in a work directory of the run's own there,
// ".sdf-run-" and eight letters or digits, made by the run (mkdir fails when the name exists)
// with mode 0711: nobody else can put a file into it. It holds the run's record, a file marked
// as ours and locked while the run lives. What lies in the work directory of a run that is
// gone is therefore that run's, and nothing outside it is ever removed. Being on the same
// device as the directory, a file is renamed from there into its place.
namespace sdf {
namespace {

constexpr std::string_view kWorkPrefix = ".sdf-run-";
constexpr std::size_t kWorkRandomLength = 8;
constexpr char kRecordName[] = "record";
constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

using FileId = std::pair<unsigned long long, unsigned long long>;  // device, inode

std::error_code LastError() {
  return {errno, std::generic_category()};
}

FileId IdOf(const struct stat& info) {
  return {static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

bool LockWithoutWaiting(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool IsWorkDirectoryName(std::string_view name) {
  return name.size() == kWorkPrefix.size() + kWorkRandomLength && name.starts_with(kWorkPrefix) &&
         name.substr(kWorkPrefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

std::string NewWorkDirectoryName() {
  thread_local std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
  std::string name(kWorkPrefix);
  for (std::size_t i = 0; i < kWorkRandomLength; ++i) {
    name += kNameAlphabet[random() % kNameAlphabet.size()];
  }
  return name;
}

// True when the open file holds exactly `mark`.
bool HoldsMark(int fd, std::string_view mark) {
  char text[64];
  ssize_t got;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  return got >= 0 && std::string_view(text, std::size_t(got)) == mark;
}

// The work directory `name` in `dirFd` opened, when it is one that a run of ours made: a
// directory (not a link) that no one but its owner may change, holding our marked record.
// `record` receives the record open, `info` the directory's status.
std::optional<int> OpenWorkDirectory(int dirFd, const std::string& name, int& record,
                                     struct stat& info) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat recordInfo {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 022) == 0) {
    record = ::openat(fd, kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (record >= 0 && ::fstat(record, &recordInfo) == 0 && S_ISREG(recordInfo.st_mode) &&
        recordInfo.st_uid == info.st_uid && HoldsMark(record, kRecordMark)) {
      return fd;
    }
    if (record >= 0) ::close(record);
  }
  ::close(fd);
  return std::nullopt;
}

// A work directory whose run has ended without removing it: what it holds goes, then itself.
// Only our own user's, and only once its record is no longer locked by a live run.
void RemoveDeadWorkDirectory(int dirFd, const std::string& name) {
  int record = -1;
  struct stat info {};
  const std::optional<int> fd = OpenWorkDirectory(dirFd, name, record, info);
  if (!fd) return;
  if (info.st_uid == ::geteuid() && LockWithoutWaiting(record)) {
    std::vector<std::string> files;
    if (DIR* listing = ::fdopendir(::fcntl(*fd, F_DUPFD_CLOEXEC, 0))) {
      while (const dirent* item = ::readdir(listing)) {
        const std::string_view file = item->d_name;
        if (file != "." && file != ".." && file != kRecordName) files.emplace_back(file);
      }
      ::closedir(listing);
    }
    for (const std::string& file : files) ::unlinkat(*fd, file.c_str(), 0);
    ::unlinkat(*fd, kRecordName, 0);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
  ::close(record);
  ::close(*fd);
}

std::vector<std::string> WorkDirectoryNamesIn(int dirFd) {
  std::vector<std::string> names;
  DIR* directory = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return names;
  while (const dirent* item = ::readdir(directory)) {
    if (IsWorkDirectoryName(item->d_name)) names.emplace_back(item->d_name);
  }
  ::closedir(directory);
  return names;
}

// This run's work directory in one directory.
struct WorkDirectory {
  int dirFd = -1;     // the directory it lies in, held so it can be removed wherever that goes
  int workFd = -1;    // the work directory
  int recordFd = -1;  // its record, locked while the run lives
  std::string name;
  std::size_t live = 0;  // files in it not yet renamed or removed
  std::uint64_t lastUse = 0;

  // The work directory goes as soon as it holds nothing; the entry stays for a while.
  void RemoveWork() {
    if (workFd < 0) return;
    ::unlinkat(workFd, kRecordName, 0);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    ::close(recordFd);
    ::close(workFd);
    workFd = recordFd = -1;
  }
  void Close() {
    RemoveWork();
    ::close(dirFd);
  }
};

// Directories without live files that a run remembers: writing file after file into one
// directory reads it for what killed runs left only once. Beyond these the least recently used
// is forgotten. A remembered one is held open, so no new directory can take its identity.
constexpr std::size_t kIdleKept = 64;

struct LiveFile {
  FileId directory;
  std::string name;  // within the work directory
};

// A lock file this run holds: removed only while its name still leads to the file held.
struct HeldLock {
  std::filesystem::path path;
  FileId file;

  void Remove() const {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && IdOf(named) == file) ::unlink(path.c_str());
  }
};

class Registry {
 public:
  ~Registry() { RemoveAll(false); }

  std::mutex mutex;
  std::map<FileId, WorkDirectory> works;  // by the identity of the directory they lie in
  std::map<FileId, LiveFile> live;        // by the identity of the file
  std::vector<HeldLock> locks;
  std::uint64_t uses = 0;

  // With `mutex` held. With `everything`, the live files and lock files too (an interrupt);
  // else a work directory with live files stays: those belong to objects still alive.
  void RemoveAll(bool everything) {
    if (everything) {
      for (const auto& [id, file] : live) {
        if (auto work = works.find(file.directory); work != works.end()) {
          ::unlinkat(work->second.workFd, file.name.c_str(), 0);
          work->second.live = 0;
        }
      }
      live.clear();
      for (const HeldLock& lock : locks) lock.Remove();
      locks.clear();
    }
    for (auto it = works.begin(); it != works.end();) {
      if (it->second.live != 0) {
        ++it;
        continue;
      }
      it->second.Close();
      it = works.erase(it);
    }
  }

  void Forget(FileId file) {
    const auto found = live.find(file);
    if (found == live.end()) return;
    const auto work = works.find(found->second.directory);
    live.erase(found);
    if (work != works.end() && --work->second.live == 0) {
      work->second.RemoveWork();
      TrimIdle();
    }
  }

  void TrimIdle() {
    std::vector<std::map<FileId, WorkDirectory>::iterator> idle;
    for (auto it = works.begin(); it != works.end(); ++it) {
      if (it->second.live == 0) idle.push_back(it);
    }
    if (idle.size() <= kIdleKept) return;
    std::sort(idle.begin(), idle.end(),
              [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
    for (std::size_t i = 0; i + kIdleKept < idle.size(); ++i) {
      idle[i]->second.Close();
      works.erase(idle[i]);
    }
  }

  // This run's work directory in the directory `dirFd`, made on first use; what killed runs
  // left there is removed first.
  WorkDirectory* WorkIn(int dirFd, FileId directory, std::error_code& error) {
    WorkDirectory work;
    if (auto found = works.find(directory); found != works.end()) {
      found->second.lastUse = ++uses;
      if (found->second.workFd >= 0) return &found->second;
      work = found->second;
      works.erase(found);
    } else {
      for (const std::string& name : WorkDirectoryNamesIn(dirFd)) {
        RemoveDeadWorkDirectory(dirFd, name);
      }
      work.dirFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    }
    for (int attempt = 0;; ++attempt) {
      work.name = NewWorkDirectoryName();
      if (::mkdirat(dirFd, work.name.c_str(), 0700) == 0) break;
      if (errno != EEXIST || attempt == 100) {
        error = LastError();
        if (work.dirFd >= 0) ::close(work.dirFd);
        return nullptr;
      }
    }
    // Others may open the record by name to see that the directory is ours; nobody else may
    // add to it or list it.
    work.workFd =
        ::openat(dirFd, work.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work.workFd >= 0) ::fchmod(work.workFd, 0711);
    if (work.workFd >= 0) {
      work.recordFd = ::openat(work.workFd, kRecordName,
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    }
    if (work.recordFd < 0 || work.dirFd < 0 || !LockWithoutWaiting(work.recordFd) ||
        ::pwrite(work.recordFd, kRecordMark.data(), kRecordMark.size(), 0) !=
            ssize_t(kRecordMark.size())) {
      error = LastError();
      if (work.workFd >= 0) ::unlinkat(work.workFd, kRecordName, 0);
      ::unlinkat(dirFd, work.name.c_str(), AT_REMOVEDIR);
      for (int fd : {work.recordFd, work.workFd, work.dirFd}) {
        if (fd >= 0) ::close(fd);
      }
      return nullptr;
    }
    work.lastUse = ++uses;
    return &works.emplace(directory, work).first->second;
  }
};

Registry& TheRegistry();

// A child made by fork() has no part in its parent's work: it starts with nothing recorded,
// and so never removes the parent's files as its own.
void ForgetInChild() {
  Registry& registry = TheRegistry();
  new (&registry.mutex) std::mutex;  // another thread of the parent may have held it
  for (auto& [id, work] : registry.works) {
    for (int fd : {work.dirFd, work.workFd, work.recordFd}) {
      if (fd >= 0) ::close(fd);
    }
  }
  registry.works.clear();
  registry.live.clear();
  registry.locks.clear();
}

Registry& TheRegistry() {
  static Registry registry;
  static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
  (void)forkHandled;
  return registry;
}

}  // namespace

std::optional<int> CreateRecordedFile(int dirFd, const std::function<std::string()>& newName,
                                      std::string& name, std::error_code& error) {
  struct stat directoryInfo {};
  if (::fstat(dirFd, &directoryInfo) != 0) {
    error = LastError();
    return std::nullopt;
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  WorkDirectory* work = registry.WorkIn(dirFd, IdOf(directoryInfo), error);
  if (!work) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string leaf = newName();
    const int fd = ::openat(work->workFd, leaf.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = LastError();
      return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error = LastError();
      ::unlinkat(work->workFd, leaf.c_str(), 0);
      ::close(fd);
      return std::nullopt;
    }
    registry.live.emplace(IdOf(info), LiveFile{IdOf(directoryInfo), leaf});
    ++work->live;
    name = work->name + "/" + leaf;
    error.clear();
    return fd;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

void ForgetRecordedFile(unsigned long long device, unsigned long long inode) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.Forget({device, inode});
}

void MakeWorkFilesRecord() {
  TheRegistry();
}

// The lock file is made and recorded, and removed and forgotten, each under the registry's
// mutex, which an interrupt takes for good before it removes what is recorded: so it never
// ends the program between the making of a lock file and its record, nor between forgetting
// one and removing it.
int TakeRecordedLockFile(const std::filesystem::path& path, const std::function<int()>& take) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const int fd = take();
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0) registry.locks.push_back({path, IdOf(info)});
  return fd;
}

void RemoveRecordedLockFile(const std::filesystem::path& path, int fd) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const HeldLock held{path, IdOf(info)};
  std::erase_if(registry.locks,
                [&](const HeldLock& lock) { return lock.path == path && lock.file == held.file; });
  held.Remove();
}

bool IsRecordedFileName(std::string_view name) {
  const std::size_t slash = name.find('/');
  return slash != std::string_view::npos && IsWorkDirectoryName(name.substr(0, slash)) &&
         slash + 1 < name.size() &&
         name.substr(slash + 1).find_first_of("/\\:") == std::string_view::npos;
}

void RemoveWorkFilesOfThisRun() {
  Registry& registry = TheRegistry();
  // Never let go: whatever else runs meanwhile makes no new work file.
  registry.mutex.lock();
  registry.RemoveAll(true);
}

bool IsOwnWorkFile(const std::filesystem::path& directory, std::string_view name) {
  const bool work = IsWorkDirectoryName(name);
  if (!work && !FileLock::IsLockFileName(name)) return false;
  const int dirFd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const std::string file(name);
  bool own = false;
  if (work) {
    int record = -1;
    struct stat info {};
    if (const std::optional<int> fd = OpenWorkDirectory(dirFd, file, record, info)) {
      own = true;
      ::close(record);
      ::close(*fd);
    }
  } else {
    const int fd =
        ::openat(dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      // A build that has just made its lock file holds it before it writes the mark.
      own = HoldsMark(fd, kLockMark) ||
            (info.st_size == 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    }
    if (fd >= 0) ::close(fd);
  }
  ::close(dirFd);
  return own;
}

}  // namespace sdf
