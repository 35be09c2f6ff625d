#include "platform/copy_range.h"

namespace sdf {

// Windows has no copy between two open handles at given positions; a buffer does it.
bool CopyFileRange(const File& from, std::uint64_t offset, std::uint64_t size, File& to,
                   std::error_code& error) {
  return CopyFileRangeByReading(from, offset, size, to, error);
}

}  // namespace sdf
