// Copies bytes from one open file into another without passing them through this process
// where the system can: copy_file_range on Linux, which shares the blocks (a reflink) on file
// systems that can and copies inside the kernel elsewhere. Where it cannot (another kernel,
// files on different file systems, Windows), the bytes are read and written in pieces.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/file.h"

namespace sdf {

// Appends `size` bytes of `from`, starting at `offset`, at the current position of `to`, and
// moves that position past them. `from`'s position is not used. False when not every byte was
// copied (std::errc::io_error when `from` ended early). On Linux the copied range is then
// handed to the disk without waiting, as `to` is a file that will be flushed.
bool CopyFileRange(const File& from, std::uint64_t offset, std::uint64_t size, File& to,
                   std::error_code& error);

// The same through a buffer of this process, for systems without a kernel copy.
bool CopyFileRangeByReading(const File& from, std::uint64_t offset, std::uint64_t size, File& to,
                            std::error_code& error);

}  // namespace sdf
