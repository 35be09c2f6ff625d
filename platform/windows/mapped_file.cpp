#include "platform/mapped_file.h"

#include <io.h>
#include <windows.h>

#include <cstring>
#include <limits>
#include <utility>

#include "platform/file.h"
#include "platform/windows/last_error.h"

namespace sdf {

// A plain copy: Windows refuses to cut short a file that has a mapped view (the truncation
// fails with ERROR_USER_MAPPED_FILE), so no page of a view can vanish under the reader.
bool CopyMappedBytes(std::span<std::byte> destination, const std::byte* source) {
  if (!destination.empty()) std::memcpy(destination.data(), source, destination.size());
  return true;
}

std::optional<MappedFile> MappedFile::Open(const std::filesystem::path& path,
                                           std::error_code& error) {
  auto file = File::OpenForReading(path, error);
  if (!file) return std::nullopt;
  auto size = file->Size(error);
  if (!size) return std::nullopt;
  if (*size == 0) return MappedFile(nullptr, 0);
  if (*size > std::numeric_limits<std::size_t>::max()) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file->NativeHandle()));
  HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    error = windows::LastError();
    return std::nullopt;
  }
  // The view keeps the mapping and the file alive; neither handle is needed any more.
  void* data = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(*size));
  if (data == nullptr) error = windows::LastError();
  ::CloseHandle(mapping);
  if (data == nullptr) return std::nullopt;
  error.clear();
  return MappedFile(static_cast<const std::byte*>(data), static_cast<std::size_t>(*size));
}

void MappedFile::Unmap() {
  if (data_) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace sdf
