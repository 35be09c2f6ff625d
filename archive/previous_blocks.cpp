#include "archive/previous_blocks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// The shortest packed block: the length word and the 8-byte zlib stream of no data.
constexpr std::uint32_t kSmallestPackedBlock = kPackedBlockLengthSize + 8;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::uint32_t DescrambleWord(std::array<std::byte, 4> word) {
  ScrambleArchive(word);
  return LoadLe32(word.data());
}

struct PendingDirectory {
  std::uint64_t blockOffset;
  std::uint32_t entryCount;
  std::string path;
};

class Walk {
 public:
  Walk(const ArchiveImage& image, ArchiveType type) : image_(image), type_(type) {}

  PreviousBlocks Run();

 private:
  void Note(std::string text) {
    if (result_.note.empty()) result_.note = std::move(text);
  }
  // Parses one directory block; false (with nothing taken from it) when it is not exactly as
  // the writer lays blocks out.
  bool ReadDirectory(const PendingDirectory& directory);
  // True when [start, end) overlaps no directory block read so far; records it then.
  bool ClaimRange(std::uint64_t start, std::uint64_t end);
  // Notes a file entry whose block lies inside the archive; its length word is read later.
  void AddFile(std::string path, std::uint32_t offset, std::uint32_t size);
  // Reads the length word of every noted block, in the order of the data area and many at a
  // time, and lists those that are packed blocks of this archive's kind.
  void ReadLengthWords();

  const ArchiveImage& image_;
  const ArchiveType type_;
  PreviousBlocks result_;
  std::vector<PendingDirectory> pending_;
  std::vector<PreviousBlock> files_;                        // length words not read yet
  std::map<std::uint64_t, std::uint64_t> directoryRanges_;  // start -> end
};

bool Walk::ClaimRange(std::uint64_t start, std::uint64_t end) {
  auto next = directoryRanges_.lower_bound(start);
  if (next != directoryRanges_.end() && next->first < end) return false;
  if (next != directoryRanges_.begin() && std::prev(next)->second > start) return false;
  directoryRanges_.emplace(start, end);
  return true;
}

bool Walk::ReadDirectory(const PendingDirectory& directory) {
  const std::uint64_t bodyStart = directory.blockOffset + layout::kBlockLengthSize;
  std::array<std::byte, 4> lengthWord;
  if (bodyStart > image_.Size() || !image_.ReadAt(directory.blockOffset, lengthWord)) {
    return false;
  }
  const std::uint32_t length = DescrambleWord(lengthWord);
  // Every entry takes at least the room of a one-byte name.
  if (length > image_.Size() - bodyStart ||
      std::uint64_t{directory.entryCount} * layout::EntryFootprint(1) > length ||
      !ClaimRange(directory.blockOffset, bodyStart + length)) {
    return false;
  }
  std::vector<std::byte> body(length);
  if (!image_.ReadAt(bodyStart, body)) return false;
  ScrambleArchive(body);

  struct Entry {
    std::string name;
    std::uint32_t size, offset;
    bool isDirectory;
  };
  std::vector<Entry> entries;
  entries.reserve(directory.entryCount);
  std::uint64_t expected = std::uint64_t{layout::kTableSlotSize} * directory.entryCount;
  for (std::uint32_t i = 0; i < directory.entryCount; ++i) {
    const std::uint32_t at = LoadLe32(body.data() + layout::kTableSlotSize * i);
    if (at != expected || std::uint64_t{at} + layout::kEntryRecordFixedSize > length) return false;
    const std::byte* record = body.data() + at;
    const auto* nameStart = reinterpret_cast<const char*>(record + layout::kEntryNameOffset);
    const auto* bodyEnd = reinterpret_cast<const char*>(body.data() + length);
    const char* nameEnd = std::find(nameStart, bodyEnd, '\0');
    const auto flags = static_cast<std::uint8_t>(record[layout::kEntryFlagsOffset]);
    if (nameEnd == bodyEnd || nameEnd == nameStart ||
        std::any_of(nameStart, nameEnd, [](char c) { return c == '/' || c == '\\'; }) ||
        (flags & ~layout::kEntryFlagDirectory) != 0) {
      return false;
    }
    entries.push_back({std::string(nameStart, nameEnd), LoadLe32(record + layout::kEntrySizeOffset),
                       LoadLe32(record + layout::kEntryOffsetOffset), flags != 0});
    expected = static_cast<std::uint64_t>(nameEnd - nameStart) + at + layout::kEntryRecordFixedSize;
  }
  if (expected != length) return false;

  for (Entry& entry : entries) {
    std::string path = directory.path.empty() ? entry.name : directory.path + "/" + entry.name;
    if (entry.isDirectory) {
      pending_.push_back({entry.offset, entry.size, std::move(path)});
    } else {
      AddFile(std::move(path), entry.offset, entry.size);
    }
  }
  return true;
}

