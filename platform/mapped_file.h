// A read-only view of a whole file through a memory mapping. An empty file gives an empty
// view (the system cannot map zero bytes). The view stays valid while the object lives; the
// file must not be truncated meanwhile, so this is for inputs the caller owns, such as an
// archive being read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace sdf {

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
