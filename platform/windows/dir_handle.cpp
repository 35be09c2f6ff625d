#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h names CreateFileA or CreateFileW "CreateFile"; ours is the member of DirHandle.
#undef CreateFile

#include <atomic>
#include <utility>

#include "platform/dir_handle.h"
#include "platform/path_text.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"
#include "platform/work_files_record.h"

// Windows has no calls relative to a directory handle. The same promise is kept another way:
// a held directory is opened without FILE_SHARE_DELETE, so nobody can rename, remove or
// replace it while it is held, and its path stays the path of the directory that was opened.
// Children are reached by that path plus one component, and a child that is a reparse point
// (a symbolic link or a junction) is refused, so no component on the way can lead elsewhere.
namespace sdf {
namespace {

using windows::LastError;

constexpr DWORD kHeldDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One component: no separator, drive colon or NUL that could name something else.
bool ValidName(std::string_view name, std::error_code& error) {
  if (IsRecordedFileName(name)) return true;  // a temporary file in this run's work directory
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return true;
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The attributes of what `path` names, INVALID_FILE_ATTRIBUTES (with `error` clear) when nothing
// is there, nullopt with the reason when it cannot be told.
std::optional<DWORD> AttributesOf(const std::filesystem::path& path, std::error_code& error) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && !IsMissing(::GetLastError())) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return attributes;
}

std::optional<int> Adopt(HANDLE handle, std::error_code& error) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    error = std::make_error_code(std::errc::too_many_files_open);
    return std::nullopt;
  }
  return fd;
}

// Opens a directory to hold it; `noLink` refuses a reparse point instead of following it.
HANDLE OpenDirectory(const std::filesystem::path& path, bool noLink, std::error_code& error) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle =
      ::CreateFileW(windows::SystemPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    kHeldDirectoryShare, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  // The attributes alone (GetFileInformationByHandle would ask for the volume's serial number
  // too, which costs wine a round trip to its mount manager).
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    error = LastError();
  } else if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  } else if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = std::make_error_code(std::errc::not_a_directory);
  } else {
    error.clear();
    return handle;
  }
  ::CloseHandle(handle);
  return nullptr;
}

}  // namespace

std::optional<DirHandle> DirHandle::Open(const std::filesystem::path& path,
                                         std::error_code& error) {
  std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, error);
  if (error) return std::nullopt;
  HANDLE handle = OpenDirectory(absolute, false, error);
  if (!handle) return std::nullopt;
  return DirHandle(handle, std::move(absolute));
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (handle_) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (handle_) ::CloseHandle(handle_);
}

std::optional<DirHandle::Kind> DirHandle::KindOf(std::string_view name,
                                                 std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  const std::optional<DWORD> found = AttributesOf(path_ / PathFromUtf8(name), error);
  if (!found) return std::nullopt;
  const DWORD attributes = *found;
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kMissing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kSymbolicLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::kOther;
  return Kind::kRegularFile;
}

std::optional<DirHandle> DirHandle::MakeOrOpenChild(std::string_view name, bool& created,
                                                    std::error_code& error) const {
  created = false;
  if (!ValidName(name, error)) return std::nullopt;
  std::filesystem::path child = path_ / PathFromUtf8(name);
  if (::CreateDirectoryW(windows::SystemPath(child).c_str(), nullptr)) {
    created = true;
  } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    error = LastError();
    return std::nullopt;
  }
  HANDLE handle = OpenDirectory(child, true, error);
  if (!handle) return std::nullopt;
  return DirHandle(handle, std::move(child));
}

// Windows has no sticky directories; its read-only attribute holds for administrators too.
std::optional<DirHandle::Keep> DirHandle::KeepRule(std::string_view name,
                                                   std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  const std::optional<DWORD> attributes = AttributesOf(path_ / PathFromUtf8(name), error);
  if (!attributes) return std::nullopt;
  if (*attributes == INVALID_FILE_ATTRIBUTES) return Keep::kReplaceable;
  return (*attributes & FILE_ATTRIBUTE_READONLY) ? Keep::kReadOnly : Keep::kReplaceable;
}

std::optional<File> DirHandle::CreateFile(std::string_view name, std::error_code& error) const {
  if (!ValidName(name, error)) return std::nullopt;
  // CREATE_NEW fails for any existing name, a link included, so nothing is followed. Shared for
  // deletion like File::CreateNew, so that the file can be renamed into place while open; with
  // the right to delete, so that RemoveOwnFile can take it away through this handle.
  HANDLE handle =
      ::CreateFileW(windows::SystemPath(path_ / PathFromUtf8(name)).c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  auto fd = Adopt(handle, error);
  if (!fd) return std::nullopt;
  error.clear();
  return File(*fd);
}

std::optional<File> DirHandle::CreateTemporaryFile(std::string& name,
                                                   std::error_code& error) const {
  static std::atomic<unsigned> counter{0};
  // Written down in this run's work directory, as on POSIX.
  const std::optional<void*> handle = CreateRecordedFile(
      path_,
      [] {
        return ".sdf-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) +
               ".tmp";
      },
      GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, name, error);
  if (!handle) return std::nullopt;
  auto fd = Adopt(static_cast<HANDLE>(*handle), error);
  if (!fd) {
    ::DeleteFileW(windows::SystemPath(path_ / PathFromUtf8(name)).c_str());
    ForgetRecordedFile(path_ / PathFromUtf8(name));
    return std::nullopt;
  }
  error.clear();
  return File(*fd);
}

bool DirHandle::Rename(std::string_view from, std::string_view to, std::error_code& error) const {
  if (!ValidName(from, error) || !ValidName(to, error)) return false;
  if (!::MoveFileExW(windows::SystemPath(path_ / PathFromUtf8(from)).c_str(),
                     windows::SystemPath(path_ / PathFromUtf8(to)).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    error = LastError();
    return false;
  }
  ForgetRecordedFile(path_ / PathFromUtf8(from));
  error.clear();
  return true;
}

bool DirHandle::RemoveFile(std::string_view name, std::error_code& error) const {
  if (!ValidName(name, error)) return false;
  if (!::DeleteFileW(windows::SystemPath(path_ / PathFromUtf8(name)).c_str())) {
    error = LastError();
    return false;
  }
  ForgetRecordedFile(path_ / PathFromUtf8(name));
  error.clear();
  return true;
}

// Deleted through the held handle itself, so that only that file can go, whatever its name
// leads to by now. The file was opened shared for deletion, so its disposition may be set.
bool DirHandle::RemoveOwnFile(std::string_view name, const File& file,
                              std::error_code& error) const {
  if (!ValidName(name, error)) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd_));
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (handle == INVALID_HANDLE_VALUE ||
      !::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

// No-op: Windows flushes a whole volume only for administrators (FlushFileBuffers of a volume
// handle), and there is no unprivileged call like syncfs. The files written are in the
// system's cache, which it writes out by itself; whoever needs one file on the device calls
// File::Sync for it.
bool DirHandle::SyncFileSystem(std::error_code& error) const {
  error.clear();
  return true;
}

// Nothing to raise: Win32 handles have no per-process limit like RLIMIT_NOFILE.
void DirHandle::AllowManyOpenHandles() {}

}  // namespace sdf
