// The two scrambler keys of the toolkit's formats. They are format constants, not secrets:
// every program that writes or reads the scrambled data must use the same value. Configure with
// -DSDF_ARCHIVE_KEY=0x... / -DSDF_VFS_FILE_KEY=0x... to build for another set of data.
#pragma once

#include <cstdint>

#ifndef SDF_ARCHIVE_KEY
#define SDF_ARCHIVE_KEY 0x5D3A9C17u
#endif
#ifndef SDF_VFS_FILE_KEY
#define SDF_VFS_FILE_KEY 0xA61E4F83u
#endif

namespace sdf {

// Seeds the scrambling of archive directories and of the data of scrambled archive types.
inline constexpr std::uint32_t ArchiveKey = static_cast<std::uint32_t>(SDF_ARCHIVE_KEY);
// Seeds the file object's scrambling of individual files.
inline constexpr std::uint32_t VfsFileKey = static_cast<std::uint32_t>(SDF_VFS_FILE_KEY);

static_assert(ArchiveKey != 0 && VfsFileKey != 0, "scrambler keys must be non-zero");
static_assert(ArchiveKey != VfsFileKey, "the two scrambler keys must differ");

}  // namespace sdf
