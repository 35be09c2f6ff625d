#include "platform/replacing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/replacing_file_names.h"
#include "platform/windows/last_error.h"

// The rules of the POSIX half, with Windows' own means. A live writer's temporary file is held
// open without FILE_SHARE_DELETE, so nobody can delete it: the clean-up simply tries to delete
// every temporary name, and only what no live writer holds goes. The commit renames the still
// open file by its handle, so no other run's clean-up can take it between close and rename.
namespace sdf {
namespace {

namespace fs = std::filesystem;

fs::path DirectoryOf(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

void RemoveStaleTemporaries(const fs::path& directory) {
  std::error_code error;
  const auto items = ListDirectoryItems(directory, error);
  if (!items) return;
  for (const DirectoryItem& item : *items) {
    if (item.isDirectory || !IsReplacingFileTemporaryName(item.name)) continue;
    // Fails with a sharing violation for a file a live writer holds.
    ::DeleteFileW((directory / PathFromUtf8(item.name)).c_str());
  }
}

// Once per directory and run, as on POSIX; directories compared case-blind, as Windows does.
void RemoveStaleTemporariesOnce(const fs::path& directory) {
  static std::mutex mutex;
  static std::set<std::string> done;
  std::error_code error;
  const fs::path absolute = fs::absolute(directory, error);
  const std::string key = ToUpperAscii(Utf8FromPath(error ? directory : absolute));
  {
    std::lock_guard lock(mutex);
    if (!done.insert(key).second) return;
  }
  RemoveStaleTemporaries(directory);
}

// Where the new file goes. A target that is no regular file, or that may not be written (the
// read-only attribute, or a file another program holds without sharing it for writing), is
// refused, so that the rename never replaces a file the user could not change. A symbolic link
// stays a link: the file it points to is replaced.
bool CheckTarget(const fs::path& target, fs::path& resolved, bool& exists, std::error_code& error) {
  exists = false;
  resolved = target;
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = windows::LastError();
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    std::optional<fs::path> linked = ReplacementTarget(target, error);
    if (!linked) return false;
    resolved = std::move(*linked);
    attributes = ::GetFileAttributesW(resolved.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  if (windows::IsReadOnlyFile(resolved)) {
    error = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  if (!EnsureWritableFile(resolved, error)) return false;
  exists = true;
  return true;
}

// The temporary file, open for writing and for its own rename, shared for reading only.
HANDLE CreateTemporary(const fs::path& path, std::error_code& error) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows::LastError();
    return nullptr;
  }
  return handle;
}

// Renames the open file `handle` over `target`.
bool RenameOpenFile(HANDLE handle, const fs::path& target, std::error_code& error) {
  const std::wstring& name = target.native();
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  if (!::SetFileInformationByHandle(handle, FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
    error = windows::LastError();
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
  if (!CheckTarget(target, resolved, exists, error)) return std::nullopt;
  RemoveStaleTemporariesOnce(DirectoryOf(resolved));
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = resolved.parent_path() /
                         PathFromUtf8(NewReplacingFileTemporaryName(::GetCurrentProcessId()));
    HANDLE handle = CreateTemporary(temporary, error);
    if (!handle) {
      if (error == std::errc::file_exists) continue;
      return std::nullopt;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      ::DeleteFileW(temporary.c_str());
      error = std::make_error_code(std::errc::too_many_files_open);
      return std::nullopt;
    }
    File file(fd);
    // The hidden and system flags of the file replaced stay; the read-only one was refused.
    if (exists && !CopyPermissions(resolved, temporary, error)) {
      file.Close(error);
      ::DeleteFileW(temporary.c_str());
      return std::nullopt;
    }
    error.clear();
    return ReplacingFile(std::move(resolved), std::move(temporary), std::move(file), options);
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

void ReplacingFile::Discard() {
  if (!active_) return;
  active_ = false;
  std::error_code ignored;
  file_.Close(ignored);
  ::DeleteFileW(temporary_.c_str());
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
  // Checked again at the commit: the user may have made the target read-only meanwhile.
  if (windows::IsReadOnlyFile(target_)) {
    error = std::make_error_code(std::errc::permission_denied);
    Discard();
    return false;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file_.NativeHandle()));
  if (!RenameOpenFile(handle, target_, error)) {
    Discard();
    return false;
  }
  active_ = false;
  if (!file_.Close(error)) return false;
  error.clear();
  return true;
}

}  // namespace sdf
