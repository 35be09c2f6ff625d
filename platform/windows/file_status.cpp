#include "platform/file_status.h"

#include <io.h>
#include <windows.h>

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

std::optional<FileStatus> StatusOfHandle(HANDLE handle, std::error_code& error) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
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

}  // namespace

std::optional<FileStatus> RegularFileStatus(const std::filesystem::path& path,
                                            std::error_code& error) {
  // Attributes only: the query works on files that others hold open without sharing.
  HANDLE handle = ::CreateFileW(windows::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  auto status = StatusOfHandle(handle, error);
  ::CloseHandle(handle);
  return status;
}

FileStatusesBelow::FileStatusesBelow(const std::filesystem::path& directory)
    : directory_(directory) {}

FileStatusesBelow::~FileStatusesBelow() = default;

std::optional<FileStatus> FileStatusesBelow::Of(std::string_view relative,
                                                std::error_code& error) const {
  return RegularFileStatus(directory_ / PathFromUtf8(relative), error);
}

std::optional<FileStatus> StatusOf(const File& file, std::error_code& error) {
  return StatusOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(file.NativeHandle())), error);
}

}  // namespace sdf
