// The byte layout of a mounted archive (layout B) as the reader reads it: header sizes, the
// entry record and its fields. Every directory structure is a chain of small units, each
// scrambled on its own with a key taken from its absolute offset, so these constants are what
// the reader needs to find the next unit; there are no structs to cast over the bytes.
#pragma once

#include <cstdint>

namespace sdf::layout_b {

// The header ends with the root directory's entry count; the root table follows at once.
inline constexpr std::uint32_t kHeaderSize = 8;
inline constexpr std::uint32_t kExtendedHeaderSize = 16;
inline constexpr std::uint32_t kRootCountSize = 4;

// A directory table: one absolute entry-record offset per entry.
inline constexpr std::uint32_t kTableWordSize = 4;

// An entry record: name length (1 byte), the name, then the entry group of three fields.
inline constexpr std::uint32_t kNameLengthOffset = 0;
inline constexpr std::uint32_t kNameLengthSize = 1;
inline constexpr std::uint32_t kNameOffset = 1;
inline constexpr std::uint32_t kGroupSizeOffset = 0;    // file: data length; directory: count
inline constexpr std::uint32_t kGroupOffsetOffset = 4;  // file: data offset; directory: table
inline constexpr std::uint32_t kGroupFlagsOffset = 8;
inline constexpr std::uint32_t kGroupSize = 9;

inline constexpr std::uint32_t kDirectoryFlag = 0x01;

}  // namespace sdf::layout_b
