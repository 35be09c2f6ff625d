/*
 * Serves bounded reads from an archive file whose size is fixed at opening, and builds an archive
 * reader on top of it. Failures come back as text that names the offset.
 */
#include "builder/archive_file_image.h"

#include "archive/hex_offset.h"
#include "platform/path_text.h"

namespace sdf {

std::unique_ptr<ArchiveFileImage> ArchiveFileImage::Open(const std::filesystem::path& path,
                                                         std::error_code& error) {
  auto file = File::OpenForReading(path, error);
  if (!file) return nullptr;
  auto size = file->Size(error);
  if (!size) return nullptr;
  // The size is taken once, and ReadAt checks its bounds against it however the file changes
  // later.
  return std::unique_ptr<ArchiveFileImage>(new ArchiveFileImage(std::move(*file), *size));
}

bool ArchiveFileImage::ReadAt(std::uint64_t offset, std::span<std::byte> out,
                              std::string& reason) const {
  // Compared by subtraction so that a huge offset cannot wrap: for a size of 1000, 20 bytes at 990
  // fail because only 10 remain.
  if (offset > size_ || out.size() > size_ - offset) {
    reason = "the archive ends before " + HexOffset(offset + out.size());
    return false;
  }
  std::error_code error;
  auto got = file_.ReadAt(offset, out, error);
  if (!got) {
    reason = "cannot read the archive at " + HexOffset(offset) + " (" + error.message() + ")";
    return false;
  }
  // The range lay within the size seen at opening, so a short read means that the file has shrunk
  // since.
  if (*got != out.size()) {
    reason = "the archive ends at " + HexOffset(offset + *got) + ", before " +
             HexOffset(offset + out.size()) + " (it was cut short while it was read)";
    return false;
  }
  return true;
}

OpenedArchive OpenArchiveFile(const std::filesystem::path& path) {
  std::error_code ioError;
  auto image = ArchiveFileImage::Open(path, ioError);
  if (!image) {
    return {std::nullopt, Problem{Utf8FromPath(path), "cannot open (" + ioError.message() + ")"}};
  }
  std::string reason;
  // The reader takes over the image, and with it the open file; on failure, reason holds what the
  // reader found wrong.
  auto reader = ArchiveReader::FromImage(std::move(image), reason);
  if (!reader) return {std::nullopt, Problem{Utf8FromPath(path), std::move(reason)}};
  return {std::move(reader), std::nullopt};
}

}  // namespace sdf
