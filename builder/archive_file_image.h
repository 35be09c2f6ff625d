// An archive file as an ArchiveImage, the one way readers of archives get at a file: read with
// positional reads through one handle that every thread shares (no lock, no file position),
// never mapped and never loaded whole, so a file that shrinks meanwhile gives failed reads,
// not a signal. Its size is the one it had when opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "archive/archive_io.h"
#include "archive/archive_reader.h"
#include "platform/file.h"
#include "platform/problem.h"

namespace sdf {

class ArchiveFileImage : public ArchiveImage {
 public:
  static std::unique_ptr<ArchiveFileImage> Open(const std::filesystem::path& path,
                                                std::error_code& error);

  std::uint64_t Size() const override { return size_; }
  using ArchiveImage::ReadAt;
  bool ReadAt(std::uint64_t offset, std::span<std::byte> out, std::string& reason) const override;
  // The open file, for copying runs of it by the kernel.
  const File& file() const { return file_; }

 private:
  ArchiveFileImage(File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  File file_;
  const std::uint64_t size_;
};

// The archive file opened and checked, or why not: `problem` names the path and says what is
// wrong ("cannot open (...)" or what the reader found).
struct OpenedArchive {
  std::optional<ArchiveReader> reader;
  std::optional<Problem> problem;  // set exactly when `reader` is not
};
OpenedArchive OpenArchiveFile(const std::filesystem::path& path);

}  // namespace sdf
