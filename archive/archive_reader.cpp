#include "archive/archive_reader.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

std::uint32_t DescrambleWord(const std::byte* p) {
  std::byte word[4] = {p[0], p[1], p[2], p[3]};
  ScrambleArchive(word);
  return LoadLe32(word);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Parses one directory block of `count` entries; names are checked to end inside the body and
// records to follow one another without overlapping, as the writer lays them out.
bool ParseBlock(std::span<const std::byte> image, std::uint32_t blockOffset, std::uint32_t count,
                const std::string& prefix, std::uint32_t depth, std::vector<ArchiveEntry>& out,
                std::string& error) {
  const std::uint64_t bodyStart = std::uint64_t{blockOffset} + layout::kBlockLengthSize;
  if (bodyStart > image.size()) {
    error = "directory block at " + Hex(blockOffset) + " lies beyond the end of the archive";
    return false;
  }
  const std::uint32_t length = DescrambleWord(image.data() + blockOffset);
  if (bodyStart + length > image.size()) {
    error = "directory block at " + Hex(blockOffset) + " runs past the end of the archive";
    return false;
  }
  if (std::uint64_t{count} * layout::EntryFootprint(0) > length) {
    error = "directory block at " + Hex(blockOffset) + " is too short for its " +
            std::to_string(count) + " entries";
    return false;
  }
  std::vector<std::byte> body(image.begin() + bodyStart, image.begin() + bodyStart + length);
  ScrambleArchive(body);

  std::uint64_t nextFree = std::uint64_t{layout::kTableSlotSize} * count;
  out.clear();
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = LoadLe32(body.data() + layout::kTableSlotSize * i);
    if (at < nextFree || std::uint64_t{at} + layout::kEntryRecordFixedSize > length) {
      error = "entry " + std::to_string(i) + " of the directory block at " + Hex(blockOffset) +
              " has a record offset out of place";
      return false;
    }
    const std::byte* record = body.data() + at;
    const auto* nameStart = reinterpret_cast<const char*>(record + layout::kEntryNameOffset);
    const auto* bodyEnd = reinterpret_cast<const char*>(body.data() + length);
    const char* nameEnd = std::find(nameStart, bodyEnd, '\0');
    if (nameEnd == bodyEnd) {
      error = "entry " + std::to_string(i) + " of the directory block at " + Hex(blockOffset) +
              " has a name without its end";
      return false;
    }
    const auto flags = static_cast<std::uint8_t>(record[layout::kEntryFlagsOffset]);
    if ((flags & ~layout::kEntryFlagDirectory) != 0) {
      error = "entry " + std::to_string(i) + " of the directory block at " + Hex(blockOffset) +
              " has unknown flags " + Hex(flags);
      return false;
    }
    ArchiveEntry entry;
    entry.name.assign(nameStart, nameEnd);
    entry.path = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    entry.isDirectory = flags != 0;
    entry.size = LoadLe32(record + layout::kEntrySizeOffset);
    entry.offset = LoadLe32(record + layout::kEntryOffsetOffset);
    entry.depth = depth;
    if (!entry.isDirectory && std::uint64_t{entry.offset} + entry.size > image.size()) {
      error = "data of " + entry.path + " lies beyond the end of the archive";
      return false;
    }
    nextFree = static_cast<std::uint64_t>(nameEnd - nameStart) + at + layout::kEntryRecordFixedSize;
    out.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

std::optional<ArchiveReader> ArchiveReader::Open(const std::filesystem::path& path,
                                                 std::string& error) {
  std::error_code ioError;
  auto mapping = MappedFile::Open(path, ioError);
  if (!mapping) {
    error = "cannot open (" + ioError.message() + ")";
    return std::nullopt;
  }
  ArchiveReader reader;
  reader.mapping_ = std::move(mapping);
  reader.image_ = reader.mapping_->bytes();
  if (!reader.Parse(error)) return std::nullopt;
  return reader;
}

std::optional<ArchiveReader> ArchiveReader::FromBytes(std::span<const std::byte> image,
                                                      std::string& error) {
  ArchiveReader reader;
  reader.image_ = image;
  if (!reader.Parse(error)) return std::nullopt;
  return reader;
}

bool ArchiveReader::Parse(std::string& error) {
  if (image_.size() < layout::kHeaderSize) {
    error = "too short to be an SDF archive (" + std::to_string(image_.size()) + " bytes)";
    return false;
  }
  if (!std::equal(layout::kMagic.begin(), layout::kMagic.end(), image_.begin())) {
    error = "not an SDF archive (no RYS signature)";
    return false;
  }
  const auto flags = static_cast<std::uint8_t>(image_[layout::kFlagsOffset]);
  auto type = ArchiveTypeFromHeaderFlags(flags);
  if (!type) {
    error = "unknown archive flags " + Hex(flags);
    return false;
  }
  type_ = *type;
  const std::uint32_t totalSize = LoadLe32(image_.data() + layout::kTotalSizeOffset);
  if (totalSize != image_.size()) {
    error = totalSize > image_.size()
                ? "archive is truncated: its header says " + std::to_string(totalSize) +
                      " bytes, the file has " + std::to_string(image_.size())
                : "file has " + std::to_string(image_.size()) + " bytes, its header says " +
                      std::to_string(totalSize);
    return false;
  }
  const std::uint32_t rootCount = DescrambleWord(image_.data() + layout::kRootCountOffset);

  // Depth first with an explicit stack: a hostile archive can nest as deep as it is long.
  struct Frame {
    std::vector<ArchiveEntry> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack(1);
  std::unordered_set<std::uint32_t> visited{static_cast<std::uint32_t>(layout::kHeaderSize)};
  if (!ParseBlock(image_, layout::kHeaderSize, rootCount, "", 0, stack.back().children, error)) {
    return false;
  }
  directoryCount_ = 1;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    ArchiveEntry& entry = frame.children[frame.next++];
    entries_.push_back(entry);
    if (!entry.isDirectory) continue;
    if (!visited.insert(entry.offset).second) {
      error = "directory " + entry.path + " points at a block already in use";
      return false;
    }
    Frame child;
    if (!ParseBlock(image_, entry.offset, entry.size, entry.path, entry.depth + 1, child.children,
                    error)) {
      return false;
    }
    ++directoryCount_;
    stack.push_back(std::move(child));
  }
  return true;
}

std::optional<std::vector<std::byte>> ArchiveReader::ReadFile(const ArchiveEntry& entry,
                                                              std::string& error) const {
  if (entry.isDirectory || std::uint64_t{entry.offset} + entry.size > image_.size()) {
    error = entry.path + " is not a file of this archive";
    return std::nullopt;
  }
  auto stored = image_.subspan(entry.offset, entry.size);
  std::vector<std::byte> data(stored.begin(), stored.end());
  if (IsScrambled(type_)) ScrambleArchive(data);
  if (!IsCompressed(type_)) return data;
  std::string why;
  auto unpacked = DecodePackedBlock(data, layout::kMaxFileSize, why);
  if (!unpacked) error = entry.path + ": " + why;
  return unpacked;
}

std::optional<std::uint32_t> ArchiveReader::OriginalSize(const ArchiveEntry& entry,
                                                         std::string& error) const {
  if (!IsCompressed(type_)) return entry.size;
  if (entry.size < kPackedBlockLengthSize) {
    error = entry.path + ": packed block is shorter than its length word";
    return std::nullopt;
  }
  std::byte word[4];
  std::copy_n(image_.begin() + entry.offset, 4, word);
  // The first word of a scrambled unit depends only on the seed, that is on the unit's length.
  if (IsScrambled(type_)) RollingXor(word, entry.size ^ ArchiveKey, RollingXorTail::kLeave);
  return LoadLe32(word);
}

}  // namespace sdf
