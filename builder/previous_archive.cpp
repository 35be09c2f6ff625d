/*
 * Opens an archive and gives positioned reads of it, bounded by the size measured at opening; a
 * short read counts as a failure.
 */
#include "builder/previous_archive.h"

namespace sdf {

std::unique_ptr<PreviousArchiveFile> PreviousArchiveFile::Open(const std::filesystem::path& path,
                                                               std::error_code& error) {
  auto file = File::OpenForReading(path, error);
  if (!file) return nullptr;
  auto size = file->Size(error);
  if (!size) return nullptr;
  return std::unique_ptr<PreviousArchiveFile>(new PreviousArchiveFile(std::move(*file), *size));
}

bool PreviousArchiveFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
  // Subtracting instead of adding offset and length cannot overflow: with size 100 and offset 90,
  // 10 bytes pass and 11 fail.
  if (offset > size_ || out.size() > size_ - offset) return false;
  std::error_code error;
  auto count = file_.ReadAt(offset, out, error);
  return count && *count == out.size();
}

}  // namespace sdf
