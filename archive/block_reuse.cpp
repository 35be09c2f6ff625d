#include "archive/block_reuse.h"

#include <zlib.h>
#ifdef SDF_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// The two bytes compress2 puts at the head of a level 9 stream (deflate, 32 KiB window,
// "maximum compression" level bits). Other levels write other bytes.
constexpr std::byte kLevel9Header[2] = {std::byte{0x78}, std::byte{0xDA}};

// An old block is tried for at most this many files of its length besides the file of its
// own path, so a changed file among many of one length costs a bounded number of inflates.
constexpr std::size_t kMaxLengthCandidates = 8;

// The blocks compressed again to check where the archive's blocks come from: a few, spread
// over the archive, of middling size (tiny ones come out the same from most deflaters), and
// not much work in all.
constexpr std::size_t kSampleCount = 8;
constexpr std::uint32_t kSampleMinLength = 1024;
constexpr std::uint32_t kSampleMaxLength = 256 * 1024;
constexpr std::uint64_t kSampleBudget = 1024 * 1024;

constexpr std::size_t kInflatePiece = 64 * 1024;

#ifdef SDF_HAVE_LIBDEFLATE
// Blocks up to this length are inflated whole by libdeflate, which is several times faster
// than zlib's inflate and reads the same streams; larger ones go through zlib in pieces, so no
// thread holds more than this much beyond the data it compares.
constexpr std::size_t kWholeInflateLimit = 4 << 20;

// Whether `stream` is one zlib stream, ending at its end, of exactly `data`. nullopt when the
// data is too long to be inflated whole.
std::optional<bool> InflatesWholeTo(std::span<const std::byte> stream,
                                    std::span<const std::byte> data) {
  if (data.size() > kWholeInflateLimit) return std::nullopt;
  // Kept per thread: mapping and unmapping megabytes per block costs more, with many threads,
  // than the inflating itself. At most the limit per thread.
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::unique_ptr<std::byte[]> out{new std::byte[kWholeInflateLimit]};
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  if (!decompressor.d) return std::nullopt;
  std::size_t in = 0, out = 0;
  const auto status =
      libdeflate_zlib_decompress_ex(decompressor.d, stream.data(), stream.size(),
                                    decompressor.out.get(), data.size(), &in, &out);
  // Every byte compared is one the decompressor wrote.
  return status == LIBDEFLATE_SUCCESS && in == stream.size() && out == data.size() &&
         (out == 0 || std::memcmp(decompressor.out.get(), data.data(), out) == 0);
}
#endif

}  // namespace

bool PackedBlockHolds(std::span<const std::byte> block, std::span<const std::byte> data) {
  if (block.size() < kPackedBlockLengthSize + sizeof kLevel9Header ||
      LoadLe32(block.data()) != data.size() ||
      block.size() - kPackedBlockLengthSize > std::numeric_limits<uInt>::max()) {
    return false;
  }
  std::span<const std::byte> stream = block.subspan(kPackedBlockLengthSize);
  if (!std::equal(std::begin(kLevel9Header), std::end(kLevel9Header), stream.begin())) {
    return false;
  }
#ifdef SDF_HAVE_LIBDEFLATE
  if (auto whole = InflatesWholeTo(stream, data)) return *whole;
#endif
  // One inflate state and buffer per thread: setting them up per block would dominate the
  // cost of small files.
  struct Inflater {
    z_stream z{};
    bool ready = inflateInit(&z) == Z_OK;
    std::vector<std::byte> piece = std::vector<std::byte>(kInflatePiece);
    ~Inflater() {
      if (ready) inflateEnd(&z);
    }
  };
  thread_local Inflater inflater;
  if (!inflater.ready || inflateReset(&inflater.z) != Z_OK) return false;
  z_stream& z = inflater.z;
  std::vector<std::byte>& piece = inflater.piece;
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t compared = 0;
  bool same = false;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = piece.size() - z.avail_out;
    if (produced > data.size() - compared ||
        (produced && std::memcmp(piece.data(), data.data() + compared, produced) != 0)) {
      break;
    }
    compared += produced;
    if (status == Z_STREAM_END) {
      same = compared == data.size() && z.avail_in == 0;
      break;
    }
    // Anything else, a stream that ends early included, is a block we cannot vouch for.
    if (status != Z_OK) break;
  }
  return same;
}

