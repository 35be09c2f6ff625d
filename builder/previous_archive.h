// The archive file a build is about to replace, opened for reading so that its blocks can be
// reused. Read piece by piece through one handle (never mapped, never loaded whole), so a file
// that shrinks meanwhile gives failed reads, not a signal. Close it before the new archive is
// renamed over it: some systems refuse to replace a file that is open.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/archive_io.h"
#include "platform/file.h"

namespace sdf {

class PreviousArchiveFile : public ArchiveImage {
 public:
  static std::unique_ptr<PreviousArchiveFile> Open(const std::filesystem::path& path,
                                                   std::error_code& error);

  std::uint64_t Size() const override { return size_; }
  // Positioned reads, so that threads reading at once do not wait for each other.
  bool ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;
  // The open file, for copies made by the system (platform/copy_range.h).
  const File& file() const { return file_; }

 private:
  PreviousArchiveFile(File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  File file_;
  const std::uint64_t size_;
};

}  // namespace sdf
