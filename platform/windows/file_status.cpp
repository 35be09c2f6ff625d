#include "platform/file_status.h"

#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/path_text.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"

namespace sdf {
namespace {

using windows::LastError;

// FILETIME-style counts (100 ns since 1601) as ns since 1970.
std::int64_t Nanoseconds(LARGE_INTEGER time) {
  constexpr std::int64_t kEpochDifference = 116444736000000000;  // 1601 to 1970 in 100 ns
  return (time.QuadPart - kEpochDifference) * 100;
}

bool CheckOnDisk(HANDLE handle, std::error_code& error) {
  if (::GetFileType(handle) == FILE_TYPE_DISK) return true;
  error = std::make_error_code(std::errc::invalid_argument);
  return false;
}

std::optional<FileStatus> StatusOfHandle(HANDLE handle, std::error_code& error) {
  if (!CheckOnDisk(handle, error)) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    error = LastError();
    return std::nullopt;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  FileStatus status;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.modifiedNs = Nanoseconds(basic.LastWriteTime);
  status.changedNs = Nanoseconds(basic.ChangeTime);
  status.device = info.dwVolumeSerialNumber;
  status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  error.clear();
  return status;
}

// The volume serial numbers of the directories whose files were asked about, by the
// directory's absolute path. A file that is no reparse point lies on its directory's volume
// (only a link or a mount point leads to another), so the serial is asked of the system once
// per directory: GetFileInformationByHandle asks for it on every call, and wine answers that
// through its mount manager at about a millisecond a time, more than packing a small file takes.
class VolumeSerials {
 public:
  std::optional<DWORD> Find(const std::wstring& directory) {
    std::lock_guard lock(mutex_);
    const auto found = serials_.find(directory);
    if (found == serials_.end()) return std::nullopt;
    return found->second;
  }
  void Remember(const std::wstring& directory, DWORD serial) {
    std::lock_guard lock(mutex_);
    serials_.emplace(directory, serial);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::wstring, DWORD> serials_;
};

VolumeSerials& KnownVolumeSerials() {
  static VolumeSerials serials;
  return serials;
}

// Attributes only: the query works on files that others hold open without sharing.
HANDLE OpenForAttributes(const std::filesystem::path& path, DWORD flags) {
  return ::CreateFileW(windows::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// How a handle reached its file from the name in its directory.
enum class Reached {
  kDirectly,         // opened without following a link, and found to be none
  kMaybeThroughLink  // opened by a name that may be a link
};

// The status of the file `handle` is open on, with the serial of the volume of `directory`,
// the absolute path of the directory that holds its name: the same numbers as StatusOfHandle
// gives for a file reached directly.
std::optional<FileStatus> StatusOfPlainFile(HANDLE handle, const FILE_BASIC_INFO& basic,
                                            const std::wstring& directory, Reached reached,
                                            std::error_code& error) {
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    error = LastError();
    return std::nullopt;
  }
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  const NTSTATUS queried = ::NtQueryInformationFile(handle, &io, &internal, sizeof internal,
                                                    FileInternalInformation);
  if (queried < 0) {
    error = {static_cast<int>(::RtlNtStatusToDosError(queried)), std::system_category()};
    return std::nullopt;
  }
  std::optional<DWORD> serial = KnownVolumeSerials().Find(directory);
  if (!serial) {
    // The directory's own serial where the handle may have come through a link, which can
    // lead to another volume; the file's where it is known to be none, or where the directory
    // cannot be opened (a right to pass through it, not to read it), and then not remembered.
    HANDLE asked = handle;
    bool remember = true;
    if (reached == Reached::kMaybeThroughLink) {
      const HANDLE folder = OpenForAttributes(directory, 0);
      if (folder != INVALID_HANDLE_VALUE) {
        asked = folder;
      } else {
        remember = false;
      }
    }
    DWORD number = 0;
    const bool known =
        ::GetVolumeInformationByHandleW(asked, nullptr, 0, &number, nullptr, nullptr, nullptr, 0);
    if (!known) error = LastError();
    if (asked != handle) ::CloseHandle(asked);
    if (!known) return std::nullopt;
    if (remember) KnownVolumeSerials().Remember(directory, number);
    serial = number;
  }
  FileStatus status;
  status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  status.modifiedNs = Nanoseconds(basic.LastWriteTime);
  status.changedNs = Nanoseconds(basic.ChangeTime);
  status.device = *serial;
  status.inode = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  error.clear();
  return status;
}

}  // namespace

std::optional<FileStatus> RegularFileStatus(const std::filesystem::path& path,
                                            std::error_code& error) {
  // The name itself first: unless it is a link (or another reparse point), it is the file.
  const std::filesystem::path directory = path.parent_path();
  if (directory.is_absolute()) {
    HANDLE handle = OpenForAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
      error = LastError();
      return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    if (!CheckOnDisk(handle, error)) {
      ::CloseHandle(handle);
      return std::nullopt;
    }
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
      error = LastError();
      ::CloseHandle(handle);
      return std::nullopt;
    }
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::optional<FileStatus> status;
      if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = std::make_error_code(std::errc::is_a_directory);
      } else {
        status = StatusOfPlainFile(handle, basic, directory.native(), Reached::kDirectly, error);
      }
      ::CloseHandle(handle);
      return status;
    }
    ::CloseHandle(handle);
  }
  // A link, or a relative path (whose directory depends on the current one): where it leads,
  // asked in full.
  HANDLE handle = OpenForAttributes(path, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  auto status = StatusOfHandle(handle, error);
  ::CloseHandle(handle);
  return status;
}

// Made absolute once, as the system would make it on every call, so that the volume serials of
// its directories are asked once each.
FileStatusesBelow::FileStatusesBelow(const std::filesystem::path& directory)
    : directory_(directory) {
  std::error_code error;
  std::filesystem::path absolute =
      std::filesystem::absolute(directory.empty() ? std::filesystem::path(L".") : directory, error);
  if (!error) directory_ = std::move(absolute);
}

FileStatusesBelow::~FileStatusesBelow() = default;

std::optional<FileStatus> FileStatusesBelow::Of(std::string_view relative,
                                                std::error_code& error) const {
  return RegularFileStatus(directory_ / PathFromUtf8(relative), error);
}

std::optional<std::uint64_t> FileStatusesBelow::SizeOf(std::string_view relative,
                                                       std::error_code& error) const {
  return RegularFileSize(directory_ / PathFromUtf8(relative), error);
}

std::optional<FileStatus> FileStatusesBelow::OfOpened(std::string_view relative, const File& file,
                                                      std::error_code& error) const {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.NativeHandle()));
  const std::filesystem::path directory = (directory_ / PathFromUtf8(relative)).parent_path();
  if (!directory.is_absolute()) return StatusOfHandle(handle, error);
  // The file was refused on opening unless it is a regular file on a disk.
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    error = LastError();
    return std::nullopt;
  }
  if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  return StatusOfPlainFile(handle, basic, directory.native(), Reached::kMaybeThroughLink, error);
}

std::optional<FileStatus> StatusOf(const File& file, std::error_code& error) {
  return StatusOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(file.NativeHandle())), error);
}

}  // namespace sdf