BlockReuse::BlockReuse(const ArchiveImage& image, ArchiveType type, const DirTable& table)
    : image_(image), type_(type) {
  PreviousBlocks previous = ListPreviousBlocks(image, type);
  note_ = std::move(previous.note);
  blocks_ = std::move(previous.blocks);
  if (blocks_.empty()) {
    if (note_.empty()) note_ = "it holds no files";
    return;
  }
  claimed_ = std::make_unique<std::atomic<bool>[]>(blocks_.size());
  keptForPath_.assign(blocks_.size(), false);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    byPath_.emplace(blocks_[i].path, i);
    byLength_[blocks_[i].originalLength].push_back(i);
  }
  for (const DirRecord& record : table.records()) {
    for (const EntryRecord& entry : record.entries) {
      if (entry.IsDirectory()) continue;
      auto found = byPath_.find(CaseBlindKey(entry.fullPath));
      if (found != byPath_.end() && blocks_[found->second].originalLength == entry.size) {
        keptForPath_[found->second] = true;
      }
    }
  }
  const std::optional<bool> ours = SampleIsOurs();
  usable_ = ours.value_or(false);
  if (!ours) note_ = "none of its blocks is sound";
  if (ours == false) note_ = "its blocks were not compressed as this program compresses them";
}

std::optional<bool> BlockReuse::SampleIsOurs() {
  std::vector<std::size_t> middling, others;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const std::uint32_t length = blocks_[i].originalLength;
    (length >= kSampleMinLength && length <= kSampleMaxLength ? middling : others).push_back(i);
  }
  std::vector<std::size_t> order;
  // Evenly spread over the middling blocks, then the others from the smallest up.
  for (std::size_t k = 0; k < middling.size() && k < kSampleCount; ++k) {
    order.push_back(middling[k * middling.size() / std::min(middling.size(), kSampleCount)]);
  }
  std::sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
    return blocks_[a].originalLength < blocks_[b].originalLength;
  });
  order.insert(order.end(), others.begin(), others.end());

  std::size_t checked = 0;
  std::uint64_t spent = 0;
  for (std::size_t i : order) {
    if (checked == kSampleCount || (checked > 0 && spent >= kSampleBudget)) break;
    const PreviousBlock& block = blocks_[i];
    std::vector<std::byte> stored(block.size);
    if (!image_.ReadAt(block.offset, stored)) continue;
    if (IsScrambled(type_)) ScrambleArchive(stored);
    std::string error;
    auto data = DecodePackedBlock(stored, block.originalLength, error);
    // A damaged block says nothing about the compressor; it is simply never reused.
    if (!data) continue;
    auto again = EncodePackedBlock(*data);
    if (!again || *again != stored) return false;
    ++checked;
    spent += block.originalLength;
  }
  if (checked == 0) return std::nullopt;
  return true;
}

std::optional<std::vector<std::byte>> BlockReuse::Verify(std::size_t index,
                                                         std::span<const std::byte> data) {
  const PreviousBlock& block = blocks_[index];
  std::vector<std::byte> stored(block.size);
  if (!image_.ReadAt(block.offset, stored)) return std::nullopt;
  // In place, and scrambled back afterwards, which gives the stored bytes exactly: a copy
  // would be quicker but holds the block twice.
  if (IsScrambled(type_)) ScrambleArchive(stored);
  if (!PackedBlockHolds(stored, data)) return std::nullopt;
  if (IsScrambled(type_)) ScrambleArchive(stored);
  return stored;
}

std::optional<std::vector<std::byte>> BlockReuse::Take(const EntryRecord& entry,
                                                       std::span<const std::byte> data) {
  if (!usable_ || data.size() > layout::kMaxFileSize) return std::nullopt;
  auto tryBlock = [&](std::size_t index) -> std::optional<std::vector<std::byte>> {
    if (!Claim(index)) return std::nullopt;
    auto stored = Verify(index, data);
    if (!stored) Release(index);
    return stored;
  };
  if (auto found = byPath_.find(CaseBlindKey(entry.fullPath)); found != byPath_.end()) {
    if (blocks_[found->second].originalLength == data.size()) {
      if (auto stored = tryBlock(found->second)) return stored;
    }
  }
  auto sameLength = byLength_.find(static_cast<std::uint32_t>(data.size()));
  if (sameLength == byLength_.end()) return std::nullopt;
  std::size_t tried = 0;
  for (std::size_t index : sameLength->second) {
    if (keptForPath_[index] || claimed_[index].load()) continue;
    if (tried++ == kMaxLengthCandidates) break;
    if (auto stored = tryBlock(index)) return stored;
  }
  return std::nullopt;
}

}  // namespace sdf
