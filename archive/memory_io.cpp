/*
 * Backs the archive interfaces with byte vectors and a span. Inputs are looked up by their exact
 * source path and handed out as independent snapshots, while the output grows by appending and can
 * be patched only within what it already holds. Patching and image reads check the whole range
 * before they copy, so a refused call changes no bytes.
 */
#include "archive/memory_io.h"

#include <algorithm>

#include "archive/hex_offset.h"

namespace sdf {
namespace {

class MemoryInputFile : public InputFile {
 public:
  explicit MemoryInputFile(const std::vector<std::byte>& content) : content_(content) {}

  std::optional<std::vector<std::byte>> ReadToEnd(std::uint64_t limit,
                                                  std::error_code& error) override {
    // A file of exactly `limit` bytes is still accepted.
    if (content_.size() > limit) {
      error = std::make_error_code(std::errc::file_too_large);
      return std::nullopt;
    }
    // Returns a copy and keeps no read position, so a second call gives the full content again.
    return content_;
  }
  std::optional<std::uint64_t> Size(std::error_code&) override { return content_.size(); }
  std::optional<FileStatus> Status(std::error_code& error) const override {
    error = std::make_error_code(std::errc::not_supported);  // bytes in memory, not a file
    return std::nullopt;
  }

 private:
  // A copy taken at opening, as an opened file keeps what it had when its name is replaced.
  std::vector<std::byte> content_;
};

}  // namespace

void MemoryInputs::Set(const std::string& sourcePath, std::vector<std::byte> content) {
  files_[sourcePath] = std::move(content);
}

void MemoryInputs::Remove(const std::string& sourcePath) {
  files_.erase(sourcePath);
}

std::unique_ptr<InputFile> MemoryInputs::Open(const std::string& sourcePath,
                                              std::error_code& error) const {
  auto found = files_.find(sourcePath);
  if (found == files_.end()) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  // `error` is left as it was on success; the returned pointer tells the outcome.
  return std::make_unique<MemoryInputFile>(found->second);
}

bool MemoryOutput::Write(std::span<const std::byte> data, std::error_code&) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return true;
}

bool MemoryOutput::WriteAt(std::uint64_t position, std::span<const std::byte> data,
                           std::error_code& error) {
  // Position is tested first so the subtraction cannot wrap, and no sum is formed that could
  // overflow. With 10 bytes held, writing 3 at position 8 fails because only 2 remain.
  if (position > bytes_.size() || data.size() > bytes_.size() - position) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

bool MemoryArchiveImage::ReadAt(std::uint64_t offset, std::span<std::byte> out,
                                std::string& reason) const {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    // Names the end of the requested range, not the point where the bytes run out.
    reason = "the archive ends before " + HexOffset(offset + out.size());
    return false;
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

}  // namespace sdf
