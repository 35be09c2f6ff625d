/*
 * Opens an archive image, refuses it unless header and directory pass their checks, and then
 * serves entries and file data out of it. Both factories end in Parse, which sets the type, total
 * size and directory that the other methods depend on, so no reader is handed out before it
 * succeeds. Listing needs only the directory already in memory, while reading data goes back to
 * the image and runs each block through read, descramble and inflate, the last two as the archive
 * type asks, and on to the caller's sink.
 */
#include "archive/archive_reader.h"

#include <algorithm>

#include "archive/hex_offset.h"
#include "archive/memory_io.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// Stored pieces go to the sink straight from this window, so its size is what keeps them within
// the piece limit promised for ReadFile.
constexpr std::size_t kReadWindow = PackedBlockInflater::kInflateWindow;

}  // namespace

std::optional<ArchiveReader> ArchiveReader::FromImage(std::unique_ptr<const ArchiveImage> image,
                                                      std::string& reason) {
  ArchiveReader reader;
  reader.image_ = std::move(image);
  if (!reader.Parse(reason)) return std::nullopt;
  // Moving the reader out needs the hand-written move constructor of Counters, because atomics
  // cannot be moved themselves.
  return reader;
}

std::optional<ArchiveReader> ArchiveReader::FromBytes(std::span<const std::byte> image,
                                                      std::string& reason) {
  return FromImage(std::make_unique<MemoryArchiveImage>(image), reason);
}

// The order matters: the length check makes the fixed-size header read possible, and the signature
// is tested before any other field is given a meaning.
bool ArchiveReader::Parse(std::string& reason) {
  const std::uint64_t imageSize = image_->Size();
  if (imageSize < layout::kHeaderSize) {
    reason = "too short to be an SDF archive (" + std::to_string(imageSize) + " bytes)";
    return false;
  }
  std::byte header[layout::kHeaderSize];
  if (!ReadImage(0, header, reason)) return false;
  if (!std::equal(layout::kMagic.begin(), layout::kMagic.end(), header)) {
    reason = "not an SDF archive (no RYS signature)";
    return false;
  }
  const auto flags = static_cast<std::uint8_t>(header[layout::kFlagsOffset]);
  auto type = ArchiveTypeFromHeaderFlags(flags);
  if (!type) {
    reason = "unknown archive flags " + HexOffset(flags);
    return false;
  }
  type_ = *type;
  const std::uint32_t totalSize = LoadLe32(header + layout::kTotalSizeOffset);
  // The two must match exactly, so trailing bytes are refused just as missing ones are. The field
  // has 32 bits, so an image of 4 GiB or more can never match.
  if (totalSize != imageSize) {
    reason = totalSize > imageSize
                ? "archive is truncated: its header says " + std::to_string(totalSize) +
                      " bytes, the file has " + std::to_string(imageSize)
                : "file has " + std::to_string(imageSize) + " bytes, its header says " +
                      std::to_string(totalSize);
    return false;
  }
  totalSize_ = totalSize;
  // The root count is scrambled as a four-byte unit of its own, whatever the archive type, and
  // applying the same XOR again restores it. It is decoded in a copy, before the directory is
  // read, because that read starts from the count.
  std::byte rootCount[4];
  std::copy_n(header + layout::kRootCountOffset, 4, rootCount);
  ScrambleArchive(rootCount);
  return directory_.Read(*image_, LoadLe32(rootCount), ArchiveDirectory::OnDamage::kRefuse,
                         reason);
}

// Relies on the nodes being stored parent first. With directory "a" holding "b", followed by "c"
// at the root: "a" records length 1 for depth 1, "b" cuts the path to 1 and makes "a/b", and "c"
// cuts it to 0 and makes "c".
void ArchiveReader::ForEachEntry(const std::function<bool(const ArchiveEntryView&)>& visit) const {
  std::string path;
  std::vector<std::size_t> lengthAtDepth;  // the length of the parent's path at each depth
  for (const DirectoryNode& node : directory_.nodes()) {
    // Shrinking drops the lengths left by deeper directories; the fill value counts only when the
    // vector grows, as for the first node, where the path is still empty.
    lengthAtDepth.resize(std::size_t{node.depth} + 1, path.size());
    path.resize(lengthAtDepth[node.depth]);
    if (node.depth > 0) path += '/';
    const std::size_t nameAt = path.size();
    path += directory_.NameOf(node);
    ArchiveEntryView view;
    view.path = path;
    view.name = std::string_view(path).substr(nameAt);
    view.isDirectory = node.isDirectory;
    view.size = node.size;
    view.offset = node.offset;
    view.depth = node.depth;
    if (!visit(view)) return;
    if (node.isDirectory) {
      lengthAtDepth.resize(std::size_t{node.depth} + 2);
      lengthAtDepth[node.depth + 1] = path.size();
    }
  }
}

