// The directory area of an archive: one scrambled block per directory record, root first, then
// the records in creation order. Its size depends only on the names, so the writer lays it out
// before reading any file and rewrites it in place once the data offsets are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/dir_table.h"

namespace sdf {

// Layout and link pass: gives every record its block offset and body length, and every
// subdirectory entry the child's entry count and block offset; file entries get the placeholder
// offset. Returns where the data area begins, or nullopt when the directory alone would not
// fit the format's 32-bit offsets.
std::optional<std::uint32_t> LayOutDirectoryArea(DirTable& table);

// The bytes of every directory block in order, scrambled, ready to be written at offset 12.
// Entries carry their current sizes and offsets (placeholders before the data pass).
std::vector<std::byte> BuildDirectoryArea(const DirTable& table);

// The unscrambled body of one directory block: the offset table, then the entry records.
std::vector<std::byte> BuildDirectoryBody(const DirRecord& record);

}  // namespace sdf
