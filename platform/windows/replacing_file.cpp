#include "platform/replacing_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/replacing_file_names.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"
#include "platform/work_files_record.h"

// The rules of the POSIX half, with Windows' own means. A live writer's temporary file is held
// open without FILE_SHARE_DELETE, so nobody can delete it. The commit renames the still open
// file by its handle.
namespace sdf {
namespace {

namespace fs = std::filesystem;

fs::path DirectoryOf(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// Where the new file goes. A target that is no regular file, or that may not be written (the
// read-only attribute, or a file another program holds without sharing it for writing), is
// refused, so that the rename never replaces a file the user could not change. A symbolic link
// stays a link: the file it points to is replaced.
bool CheckTarget(const fs::path& target, fs::path& resolved, bool& exists, std::error_code& error) {
  exists = false;
  resolved = target;
  DWORD attributes = ::GetFileAttributesW(windows::SystemPath(target).c_str());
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
    attributes = ::GetFileAttributesW(windows::SystemPath(resolved).c_str());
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

// The temporary file is no longer this run's: renamed into place, or about to go.
void Forget(const fs::path& temporary) {
  ForgetRecordedFile(temporary);
}

// Has the open file deleted as it is closed.
void DeleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the open file `handle` over `target`.
bool RenameOpenFile(HANDLE handle, const fs::path& target, std::error_code& error) {
  const std::wstring name = windows::SystemPath(target);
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
  // Open for writing and for its own rename, shared for reading only.
  std::string name;
  const std::optional<void*> made = CreateRecordedFile(
      DirectoryOf(resolved), [] { return NewReplacingFileTemporaryName(::GetCurrentProcessId()); },
      GENERIC_WRITE | DELETE, FILE_SHARE_READ, name, error);
  if (!made) return std::nullopt;
  HANDLE handle = *made;
  fs::path temporary = DirectoryOf(resolved) / PathFromUtf8(name);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    DeleteOnClose(handle);
    ::CloseHandle(handle);
    Forget(temporary);
    error = std::make_error_code(std::errc::too_many_files_open);
    return std::nullopt;
  }
  File file(fd);
  // The hidden and system flags of the file replaced stay; the read-only one was refused.
  if (exists && !CopyPermissions(resolved, temporary, error)) {
    DeleteOnClose(handle);
    std::error_code ignored;
    file.Close(ignored);
    Forget(temporary);
    return std::nullopt;
  }
  error.clear();
  return ReplacingFile(std::move(resolved), std::move(temporary), std::move(file), options);
}

void ReplacingFile::Discard() {
  if (!active_) return;
  active_ = false;
  // Gone once closed; forgotten after, so that its work directory, empty then, can go too.
  DeleteOnClose(reinterpret_cast<HANDLE>(::_get_osfhandle(file_.NativeHandle())));
  std::error_code ignored;
  file_.Close(ignored);
  Forget(temporary_);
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
  Forget(temporary_);
  if (!file_.Close(error)) return false;
  error.clear();
  return true;
}

}  // namespace sdf
