// An open file of the operating system, closed when the object goes. Every operation reports
// failure by its result and leaves the reason in the std::error_code the caller passes, so a
// message can name the file and the system's own words for what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace sdf {

// The size of the regular file at `path`, from one status query, without opening it.
// Directories and other non-regular files are refused as File::OpenForReading refuses them.
std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path,
                                             std::error_code& error);

class File {
 public:
  // Opens an existing file for reading only. Directories and other non-regular files are
  // refused (std::errc::is_a_directory, std::errc::invalid_argument).
  static std::optional<File> OpenForReading(const std::filesystem::path& path,
                                            std::error_code& error);
  // Creates a new file for writing; fails when the name already exists. Permissions follow
  // the process's umask as for any new file.
  static std::optional<File> CreateNew(const std::filesystem::path& path, std::error_code& error);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads until `buffer` is full or the file ends; returns the count read, or nullopt on error.
  std::optional<std::size_t> Read(std::span<std::byte> buffer, std::error_code& error);
  // Reads at `offset` without using or moving the file position (so several readers may share
  // one file), until `buffer` is full or the file ends; returns the count read.
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer,
                                    std::error_code& error) const;
  // Reads from the current position to the end of the file, however long it has become.
  // Stops with std::errc::file_too_large once more than `limit` bytes have been read.
  std::optional<std::vector<std::byte>> ReadToEnd(std::uint64_t limit, std::error_code& error);
  // Writes all of `data` (retrying short writes); false on error.
  bool Write(std::span<const std::byte> data, std::error_code& error);
  bool Seek(std::uint64_t position, std::error_code& error);
  std::optional<std::uint64_t> Position(std::error_code& error) const;
  std::optional<std::uint64_t> Size(std::error_code& error) const;
  // Flushes the file's data to the device.
  bool Sync(std::error_code& error);
  // Hands the bytes in [offset, offset + size) to the device without waiting for them, so that
  // a Sync later has less left to wait for. Only a hint, and nothing on Windows: the Sync
  // reports any write error.
  void StartWriteOut(std::uint64_t offset, std::uint64_t size);
  // Closes the file; false when the system reports a deferred write error.
  bool Close(std::error_code& error);

  int NativeHandle() const { return fd_; }

 private:
  friend class DirHandle;      // opens files relative to a directory
  friend class ReplacingFile;  // on Windows, opens its temporary file itself
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace sdf
