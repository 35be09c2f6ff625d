#include "platform/file_system.h"

#include <windows.h>

#include <chrono>
#include <string>

#include "platform/same_file.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"

namespace sdf {

using windows::LastError;

namespace {

namespace fs = std::filesystem;

// A path that the standard library can pass to the system as it is. The library's answers are
// kept for those, as they always were; a longer path is answered with Win32 calls on its
// extended-length form, which the library does not make.
bool IsShort(const fs::path& path) {
  return windows::SystemPath(path) == path.native();
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// What `path` leads to (through links), opened for its attributes only.
HANDLE OpenThroughLinks(const fs::path& path) {
  return ::CreateFileW(windows::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<BY_HANDLE_FILE_INFORMATION> InformationThroughLinks(const fs::path& path,
                                                                  std::error_code& error) {
  HANDLE handle = OpenThroughLinks(path);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info);
  if (!known) error = LastError();
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  error.clear();
  return info;
}

}  // namespace

std::optional<fs::path> ResolvedPath(const fs::path& path, std::error_code& error) {
  if (IsShort(path)) {
    fs::path resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
  }
  // The full path, "." and ".." resolved, is the answer unless a component is a link. Links
  // are asked of the system; wine cannot answer that past MAX_PATH, Windows can.
  const fs::path full = windows::WithoutExtendedPrefix(windows::SystemPath(path));
  if (!InformationThroughLinks(full, error)) return std::nullopt;
  bool linked = false;
  fs::path prefix;
  for (const fs::path& component : full) {
    prefix /= component;
    if (prefix == full.root_path() || prefix == full.root_name()) continue;
    const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(prefix).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = LastError();
      return std::nullopt;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) linked = true;
  }
  if (!linked) {
    error.clear();
    return full;
  }
  HANDLE handle = OpenThroughLinks(path);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  std::wstring final(32768, L'\0');  // the longest path there is
  const DWORD length = ::GetFinalPathNameByHandleW(
      handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= final.size()) {
    error = length == 0 ? LastError() : std::make_error_code(std::errc::filename_too_long);
    ::CloseHandle(handle);
    return std::nullopt;
  }
  final.resize(length);
  ::CloseHandle(handle);
  error.clear();
  return windows::WithoutExtendedPrefix(std::move(final));
}

bool IsSameFile(const fs::path& a, const fs::path& b, std::error_code& error) {
  if (IsShort(a) && IsShort(b)) {
    error.clear();
    return fs::equivalent(a, b, error);
  }
  const auto first = InformationThroughLinks(a, error);
  if (!first) return false;
  const auto second = InformationThroughLinks(b, error);
  if (!second) return false;
  return first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

bool IsSameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return IsSameFile(a, b, error) && !error;
}

bool IsDirectory(const fs::path& path, std::error_code& error) {
  if (IsShort(path)) return fs::is_directory(path, error);
  const auto info = InformationThroughLinks(path, error);
  if (!info) {
    if (IsMissing(static_cast<DWORD>(error.value()))) error.clear();  // as the library says it
    return false;
  }
  return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const fs::path& path, std::error_code& error) {
  if (IsShort(path)) return fs::exists(path, error);
  if (InformationThroughLinks(path, error)) return true;
  if (IsMissing(static_cast<DWORD>(error.value()))) error.clear();
  return false;
}

bool MakeDirectories(const fs::path& directory, std::error_code& error) {
  if (directory.empty()) {
    error.clear();
    return true;
  }
  if (IsShort(directory)) {
    fs::create_directories(directory, error);
    if (error) return false;
    return fs::is_directory(directory, error);
  }
  if (IsDirectory(directory, error)) return true;
  if (error) return false;
  // The parent first, by its full path, so that ".." in a relative path cannot loop.
  const std::optional<fs::path> absolute = AbsolutePath(directory, error);
  if (!absolute) return false;
  fs::path full = *absolute;
  if (!full.has_filename()) full = full.parent_path();  // a trailing separator is no component
  const fs::path parent = full.parent_path();
  if (parent != full && !MakeDirectories(parent, error)) return false;
  if (!::CreateDirectoryW(windows::SystemPath(full).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    error = LastError();
    return false;
  }
  if (IsDirectory(full, error)) return true;
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return false;
}

bool windows::IsReadOnlyFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<std::vector<DirectoryItem>> ListDirectoryItems(const std::filesystem::path& directory,
                                                             std::error_code& error) {
  std::wstring pattern = directory.empty() ? std::wstring(L".") : directory.native();
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(windows::SystemPath(pattern).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const DWORD attributes =
        ::GetFileAttributesW(directory.empty() ? L"." : windows::SystemPath(directory).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = std::make_error_code(std::errc::not_a_directory);  // as POSIX says it
      return std::nullopt;
    }
    if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES) {
      error.clear();  // a drive's empty root: not even "." and ".." are listed
      return std::vector<DirectoryItem>();
    }
    error = {static_cast<int>(code), std::system_category()};
    return std::nullopt;
  }
  std::vector<DirectoryItem> items;
  error.clear();
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    DirectoryItem item;
    item.name = windows::Utf8FromWide(name);
    // A link to a directory is a directory here as on POSIX.
    item.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // With FindExInfoBasic the reparse tag is in dwReserved0: a name surrogate (a symbolic
    // link, a junction) names another place; other reparse points (cloud files, dedup) are
    // the files themselves.
    item.isSymbolicLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          IsReparseTagNameSurrogate(found.dwReserved0);
    item.isRegularFile = !item.isDirectory;
    if (!item.isDirectory) {
      item.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
    items.push_back(std::move(item));
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  ::FindClose(search);
  return items;
}

std::optional<fs::file_time_type> LastWriteTime(const fs::path& path, std::error_code& error) {
  if (IsShort(path)) {
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
  }
  HANDLE handle = OpenThroughLinks(path);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  FILETIME written{};
  const bool known = ::GetFileTime(handle, nullptr, nullptr, &written);
  if (!known) error = LastError();
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  // 100 ns since 1601, as the system clock's time since 1970.
  constexpr std::int64_t kEpochDifference = 116444736000000000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                written.dwLowDateTime) -
      kEpochDifference;
  const std::chrono::sys_time<std::chrono::nanoseconds> time{std::chrono::nanoseconds(ticks * 100)};
  error.clear();
  return std::chrono::time_point_cast<fs::file_time_type::duration>(
      std::chrono::file_clock::from_sys(time));
}

bool EnsureWritableFile(const std::filesystem::path& path, std::error_code& error) {
  // Refused by name, not left to the open: an administrator's open of a read-only file may
  // succeed, and the user's "read-only" must hold all the same.
  if (windows::IsReadOnlyFile(path)) {
    error = {ERROR_ACCESS_DENIED, std::system_category()};
    return false;
  }
  // A directory or a file another program holds without sharing fails here.
  HANDLE handle = ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  const bool onDisk = ::GetFileType(handle) == FILE_TYPE_DISK;
  ::CloseHandle(handle);
  if (!onDisk) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  error.clear();
  return true;
}

std::optional<std::filesystem::path> ReplacementTarget(const std::filesystem::path& path,
                                                       std::error_code& error) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    // A new file: there is nothing to follow.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      error.clear();
      return path;
    }
    error = {static_cast<int>(code), std::system_category()};
    return std::nullopt;
  }
  error.clear();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  return ResolvedPath(path, error);
}

// The read-only attribute is all of the permission bits Windows has, and a target we replace
// is writable; its other attributes are the hidden and system flags, which the user keeps.
bool CopyPermissions(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error) {
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(from).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return false;
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  const DWORD kept = attributes & kKept;
  if (!::SetFileAttributesW(windows::SystemPath(to).c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL)) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace sdf
