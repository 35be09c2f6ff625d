/*
 * Copies a byte range through a buffer of at most 1 MiB, reading at explicit offsets while the
 * target's own position advances with each write.
 */
#include <algorithm>
#include <vector>

#include "platform/copy_range.h"

namespace sdf {

bool CopyFileRangeByReading(const File& from, std::uint64_t offset, std::uint64_t size, File& to,
                            std::error_code& error) {
  constexpr std::uint64_t kPiece = 1 << 20;
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(size, kPiece)));
  while (size > 0) {
    const std::span<std::byte> piece(buffer.data(),
                                     static_cast<std::size_t>(std::min(size, kPiece)));
    auto got = from.ReadAt(offset, piece, error);
    if (!got) return false;
    // A short count means the source ended inside the range; pieces written before that stay in
    // `to`.
    if (*got != piece.size()) {
      error = std::make_error_code(std::errc::io_error);
      return false;
    }
    if (!to.Write(piece, error)) return false;
    offset += piece.size();
    size -= piece.size();
  }
  error.clear();
  return true;
}

}  // namespace sdf
