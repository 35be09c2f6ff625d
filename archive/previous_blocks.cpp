#include "archive/previous_blocks.h"

#include <algorithm>
#include <array>

#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// The shortest packed block: the length word and the 8-byte zlib stream of no data.
constexpr std::uint32_t kSmallestPackedBlock = kPackedBlockLengthSize + 8;

// Keeps the first problem only; `text` is made only then, as a path costs its depth.
template <typename Text>
void Note(PreviousBlocks& result, const Text& text) {
  if (result.note.empty()) result.note = text();
}

// Reads the length word of every file block that lies inside the archive, in the order of the
// data area and many at a time, and lists those that are packed blocks of this archive's kind.
void ListFileBlocks(const ArchiveImage& image, ArchiveType type, PreviousBlocks& result) {
  std::vector<PreviousBlock> files;
  const std::vector<DirectoryNode>& nodes = result.directory.nodes();
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const DirectoryNode& node = nodes[i];
    if (node.isDirectory) continue;
    if (node.offset < layout::kHeaderSize || node.size < kSmallestPackedBlock ||
        std::uint64_t{node.offset} + node.size > image.Size()) {
      Note(result, [&] {
        return "the data block of " + result.directory.PathOf(i) + " lies outside the archive";
      });
      continue;
    }
    files.push_back({i, node.offset, node.size, 0});
  }
  // Blocks of small files lie close together: one read of a window serves many of them.
  constexpr std::uint64_t kWindow = 256 * 1024;
  std::sort(files.begin(), files.end(),
            [](const PreviousBlock& a, const PreviousBlock& b) { return a.offset < b.offset; });
  std::vector<std::byte> window;
  std::uint64_t windowStart = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    PreviousBlock& file = files[k];
    if (file.offset < windowStart || file.offset + 4 > windowStart + window.size()) {
      // The window reaches to the last length word that fits in it, not further: between the
      // words of large blocks lies data that this does not need.
      windowStart = file.offset;
      std::uint64_t end = windowStart + 4;
      for (std::size_t next = k + 1;
           next < files.size() && files[next].offset + std::uint64_t{4} <= windowStart + kWindow;
           ++next) {
        end = std::max<std::uint64_t>(end, files[next].offset + std::uint64_t{4});
      }
      window.resize(static_cast<std::size_t>(end - windowStart));
      if (!image.ReadAt(windowStart, window)) {
        window.clear();
        Note(result,
             [&] { return "the data block of " + result.PathOf(file) + " cannot be read"; });
        continue;
      }
    }
    std::array<std::byte, 4> lengthWord;
    std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(file.offset - windowStart), 4,
                lengthWord.begin());
    // The first word of a scrambled unit needs only its seed, that is the unit's length.
    if (IsScrambled(type)) ArchiveScrambleStream(file.size).Apply(lengthWord);
    file.originalLength = LoadLe32(lengthWord.data());
    if (file.originalLength > layout::kMaxFileSize ||
        file.size - kPackedBlockLengthSize > PackedBlockCapacity(file.originalLength)) {
      Note(result, [&] {
        return "the data block of " + result.PathOf(file) +
               " is not a packed block of this archive's kind";
      });
      continue;
    }
    result.blocks.push_back(file);
  }
}

}  // namespace

PreviousBlocks ListPreviousBlocks(const ArchiveImage& image, ArchiveType type) {
  PreviousBlocks result;
  if (!IsCompressed(type)) {
    result.note = "its archive type keeps no packed blocks";
    return result;
  }
  std::array<std::byte, layout::kHeaderSize> header;
  if (image.Size() < header.size() || !image.ReadAt(0, header)) {
    result.note = "too short to be an SDF archive";
    return result;
  }
  if (!std::equal(layout::kMagic.begin(), layout::kMagic.end(), header.begin())) {
    result.note = "not an SDF archive";
    return result;
  }
  if (static_cast<std::uint8_t>(header[layout::kFlagsOffset]) != HeaderFlagsFor(type)) {
    result.note = "an archive of another type";
    return result;
  }
  if (LoadLe32(header.data() + layout::kTotalSizeOffset) != image.Size()) {
    Note(result, [] { return std::string("its length differs from what its header says"); });
  }
  std::array<std::byte, 4> rootCount;
  std::copy_n(header.begin() + layout::kRootCountOffset, 4, rootCount.begin());
  ScrambleArchive(rootCount);
  std::string damage;
  result.directory.Read(image, LoadLe32(rootCount.data()), ArchiveDirectory::OnDamage::kSkipBranch,
                        damage);
  if (!damage.empty()) Note(result, [&] { return "its directory is damaged: " + damage; });
  ListFileBlocks(image, type, result);
  return result;
}

}  // namespace sdf
