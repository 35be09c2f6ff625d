#include "platform/copy_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sdf {

bool CopyFileRange(const File& from, std::uint64_t offset, std::uint64_t size, File& to,
                   std::error_code& error) {
#ifdef __linux__
  bool copiedAny = false;
  const off64_t start = ::lseek64(to.NativeHandle(), 0, SEEK_CUR);
  const std::uint64_t total = size;
  while (size > 0) {
    auto in = static_cast<off64_t>(offset);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30));
    const ssize_t copied =
        ::copy_file_range(from.NativeHandle(), &in, to.NativeHandle(), nullptr, want, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      // No kernel copy between these files (an older kernel, two file systems, a file system
      // without it): the rest goes through a buffer. Nothing of this call was written.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
          errno == EBADF || errno == ETXTBSY) {
        return CopyFileRangeByReading(from, offset, size, to, error);
      }
      error = {errno, std::generic_category()};
      return false;
    }
    if (copied == 0) {
      // The source ended early; before anything was copied that may also be a file system
      // that reports no support this way, which the buffered copy tells apart.
      if (!copiedAny) return CopyFileRangeByReading(from, offset, size, to, error);
      error = std::make_error_code(std::errc::io_error);
      return false;
    }
    copiedAny = true;
    offset += static_cast<std::uint64_t>(copied);
    size -= static_cast<std::uint64_t>(copied);
  }
  // The copy is handed to the disk now, not waited for: the output is flushed when it is
  // committed, and writing the copies out while the blocks after them are still being checked
  // leaves that flush less to do. Only a hint; the flush reports any write error.
  if (start >= 0) to.StartWriteOut(static_cast<std::uint64_t>(start), total);
  error.clear();
  return true;
#else
  return CopyFileRangeByReading(from, offset, size, to, error);
#endif
}

}  // namespace sdf