std::vector<ArchiveEntry> ArchiveReader::entries() const {
  std::vector<ArchiveEntry> all;
  all.reserve(directory_.nodes().size());
  ForEachEntry([&](const ArchiveEntryView& view) {
    // The strings are copied because the views point into one path buffer that the next entry
    // overwrites.
    all.push_back({std::string(view.path), std::string(view.name), view.isDirectory, view.size,
                   view.offset, view.depth});
    return true;
  });
  return all;
}

bool ArchiveReader::ReadFile(const ArchiveEntryView& entry, const ByteSink& sink,
                             std::string& reason) const {
  // The sum is taken in 64 bits: offset 0xFFFFFFFF with size 2 would wrap to 1 in 32 bits and
  // pass.
  if (entry.isDirectory || std::uint64_t{entry.offset} + entry.size > image_->Size()) {
    reason = "not a file of this archive";
    return false;
  }
  const bool packed = IsCompressed(type_);
  if (packed && entry.size < kPackedBlockLengthSize) {
    reason = "packed block is shorter than its length word";
    return false;
  }
  std::optional<PackedBlockInflater> inflater;
  if (packed) {
    // The subtraction cannot wrap, since blocks shorter than the length word were refused above.
    // The cap is the smaller of the format's file limit and what a block this long could unpack
    // to.
    inflater.emplace(std::min<std::uint64_t>(layout::kMaxFileSize,
                                             MaxPackedLength(entry.size - kPackedBlockLengthSize)));
  }
  std::optional<RollingXorStream> descrambler;
  // Seeded with the length of the whole block, not of a piece; the stream carries its state from
  // piece to piece, so the pieces must pass through it in order and once each.
  if (IsScrambled(type_)) descrambler.emplace(ArchiveScrambleStream(entry.size));

  // An empty stored file gets an empty window, skips the loop and succeeds without the sink being
  // called.
  std::vector<std::byte> window(std::min<std::size_t>(kReadWindow, entry.size));
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < entry.size;) {
    const auto piece = std::span(window).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry.size - done)));
    if (!ReadImage(entry.offset + done, piece, reason)) return false;
    done += piece.size();
    if (descrambler) {
      descrambler->Apply(piece);
      work_.descrambled += piece.size();
    }
    if (inflater) {
      ok = inflater->Feed(piece, sink, reason);
    } else if (!sink(piece)) {
      reason.clear();
      return false;
    }
  }
  // A failed Feed ends the loop and arrives here too: its output is still counted, but Finish is
  // skipped, so the first reason stands.
  if (inflater) {
    ok = ok && inflater->Finish(sink, reason);
    work_.inflated += inflater->inflated();
  }
  return ok;
}

std::optional<std::vector<std::byte>> ArchiveReader::ReadFile(const ArchiveEntryView& entry,
                                                              std::string& reason) const {
  std::vector<std::byte> data;
  // This sink never refuses a piece, so a failure always comes from reading or decoding, and the
  // bytes gathered until then are dropped.
  const bool ok = ReadFile(
      entry,
      [&](std::span<const std::byte> piece) {
        data.insert(data.end(), piece.begin(), piece.end());
        return true;
      },
      reason);
  if (ok) return data;
  return std::nullopt;
}

std::optional<std::uint32_t> ArchiveReader::OriginalSize(const ArchiveEntryView& entry,
                                                         std::string& reason) const {
  // Scrambling does not change a block's length, so without compression the stored length is the
  // original one.
  if (!IsCompressed(type_)) return entry.size;
  if (entry.size < kPackedBlockLengthSize) {
    reason = "packed block is shorter than its length word";
    return std::nullopt;
  }
  std::byte word[4];
  // The offset is not checked beforehand; a word outside the image makes the read fail with its
  // own reason.
  if (!ReadImage(entry.offset, word, reason)) return std::nullopt;
  // The first word of a scrambled unit depends only on the seed, that is on the unit's length.
  if (IsScrambled(type_)) ArchiveScrambleStream(entry.size).Apply(word);
  return LoadLe32(word);
}

}  // namespace sdf
