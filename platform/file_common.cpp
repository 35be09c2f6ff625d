// The parts of File and MappedFile that are the same on every system, built on their
// system-specific calls.
#include <utility>

#include "platform/file.h"
#include "platform/mapped_file.h"

namespace sdf {

std::optional<std::vector<std::byte>> File::ReadToEnd(std::uint64_t limit, std::error_code& error) {
  std::vector<std::byte> data;
  auto size = Size(error);
  if (!size) return std::nullopt;
  auto position = Position(error);
  if (!position) return std::nullopt;
  std::uint64_t expected = *size > *position ? *size - *position : 0;
  if (expected > limit) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  // One read of the size the file has now, then a probe for growth since the size was taken.
  data.resize(static_cast<std::size_t>(expected) + 1);
  std::size_t filled = 0;
  for (;;) {
    auto got = Read(std::span(data).subspan(filled), error);
    if (!got) return std::nullopt;
    filled += *got;
    if (filled < data.size()) break;
    if (filled > limit) {
      error = std::make_error_code(std::errc::file_too_large);
      return std::nullopt;
    }
    data.resize(data.size() * 2);
  }
  data.resize(filled);
  error.clear();
  return data;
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

}  // namespace sdf
