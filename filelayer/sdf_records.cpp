/*
 * Decodes an archive's directory structures one unit at a time. A walk starts at RootDirectory,
 * gets a directory's record offsets from ReadTable, then reads each record's name before its entry
 * group, because the group's position depends on the name's length. The functions keep no state;
 * only SdfWalkGuard remembers which tables a walk has taken.
 */
#include "filelayer/sdf_records.h"

#include <array>
#include <limits>

#include "platform/little_endian.h"

namespace sdf {
namespace {

using namespace layout_b;

// The archive offset `base` + `delta`, when it is still a 32-bit offset.
std::optional<std::uint32_t> OffsetAfter(std::uint32_t base, std::uint64_t delta) {
  // Summed in 64 bits so that it cannot wrap: 0xFFFFFFFF plus 1 gives nullopt, not offset 0.
  std::uint64_t sum = std::uint64_t{base} + delta;
  if (sum > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

}  // namespace

std::optional<SdfDirectory> RootDirectory(const SdfArchive& archive) {
  const std::uint32_t header = archive.HeaderSize();
  std::array<std::byte, kRootCountSize> count{};
  // The count is a unit of its own, at offset 4 of the 8-byte header or 12 of the 16-byte one.
  if (!archive.ReadAt(count, header - kRootCountSize, SdfReadMode::kUnit)) return std::nullopt;
  return SdfDirectory{header, LoadLe32(count.data())};
}

std::optional<std::vector<std::uint32_t>> ReadTable(const SdfArchive& archive,
                                                    SdfDirectory directory) {
  const std::uint64_t length = std::uint64_t{directory.count} * kTableWordSize;
  // The first test keeps the subtraction from wrapping. A damaged count of 0xFFFFFFFF would
  // otherwise ask for almost 16 GiB below.
  if (directory.tableOffset > archive.image.size() ||
      length > archive.image.size() - directory.tableOffset) {
    return std::nullopt;
  }
  std::vector<std::byte> bytes(static_cast<std::size_t>(length));
  if (!archive.ReadAt(bytes, directory.tableOffset, SdfReadMode::kUnit)) return std::nullopt;
  std::vector<std::uint32_t> table(directory.count);
  for (std::uint32_t i = 0; i < directory.count; ++i) {
    table[i] = LoadLe32(bytes.data() + std::size_t{i} * kTableWordSize);
  }
  return table;
}

std::optional<std::string> ReadName(const SdfArchive& archive, std::uint32_t recordOffset) {
  std::array<std::byte, kNameLengthSize> length{};
  auto lengthAt = OffsetAfter(recordOffset, kNameLengthOffset);
  if (!lengthAt || !archive.ReadAt(length, *lengthAt, SdfReadMode::kUnit)) return std::nullopt;
  std::string name(static_cast<std::size_t>(length[0]), '\0');
  auto nameAt = OffsetAfter(recordOffset, kNameOffset);
  if (!nameAt) return std::nullopt;
  auto bytes = std::as_writable_bytes(std::span(name.data(), name.size()));
  if (!archive.ReadAt(bytes, *nameAt, SdfReadMode::kUnit)) return std::nullopt;
  return name;
}

std::optional<SdfEntryInfo> ReadEntryGroup(const SdfArchive& archive, std::uint32_t recordOffset,
                                           std::size_t nameLength) {
  std::array<std::byte, kGroupSize> group{};
  // A record at 100 with a 5-byte name has its group at 106.
  auto groupAt = OffsetAfter(recordOffset, std::uint64_t{kNameOffset} + nameLength);
  if (!groupAt || !archive.ReadAt(group, *groupAt, SdfReadMode::kUnit)) return std::nullopt;
  SdfEntryInfo info;
  info.size = LoadLe32(group.data() + kGroupSizeOffset);
  info.offset = LoadLe32(group.data() + kGroupOffsetOffset);
  info.flags = static_cast<std::uint32_t>(group[kGroupFlagsOffset]);
  return info;
}

bool DataInImage(const SdfArchive& archive, const SdfEntryInfo& file) {
  return file.offset <= archive.image.size() && file.size <= archive.image.size() - file.offset;
}

bool SdfWalkGuard::Enter(SdfDirectory directory) {
  if (directory.count == 0) return true;
  // In a 100-byte image, tables of 15 and 12 entries total 108 bytes, so the second is refused
  // even if the two start at different offsets.
  tableBytes_ += std::uint64_t{directory.count} * kTableWordSize;
  if (tableBytes_ > limit_) return false;
  return entered_.insert(directory.tableOffset).second;
}

}  // namespace sdf
