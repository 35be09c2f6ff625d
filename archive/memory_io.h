// In-memory versions of the writer's inputs and output: a map of file contents, a growing
// byte vector, and an archive image over bytes the caller holds. For tests and for tools that
// build archives without a disk.
#pragma once

#include <map>

#include "archive/archive_io.h"

namespace sdf {

class MemoryInputs : public InputOpener {
 public:
  // Adds or replaces the file at `sourcePath`.
  void Set(const std::string& sourcePath, std::vector<std::byte> content);
  void Remove(const std::string& sourcePath);
  const std::map<std::string, std::vector<std::byte>>& files() const { return files_; }

  // A missing file fails with std::errc::no_such_file_or_directory.
  std::unique_ptr<InputFile> Open(const std::string& sourcePath,
                                  std::error_code& error) const override;

 private:
  std::map<std::string, std::vector<std::byte>> files_;
};

class MemoryOutput : public ArchiveOutput {
 public:
  explicit MemoryOutput(std::string name = "memory") : name_(std::move(name)) {}

  std::string Name() const override { return name_; }
  bool Write(std::span<const std::byte> data, std::error_code& error) override;
  // Fails with std::errc::invalid_argument past the end of what was written.
  bool WriteAt(std::uint64_t position, std::span<const std::byte> data,
               std::error_code& error) override;

  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::string name_;
  std::vector<std::byte> bytes_;
};

class MemoryArchiveImage : public ArchiveImage {
 public:
  // The bytes must outlive the image.
  explicit MemoryArchiveImage(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  using ArchiveImage::ReadAt;
  bool ReadAt(std::uint64_t offset, std::span<std::byte> out, std::string& reason) const override;

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace sdf
