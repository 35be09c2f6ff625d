#include "platform/file_system.h"

#include <windows.h>

#include <string>

#include "platform/windows/last_error.h"
#include "platform/windows/wide_text.h"

namespace sdf {

using windows::LastError;

bool windows::IsReadOnlyFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<std::vector<DirectoryItem>> ListDirectoryItems(const std::filesystem::path& directory,
                                                             std::error_code& error) {
  std::wstring pattern = directory.empty() ? std::wstring(L".") : directory.native();
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(directory.empty() ? L"." : directory.c_str());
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

bool EnsureWritableFile(const std::filesystem::path& path, std::error_code& error) {
  // Refused by name, not left to the open: an administrator's open of a read-only file may
  // succeed, and the user's "read-only" must hold all the same.
  if (windows::IsReadOnlyFile(path)) {
    error = {ERROR_ACCESS_DENIED, std::system_category()};
    return false;
  }
  // A directory or a file another program holds without sharing fails here.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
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
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(path, error);
  // A new file: there is nothing to follow.
  if (status.type() == fs::file_type::not_found ||
      error == std::errc::no_such_file_or_directory) {
    error.clear();
    return path;
  }
  if (error) return std::nullopt;
  if (!fs::is_symlink(status)) return path;
  fs::path target = fs::canonical(path, error);
  if (error) return std::nullopt;
  return target;
}

// The read-only attribute is all of the permission bits Windows has, and a target we replace
// is writable; its other attributes are the hidden and system flags, which the user keeps.
bool CopyPermissions(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error) {
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return false;
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  const DWORD kept = attributes & kKept;
  if (!::SetFileAttributesW(to.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL)) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace sdf
