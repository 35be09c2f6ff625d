// A read-only view of a whole file through a memory mapping. An empty file gives an empty
// view (the system cannot map zero bytes). The view stays valid while the object lives. When
// another process cuts the file short meanwhile, touching a page past its new end raises a
// signal: read the view through CopyMappedBytes, which turns that into a failed copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace sdf {

// Copies destination.size() bytes from `source` as memcpy does, but when a page of `source`
// cannot be read (a mapped file cut short after it was mapped) returns false instead of the
// process being killed; `destination` then holds an unspecified part of the bytes. Works on
// any memory and on any thread.
bool CopyMappedBytes(std::span<std::byte> destination, const std::byte* source);

class MappedFile {
 public:
  static std::optional<MappedFile> Open(const std::filesystem::path& path, std::error_code& error);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  void Unmap();

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace sdf
