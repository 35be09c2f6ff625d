/*
 * Builds archive images in memory, first as plain bytes and then scrambled in one pass.
 * WriteLayoutB reserves the header, notes the root count and has Writer lay out the tree; Writer
 * keeps the offset and length of each unit and data block, and Scramble works through these notes.
 * It must run once and last, as a second pass would go over the same bytes again. PatchUnit
 * changes a finished image, scrambling just the bytes it replaces.
 */
#include "layout_b_writer.h"

#include <algorithm>
#include <stdexcept>

#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf::test_support {
namespace {

// The layout as a writer sees it; kept apart from the reader's constants on purpose.
constexpr std::uint32_t kShortHeader = 8;
constexpr std::uint32_t kLongHeader = 16;
constexpr std::uint32_t kCountBytes = 4;
// Four bytes of size, four of offset and one of flags.
constexpr std::uint32_t kGroupBytes = 9;
constexpr std::uint8_t kDirectoryBit = 0x01;
constexpr char kHeaderTag[] = "LYTB";

// `offset` is the unit's absolute place in the image, as the word key's pattern depends on it. The
// extended layout puts the byte key over the result, the same for each byte.
void ScrambleUnit(std::span<std::byte> unit, std::uint32_t offset,
                  const SdfMountSettings& settings) {
  ScrambleMountedUnit(unit, settings.wordKey, offset);
  if (settings.extendedLayout) {
    for (std::byte& b : unit) b ^= static_cast<std::byte>(settings.byteKey);
  }
}

// For a directory, `size` is the number of entries and `offset` leads to its table. Group(3, 40,
// 1) gives 03 00 00 00 28 00 00 00 01.
std::vector<std::byte> Group(std::uint32_t size, std::uint32_t offset, std::uint8_t flags) {
  std::vector<std::byte> group(kGroupBytes);
  StoreLe32(group.data(), size);
  StoreLe32(group.data() + 4, offset);
  group[8] = static_cast<std::byte>(flags);
  return group;
}

class Writer {
 public:
  explicit Writer(LayoutBImage& image) : image_(image) {}

  // Gives an offset and not a pointer, because a later call may move the buffer. After the 8-byte
  // header, Reserve(12) returns 8 and the image is 20 bytes long.
  std::uint32_t Reserve(std::size_t length) {
    auto offset = static_cast<std::uint32_t>(image_.bytes.size());
    image_.bytes.resize(image_.bytes.size() + length);
    return offset;
  }

  // The range must have been reserved, as the copy does not grow the image.
  void Unit(std::uint32_t offset, std::span<const std::byte> plain) {
    std::copy(plain.begin(), plain.end(), image_.bytes.begin() + offset);
    units_.push_back({offset, static_cast<std::uint32_t>(plain.size())});
  }

  // Reserves the table and all records before any content, so one directory's records lie
  // together. With a short header and a single file "A" holding "a", the table is at 8, the record
  // at 12, its group at 14 and the data at 23.
  std::uint32_t Directory(const std::vector<LayoutBNode>& entries, const std::string& prefix) {
    const std::uint32_t table = Reserve(entries.size() * 4);
    std::vector<std::uint32_t> records;
    for (const LayoutBNode& node : entries) {
      // The length is stored in one byte.
      if (node.name.size() > 255) throw std::invalid_argument("name longer than 255 bytes");
      records.push_back(Reserve(1 + node.name.size() + kGroupBytes));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const LayoutBNode& node = entries[i];
      const std::string path = prefix + node.name;
      // A repeated name is kept as "NAME#2", "NAME#3", ...: the first one keeps the plain path.
      std::string key = path;
      for (int n = 2; image_.placements.contains(key); ++n) key = path + '#' + std::to_string(n);
      // The reference stays valid while the recursion below adds more placements, because a
      // std::map does not move its elements.
      LayoutBPlacement& placement = image_.placements[key];
      placement.recordOffset = records[i];
      placement.groupOffset = records[i] + 1 + static_cast<std::uint32_t>(node.name.size());
      std::vector<std::byte> group;
      if (node.isDirectory) {
        placement.count = static_cast<std::uint32_t>(node.children.size());
        // Children get the plain path as prefix even under a repeated directory, so they are
        // numbered together with those of the first one. An empty directory reserves nothing, and
        // its table offset is the end of the image at that moment.
        placement.tableOffset = Directory(node.children, path + '/');
        group = Group(placement.count, placement.tableOffset, kDirectoryBit);
      } else {
        placement.dataSize = static_cast<std::uint32_t>(node.data.size());
        placement.dataOffset = Reserve(node.data.size());
        std::copy(node.data.begin(), node.data.end(),
                  reinterpret_cast<char*>(image_.bytes.data()) + placement.dataOffset);
        // Kept apart from the units because data is scrambled with the byte key alone.
        data_.push_back({placement.dataOffset, placement.dataSize});
        group = Group(placement.dataSize, placement.dataOffset, 0);
      }
      const std::byte length[1] = {static_cast<std::byte>(node.name.size())};
      // Length, name and group are three units, each scrambled from its own offset, which is why a
      // test can patch the group and leave the name as it is.
      Unit(records[i], length);
      Unit(records[i] + 1, std::as_bytes(std::span(node.name.data(), node.name.size())));
      Unit(placement.groupOffset, group);
    }
    std::vector<std::byte> words(records.size() * 4);
    for (std::size_t i = 0; i < records.size(); ++i) StoreLe32(words.data() + 4 * i, records[i]);
    Unit(table, words);
    return table;
  }

