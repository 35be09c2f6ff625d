#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/file.h"

namespace sdf {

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
  void* data = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE,
                      file->NativeHandle(), 0);
  if (data == MAP_FAILED) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  error.clear();
  return MappedFile(static_cast<const std::byte*>(data), static_cast<std::size_t>(*size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  Unmap();
}

void MappedFile::Unmap() {
  if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace sdf