void Walk::AddFile(std::string path, std::uint32_t offset, std::uint32_t size) {
  if (offset < layout::kHeaderSize || size < kSmallestPackedBlock ||
      std::uint64_t{offset} + size > image_.Size()) {
    Note("the data block of " + path + " lies outside the archive");
    return;
  }
  files_.push_back({std::move(path), offset, size, 0});
}

void Walk::ReadLengthWords() {
  // Blocks of small files lie close together: one read of a window serves many of them.
  constexpr std::uint64_t kWindow = 256 * 1024;
  std::sort(files_.begin(), files_.end(),
            [](const PreviousBlock& a, const PreviousBlock& b) { return a.offset < b.offset; });
  std::vector<std::byte> window;
  std::uint64_t windowStart = 0;
  for (PreviousBlock& file : files_) {
    if (file.offset < windowStart || file.offset + 4 > windowStart + window.size()) {
      windowStart = file.offset;
      window.resize(static_cast<std::size_t>(std::min(kWindow, image_.Size() - windowStart)));
      if (!image_.ReadAt(windowStart, window)) {
        window.clear();
        Note("the data block of " + file.path + " cannot be read");
        continue;
      }
    }
    std::array<std::byte, 4> lengthWord;
    std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(file.offset - windowStart), 4,
                lengthWord.begin());
    // The first word of a scrambled unit needs only its seed, that is the unit's length.
    if (IsScrambled(type_)) {
      RollingXor(lengthWord, file.size ^ ArchiveKey, RollingXorTail::kLeave);
    }
    file.originalLength = LoadLe32(lengthWord.data());
    if (file.originalLength > layout::kMaxFileSize ||
        file.size - kPackedBlockLengthSize > PackedBlockCapacity(file.originalLength)) {
      Note("the data block of " + file.path + " is not a packed block of this archive's kind");
      continue;
    }
    result_.blocks.push_back(std::move(file));
  }
}

PreviousBlocks Walk::Run() {
  std::array<std::byte, layout::kHeaderSize> header;
  if (image_.Size() < header.size() || !image_.ReadAt(0, header)) {
    result_.note = "too short to be an SDF archive";
    return std::move(result_);
  }
  if (!std::equal(layout::kMagic.begin(), layout::kMagic.end(), header.begin())) {
    result_.note = "not an SDF archive";
    return std::move(result_);
  }
  if (static_cast<std::uint8_t>(header[layout::kFlagsOffset]) != HeaderFlagsFor(type_)) {
    result_.note = "an archive of another type";
    return std::move(result_);
  }
  if (LoadLe32(header.data() + layout::kTotalSizeOffset) != image_.Size()) {
    Note("its length differs from what its header says");
  }
  std::array<std::byte, 4> rootCount;
  std::copy_n(header.begin() + layout::kRootCountOffset, 4, rootCount.begin());
  pending_.push_back({layout::kHeaderSize, DescrambleWord(rootCount), ""});
  while (!pending_.empty()) {
    PendingDirectory directory = std::move(pending_.back());
    pending_.pop_back();
    if (!ReadDirectory(directory)) {
      Note("its directory block at " + Hex(directory.blockOffset) + " is damaged" +
           (directory.path.empty() ? "" : " (" + directory.path + ")"));
    }
  }
  ReadLengthWords();
  return std::move(result_);
}

}  // namespace

PreviousBlocks ListPreviousBlocks(const ArchiveImage& image, ArchiveType type) {
  if (!IsCompressed(type)) return {{}, "its archive type keeps no packed blocks"};
  return Walk(image, type).Run();
}

}  // namespace sdf
