/*
 * Turns a directory tree into the archive's directory bytes in two stages. Layout places the
 * records one after another from the header's end, then copies each placement into the entries
 * that link to it. Building serialises the records in the same order with the same footprint
 * formula, so the blocks land where the links say. It writes whatever sizes and offsets the
 * entries hold at that moment, so layout comes first and names must not change in between.
 */
#include "archive/directory_area.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {

std::optional<std::uint32_t> LayOutDirectoryArea(DirTable& table) {
  auto& records = table.records();
  std::uint64_t position = layout::kHeaderSize;
  for (DirRecord& record : records) {
    std::uint64_t length = 0;
    for (const EntryRecord& entry : record.entries) {
      length += layout::EntryFootprint(entry.name.size());
    }
    // Summed in 64 bits, so a total past the 32-bit limit is seen before the casts below could cut
    // it.
    if (position + layout::kBlockLengthSize + length > layout::kMaxArchiveSize) return std::nullopt;
    record.blockOffset = static_cast<std::uint32_t>(position);
    record.blockLength = static_cast<std::uint32_t>(length);
    position += layout::kBlockLengthSize + length;
  }
  // A second pass, because an entry can link to a record that comes later in the list and has no
  // offset until the first pass ends.
  for (DirRecord& record : records) {
    for (EntryRecord& entry : record.entries) {
      if (entry.IsDirectory()) {
        const DirRecord& child = records[entry.childIndex];
        entry.size = child.entryCount();
        entry.offset = child.blockOffset;
      } else {
        entry.offset = layout::kPlaceholderOffset;
      }
    }
  }
  return static_cast<std::uint32_t>(position);
}

std::vector<std::byte> BuildDirectoryBody(const DirRecord& record) {
  std::size_t length = 0;
  for (const EntryRecord& entry : record.entries)
    length += layout::EntryFootprint(entry.name.size());
  std::vector<std::byte> body(length);
  // Records start right after the table. With names "A" and "BC" the table takes 8 bytes, the
  // records start at 8 and 19, and the body is 31 bytes long.
  std::size_t recordOffset = layout::kTableSlotSize * record.entries.size();
  std::byte* slot = body.data();
  for (const EntryRecord& entry : record.entries) {
    StoreLe32(slot, static_cast<std::uint32_t>(recordOffset));
    slot += layout::kTableSlotSize;
    std::byte* out = body.data() + recordOffset;
    StoreLe32(out + layout::kEntrySizeOffset, static_cast<std::uint32_t>(entry.size));
    StoreLe32(out + layout::kEntryOffsetOffset, entry.offset);
    out[layout::kEntryFlagsOffset] = static_cast<std::byte>(entry.flags);
    std::memcpy(out + layout::kEntryNameOffset, entry.name.data(), entry.name.size());
    out[layout::kEntryNameOffset + entry.name.size()] = std::byte{0};
    recordOffset += layout::kEntryRecordFixedSize + entry.name.size();
  }
  return body;
}

std::vector<std::byte> BuildDirectoryArea(const DirTable& table) {
  std::vector<std::byte> area;
  for (const DirRecord& record : table.records()) {
    std::vector<std::byte> body = BuildDirectoryBody(record);
    std::byte lengthWord[layout::kBlockLengthSize];
    StoreLe32(lengthWord, static_cast<std::uint32_t>(body.size()));
    // Length and body are scrambled by separate calls, so a reader can recover the length alone
    // before it knows how much body to fetch.
    ScrambleArchive(lengthWord);
    ScrambleArchive(body);
    area.insert(area.end(), std::begin(lengthWord), std::end(lengthWord));
    area.insert(area.end(), body.begin(), body.end());
  }
  return area;
}

}  // namespace sdf