  void Scramble() {
    for (auto [offset, length] : units_) {
      ScrambleUnit(std::span(image_.bytes).subspan(offset, length), offset, image_.settings);
    }
    for (auto [offset, length] : data_) {
      ScrambleMountedData(std::span(image_.bytes).subspan(offset, length), image_.settings.byteKey,
                          offset);
    }
  }

 private:
  struct Range {
    std::uint32_t offset;
    std::uint32_t length;
  };
  LayoutBImage& image_;
  std::vector<Range> units_;
  std::vector<Range> data_;
};

}  // namespace

// The size is checked before a byte is changed, so a patch that throws leaves the image as it was.
void LayoutBImage::PatchUnit(std::uint32_t offset, std::span<const std::byte> plain) {
  if (offset + plain.size() > bytes.size()) throw std::out_of_range("patch beyond the image");
  std::span<std::byte> unit = std::span(bytes).subspan(offset, plain.size());
  std::copy(plain.begin(), plain.end(), unit.begin());
  ScrambleUnit(unit, offset, settings);
}

// An unknown path throws from at(). The new values are not checked against the image, so a test
// can write an offset or a count that leads nowhere.
void LayoutBImage::PatchGroup(const std::string& path, std::uint32_t size, std::uint32_t offset,
                              std::uint8_t flags) {
  PatchUnit(placements.at(path).groupOffset, Group(size, offset, flags));
}

SdfArchive LayoutBImage::Archive() const {
  SdfArchive archive;
  archive.wordKey = settings.wordKey;
  archive.byteKey = settings.byteKey;
  archive.extendedLayout = settings.extendedLayout;
  archive.isOpen = true;
  archive.image = bytes;
  return archive;
}

LayoutBImage WriteLayoutB(const std::vector<LayoutBNode>& root, const SdfMountSettings& settings) {
  LayoutBImage image;
  image.settings = settings;
  Writer writer(image);
  const std::uint32_t header = settings.extendedLayout ? kLongHeader : kShortHeader;
  writer.Reserve(header);
  // The bytes before the root count are not read; a tag makes dumps easier to recognise.
  std::copy_n(kHeaderTag, 4, reinterpret_cast<char*>(image.bytes.data()));
  // The root count fills the last four bytes of either header, at 4 or at 12. The root table
  // follows at 8 or 16, because the first Reserve in Directory starts where the header ends.
  image.rootCountOffset = header - kCountBytes;
  image.rootTableOffset = header;
  std::vector<std::byte> count(kCountBytes);
  StoreLe32(count.data(), static_cast<std::uint32_t>(root.size()));
  writer.Unit(image.rootCountOffset, count);
  writer.Directory(root, "");
  writer.Scramble();
  return image;
}

// The bytes are plain, for PatchUnit to scramble: Words({1, 258}) gives 01 00 00 00 02 01 00 00.
std::vector<std::byte> Words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::byte> bytes(values.size() * 4);
  std::size_t i = 0;
  for (std::uint32_t value : values) StoreLe32(bytes.data() + 4 * i++, value);
  return bytes;
}

}  // namespace sdf::test_support
