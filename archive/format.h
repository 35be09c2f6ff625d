// Constants and records of the SDF archive format as the toolkit writes it: a 12-byte header,
// a directory area of scrambled directory blocks from offset 12, then the file data blocks.
// The writer and the reader both take every byte offset from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sdf {

// How an archive stores its file data. Bit 2 means compressed (a packed block), bit 1 scrambled.
enum class ArchiveType : std::uint32_t {
  kStored = 1,
  kScrambled = 2,
  kCompressed = 4,
  kCompressedScrambled = 6,
};

constexpr bool IsKnownArchiveType(ArchiveType type) {
  switch (type) {
    case ArchiveType::kStored:
    case ArchiveType::kScrambled:
    case ArchiveType::kCompressed:
    case ArchiveType::kCompressedScrambled:
      return true;
  }
  return false;
}

constexpr bool IsCompressed(ArchiveType type) {
  return (static_cast<std::uint32_t>(type) & 4) != 0;
}
constexpr bool IsScrambled(ArchiveType type) {
  return (static_cast<std::uint32_t>(type) & 2) != 0;
}

namespace layout {

inline constexpr std::array<std::byte, 3> kMagic = {std::byte{'R'}, std::byte{'Y'}, std::byte{'S'}};

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kFlagsOffset = 3;
inline constexpr std::size_t kTotalSizeOffset = 4;
inline constexpr std::size_t kRootCountOffset = 8;
inline constexpr std::size_t kHeaderSize = 12;

// Header flags: bits 0-2 always set, bit 6 for scrambled data, bit 7 for compressed data.
inline constexpr std::uint8_t kFlagsBase = 0x07;
inline constexpr std::uint8_t kFlagScrambled = 0x40;
inline constexpr std::uint8_t kFlagCompressed = 0x80;

// A directory block: the scrambled body length, then the scrambled body.
inline constexpr std::size_t kBlockLengthSize = 4;
// The body: one 4-byte table slot per entry (offset of its record from the body's start),
// then the entry records.
inline constexpr std::size_t kTableSlotSize = 4;
// An entry record: size, offset, flags, then the name and a 0 byte.
inline constexpr std::size_t kEntrySizeOffset = 0;
inline constexpr std::size_t kEntryOffsetOffset = 4;
inline constexpr std::size_t kEntryFlagsOffset = 8;
inline constexpr std::size_t kEntryNameOffset = 9;
inline constexpr std::size_t kEntryRecordFixedSize = 10;  // the fields and the name's 0 byte
inline constexpr std::uint8_t kEntryFlagDirectory = 0x01;

// Written into file entries of the first directory copy, before the data offsets are known.
inline constexpr std::uint32_t kPlaceholderOffset = 0xFFFFFFFF;

// Offsets and sizes are 32-bit: an archive ends below 4 GiB and every file is below 2 GiB.
inline constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFF;
inline constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFF;

// Room taken in a directory body by one entry with a name of `nameLength` bytes.
constexpr std::size_t EntryFootprint(std::size_t nameLength) {
  return kTableSlotSize + kEntryRecordFixedSize + nameLength;
}

}  // namespace layout

constexpr std::uint8_t HeaderFlagsFor(ArchiveType type) {
  return layout::kFlagsBase | (IsScrambled(type) ? layout::kFlagScrambled : 0) |
         (IsCompressed(type) ? layout::kFlagCompressed : 0);
}

constexpr std::optional<ArchiveType> ArchiveTypeFromHeaderFlags(std::uint8_t flags) {
  for (ArchiveType type : {ArchiveType::kStored, ArchiveType::kScrambled, ArchiveType::kCompressed,
                           ArchiveType::kCompressedScrambled}) {
    if (HeaderFlagsFor(type) == flags) return type;
  }
  return std::nullopt;
}

}  // namespace sdf
