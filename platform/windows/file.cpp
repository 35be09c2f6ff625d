#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <utility>

#include "platform/file_status.h"
#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"

// The object keeps a C runtime descriptor over the Win32 handle, so the header and the POSIX
// half share one shape; every operation goes to the handle itself.
// The native read, which winternl.h does not declare.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                     PVOID apcContext, PIO_STATUS_BLOCK io, PVOID buffer,
                                     ULONG length, PLARGE_INTEGER offset, PULONG key);

namespace sdf {
namespace {

using windows::LastError;

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Other programs may read, write, rename or delete a file while we read it, as on POSIX; a
// file we are writing is ours until it is closed, but may be renamed over (replace-on-commit).
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Refuses what is not a regular file on disk as the POSIX half does: directories with
// is_a_directory, devices, pipes and consoles with invalid_argument.
bool CheckRegular(HANDLE handle, std::error_code& error) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  // The attributes alone: GetFileInformationByHandle also asks for the volume's serial number,
  // which costs wine a round trip to its mount manager (about a millisecond) on every open.
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    error = LastError();
    return false;
  }
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  return true;
}

std::optional<int> Adopt(HANDLE handle, int flags, std::error_code& error) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    error = std::make_error_code(std::errc::too_many_files_open);
    return std::nullopt;
  }
  return fd;
}

// One Win32 transfer moves at most a DWORD's worth; stay well below it.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011);

}  // namespace

std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path,
                                             std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(windows::SystemPath(path).c_str(), GetFileExInfoStandard, &info)) {
    error = LastError();
    return std::nullopt;
  }
  // The query tells of a link itself; the size is the one of where it leads, as reading finds.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    auto status = RegularFileStatus(path, error);
    if (!status) return std::nullopt;
    return status->size;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  error.clear();
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::optional<File> File::OpenForReading(const std::filesystem::path& path,
                                         std::error_code& error) {
  // Backup semantics let a directory open, so that it is refused as a directory.
  HANDLE handle =
      ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  if (!CheckRegular(handle, error)) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  auto fd = Adopt(handle, _O_RDONLY, error);
  if (!fd) return std::nullopt;
  error.clear();
  return File(*fd);
}

std::optional<File> File::CreateNew(const std::filesystem::path& path, std::error_code& error) {
  HANDLE handle = ::CreateFileW(windows::SystemPath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastError();  // compares equal to std::errc::file_exists when it is that
    return std::nullopt;
  }
  auto fd = Adopt(handle, _O_WRONLY, error);
  if (!fd) return std::nullopt;
  error.clear();
  return File(*fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::_close(fd_);
}

std::optional<std::size_t> File::Read(std::span<std::byte> buffer, std::error_code& error) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    if (!::ReadFile(HandleOf(fd_), buffer.data() + done, want, &got, nullptr)) {
      error = LastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += got;
  }
  error.clear();
  return done;
}

// Each call reads where it says, so several threads may read one file at once. On a
// synchronous handle Windows still moves the file position past the bytes read; the readers of
// a file by offset never use the position. The read goes to NtReadFile with the offset and
// nothing to signal: ReadFile with an OVERLAPPED names the OVERLAPPED as its completion, which
// costs wine a round trip to its server on every read (to post a completion that no port
// waits for).
std::optional<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::byte> buffer,
                                        std::error_code& error) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset + done);
    IO_STATUS_BLOCK io{};
    const auto want = static_cast<ULONG>(std::min(buffer.size() - done, kMaxTransfer));
    const NTSTATUS status = ::NtReadFile(HandleOf(fd_), nullptr, nullptr, nullptr, &io,
                                         buffer.data() + done, want, &at, nullptr);
    if (status == kStatusEndOfFile) break;
    if (status < 0) {
      error = {static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category()};
      return std::nullopt;
    }
    if (io.Information == 0) break;
    done += io.Information;
  }
  error.clear();
  return done;
}

bool File::Write(std::span<const std::byte> data, std::error_code& error) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
    if (!::WriteFile(HandleOf(fd_), data.data() + done, want, &put, nullptr)) {
      error = LastError();
      return false;
    }
    done += put;
  }
  error.clear();
  return true;
}

bool File::Seek(std::uint64_t position, std::error_code& error) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!::SetFilePointerEx(HandleOf(fd_), to, nullptr, FILE_BEGIN)) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

std::optional<std::uint64_t> File::Position(std::error_code& error) const {
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(HandleOf(fd_), zero, &position, FILE_CURRENT)) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return static_cast<std::uint64_t>(position.QuadPart);
}

std::optional<std::uint64_t> File::Size(std::error_code& error) const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(fd_), &size)) {
    error = LastError();
    return std::nullopt;
  }
  error.clear();
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::Sync(std::error_code& error) {
  if (!::FlushFileBuffers(HandleOf(fd_))) {
    error = LastError();
    return false;
  }
  error.clear();
  return true;
}

// Windows writes the cache out on its own schedule; FlushFileBuffers at the end waits for it.
void File::StartWriteOut(std::uint64_t, std::uint64_t) {}

bool File::Close(std::error_code& error) {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::_close(fd) != 0) {
    error = std::make_error_code(std::errc::io_error);
    return false;
  }
  error.clear();
  return true;
}

}  // namespace sdf
