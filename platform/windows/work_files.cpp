#include "platform/work_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"
#include "platform/work_files_record.h"

// The rules of the POSIX half with Windows' means: a run's record is held open without
// sharing it for writing or deletion while the run lives, so a second run that can open it for
// deletion knows that its run has ended. Everything in a dead run's work directory is then
// that run's. Directories are told apart by their full path, compared as Windows does.
namespace sdf {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkPrefix = ".sdf-run-";
constexpr std::size_t kWorkRandomLength = 8;
constexpr wchar_t kRecordName[] = L"record";
constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsWorkDirectoryName(std::string_view name) {
  return name.size() == kWorkPrefix.size() + kWorkRandomLength && name.starts_with(kWorkPrefix) &&
         name.substr(kWorkPrefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

std::string NewWorkDirectoryName() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (std::uint64_t(::GetCurrentProcessId()) << 32)};
  std::string name(kWorkPrefix);
  for (std::size_t i = 0; i < kWorkRandomLength; ++i) {
    name += kNameAlphabet[random() % kNameAlphabet.size()];
  }
  return name;
}

std::string KeyOf(const fs::path& path) {
  std::error_code error;
  const std::optional<fs::path> absolute = AbsolutePath(path.empty() ? fs::path(".") : path, error);
  return ToUpperAscii(Utf8FromPath(absolute ? absolute->lexically_normal() : path));
}

bool HoldsMark(HANDLE file, std::string_view mark) {
  char text[64];
  DWORD got = 0;
  return ::ReadFile(file, text, sizeof text, &got, nullptr) && std::string_view(text, got) == mark;
}

// The record of the work directory at `work`, opened with `access`, when it holds our mark.
HANDLE OpenRecord(const fs::path& work, DWORD access, DWORD share) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(work).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE record = ::CreateFileW(windows::SystemPath(work / kRecordName).c_str(), access, share,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (record == INVALID_HANDLE_VALUE) return record;
  if (!HoldsMark(record, kRecordMark)) {
    ::CloseHandle(record);
    return INVALID_HANDLE_VALUE;
  }
  return record;
}

void RemoveDeadWorkDirectory(const fs::path& work) {
  // Fails with a sharing violation while the run that made it lives.
  HANDLE record = OpenRecord(work, GENERIC_READ | DELETE, FILE_SHARE_READ);
  if (record == INVALID_HANDLE_VALUE) return;
  std::error_code error;
  if (const auto items = ListDirectoryItems(work, error)) {
    for (const DirectoryItem& item : *items) {
      if (!item.isDirectory && item.name != "record") {
        ::DeleteFileW(windows::SystemPath(work / PathFromUtf8(item.name)).c_str());
      }
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(record, FileDispositionInfo, &disposition, sizeof disposition);
  ::CloseHandle(record);
  ::RemoveDirectoryW(windows::SystemPath(work).c_str());
}

struct WorkDirectory {
  fs::path directory;
  std::string name;
  HANDLE record = INVALID_HANDLE_VALUE;
  std::size_t live = 0;
  std::uint64_t lastUse = 0;

  bool lingering = false;  // its removal failed: a file in it was still open

  // Removes the work directory, which holds nothing but its record now. A file removed while
  // still open is only gone once closed, and the directory with it: till then the directory
  // keeps a record, made again, so that it stays proven ours, and its removal is tried again.
  void RemoveWork() {
    if (record == INVALID_HANDLE_VALUE) return;
    const fs::path work = directory / PathFromUtf8(name);
    ::CloseHandle(record);
    record = INVALID_HANDLE_VALUE;
    ::DeleteFileW(windows::SystemPath(work / kRecordName).c_str());
    lingering = !::RemoveDirectoryW(windows::SystemPath(work).c_str());
    if (!lingering) return;
    record =
        ::CreateFileW(windows::SystemPath(work / kRecordName).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (record != INVALID_HANDLE_VALUE) {
      ::WriteFile(record, kRecordMark.data(), DWORD(kRecordMark.size()), &written, nullptr);
    }
  }
};

constexpr std::size_t kIdleKept = 64;

struct LiveFile {
  std::string directory;  // the key of its work directory
  HANDLE handle;
};

class Registry {
 public:
  ~Registry() { RemoveAll(false); }

  std::mutex mutex;
  std::map<std::string, WorkDirectory> works;
  std::map<std::string, LiveFile> live;  // by the key of the file's path
  std::uint64_t uses = 0;

  void RemoveAll(bool everything) {
    if (everything) {
      // Deleted through the run's own handles, which no one else can do while they are open;
      // closed, so that the work directory can go. Lock files go as the process ends.
      for (auto& [path, file] : live) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(file.handle, FileDispositionInfo, &disposition,
                                     sizeof disposition);
        ::CloseHandle(file.handle);
        if (auto work = works.find(file.directory); work != works.end()) work->second.live = 0;
      }
      live.clear();
    }
    for (auto it = works.begin(); it != works.end();) {
      if (it->second.live != 0) {
        ++it;
        continue;
      }
      it->second.RemoveWork();
      it = works.erase(it);
    }
  }

  void Forget(const std::string& key) {
    const auto found = live.find(key);
    if (found == live.end()) return;
    const auto work = works.find(found->second.directory);
    live.erase(found);
    if (work != works.end() && --work->second.live == 0) work->second.RemoveWork();
    for (auto& [key, other] : works) {
      if (other.lingering && other.live == 0) other.RemoveWork();
    }
    TrimIdle();
  }

  void TrimIdle() {
    std::vector<std::map<std::string, WorkDirectory>::iterator> idle;
    for (auto it = works.begin(); it != works.end(); ++it) {
      if (it->second.live == 0) idle.push_back(it);
    }
    if (idle.size() <= kIdleKept) return;
    std::sort(idle.begin(), idle.end(),
              [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
    for (std::size_t i = 0; i + kIdleKept < idle.size(); ++i) {
      idle[i]->second.RemoveWork();
      if (idle[i]->second.record != INVALID_HANDLE_VALUE) ::CloseHandle(idle[i]->second.record);
      works.erase(idle[i]);
    }
  }

  WorkDirectory* WorkIn(const fs::path& directory, const std::string& key, std::error_code& error) {
    WorkDirectory work;
    if (auto found = works.find(key); found != works.end()) {
      found->second.lastUse = ++uses;
      if (found->second.record != INVALID_HANDLE_VALUE) {
        found->second.lingering = false;
        return &found->second;
      }
      work = found->second;
      works.erase(found);
    } else {
      std::error_code ignored;
      if (const auto items = ListDirectoryItems(directory, ignored)) {
        for (const DirectoryItem& item : *items) {
          if (item.isDirectory && IsWorkDirectoryName(item.name)) {
            RemoveDeadWorkDirectory(directory / PathFromUtf8(item.name));
          }
        }
      }
      work.directory = directory;
    }
    for (int attempt = 0;; ++attempt) {
      work.name = NewWorkDirectoryName();
      if (::CreateDirectoryW(windows::SystemPath(directory / PathFromUtf8(work.name)).c_str(),
                             nullptr))
        break;
      if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
        error = windows::LastError();
        return nullptr;
      }
    }
    const fs::path workPath = directory / PathFromUtf8(work.name);
    ::SetFileAttributesW(windows::SystemPath(workPath).c_str(), FILE_ATTRIBUTE_HIDDEN);
    work.record = ::CreateFileW(windows::SystemPath(workPath / kRecordName).c_str(),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (work.record == INVALID_HANDLE_VALUE ||
        !::WriteFile(work.record, kRecordMark.data(), DWORD(kRecordMark.size()), &written,
                     nullptr) ||
        written != kRecordMark.size()) {
      error = windows::LastError();
      if (work.record != INVALID_HANDLE_VALUE) ::CloseHandle(work.record);
      ::DeleteFileW(windows::SystemPath(workPath / kRecordName).c_str());
      ::RemoveDirectoryW(windows::SystemPath(workPath).c_str());
      return nullptr;
    }
    work.lastUse = ++uses;
    return &works.emplace(key, work).first->second;
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::optional<void*> CreateRecordedFile(const fs::path& directory,
                                        const std::function<std::string()>& newName,
                                        unsigned long access, unsigned long share,
                                        std::string& name, std::error_code& error) {
  const fs::path where = directory.empty() ? fs::path(".") : directory;
  const std::string key = KeyOf(where);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  WorkDirectory* work = registry.WorkIn(where, key, error);
  if (!work) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string leaf = newName();
    const fs::path path = where / PathFromUtf8(work->name) / PathFromUtf8(leaf);
    HANDLE handle =
        ::CreateFileW(windows::SystemPath(path).c_str(), access | DELETE, share, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      error = windows::LastError();
      return std::nullopt;
    }
    registry.live.emplace(KeyOf(path), LiveFile{key, handle});
    ++work->live;
    name = work->name + "/" + leaf;
    error.clear();
    return handle;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

void ForgetRecordedFile(const fs::path& path) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.Forget(KeyOf(path));
}

bool IsRecordedFileName(std::string_view name) {
  const std::size_t slash = name.find('/');
  return slash != std::string_view::npos && IsWorkDirectoryName(name.substr(0, slash)) &&
         slash + 1 < name.size() &&
         name.substr(slash + 1).find_first_of("/\\:") == std::string_view::npos;
}

void RemoveWorkFilesOfThisRun() {
  Registry& registry = TheRegistry();
  registry.mutex.lock();  // never let go: no new work file is made before the end
  registry.RemoveAll(true);
}

bool IsOwnWorkFile(const fs::path& directory, std::string_view name) {
  const fs::path path = (directory.empty() ? fs::path(".") : directory) / PathFromUtf8(name);
  if (IsWorkDirectoryName(name)) {
    HANDLE record =
        OpenRecord(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (record == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(record);
    return true;
  }
  if (!FileLock::IsLockFileName(name)) return false;
  HANDLE lock = ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A build holds its lock file without sharing it at all.
  if (lock == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  const bool marked = HoldsMark(lock, kLockMark);
  ::CloseHandle(lock);
  return marked;
}

}  // namespace sdf
