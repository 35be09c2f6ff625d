#include "archive/block_reuse.h"

#ifdef SDF_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// The two bytes compress2 puts at the head of a level 9 stream (deflate, 32 KiB window,
// "maximum compression" level bits). Other levels write other bytes.
constexpr std::byte kLevel9Header[2] = {std::byte{0x78}, std::byte{0xDA}};

// An old block of a file's length is tried for at most this many files besides the file of its
// own path, so a changed file among many of one length costs a bounded amount of work.
constexpr std::size_t kMaxLengthCandidates = 8;

// Old blocks are compared with a new one through a window of this size.
constexpr std::size_t kCompareWindow = 64 * 1024;

#ifdef SDF_HAVE_LIBDEFLATE
// Blocks up to this length are inflated whole by libdeflate, which is several times faster
// than zlib's inflate and reads the same streams; larger ones go through zlib in pieces, so no
// checker holds more than this much beyond the data it compares.
constexpr std::size_t kWholeInflateLimit = 4 << 20;
#endif

// The name of an old entry under the directory entry `parent`, as a key of one map.
std::string ChildKey(std::uint32_t parent, std::string_view name) {
  std::string key(4, '\0');
  StoreLe32(reinterpret_cast<std::byte*>(key.data()), parent);
  key += name;
  return key;
}

}  // namespace

struct PackedBlockChecker::State {
  // Reset for each block.
  PackedBlockInflater inflater{0};
#ifdef SDF_HAVE_LIBDEFLATE
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  // Grown, by doubling, to hold the longest data inflated whole so far, at most the limit:
  // allocating megabytes per block costs more, with many threads, than the inflating itself.
  std::unique_ptr<std::byte[]> out;
  std::size_t outSize = 0;
  ~State() { libdeflate_free_decompressor(decompressor); }

  // Whether `stream` is one zlib stream, ending at its end, of exactly `data`. nullopt when
  // the data is too long to be inflated whole.
  std::optional<bool> InflatesWholeTo(std::span<const std::byte> stream,
                                      std::span<const std::byte> data) {
    if (data.size() > kWholeInflateLimit || !decompressor) return std::nullopt;
    if (outSize < data.size()) {
      outSize = std::max(data.size(), std::min(2 * outSize, kWholeInflateLimit));
      out.reset(new std::byte[outSize]);
    }
    std::size_t in = 0, produced = 0;
    const auto status = libdeflate_zlib_decompress_ex(decompressor, stream.data(), stream.size(),
                                                      out.get(), data.size(), &in, &produced);
    // Every byte compared is one the decompressor wrote.
    return status == LIBDEFLATE_SUCCESS && in == stream.size() && produced == data.size() &&
           (produced == 0 || std::memcmp(out.get(), data.data(), produced) == 0);
  }
#endif
};

PackedBlockChecker::PackedBlockChecker() : state_(std::make_unique<State>()) {}
PackedBlockChecker::~PackedBlockChecker() = default;

bool PackedBlockChecker::Holds(std::span<const std::byte> block,
                               std::span<const std::byte> data) {
  if (block.size() < kPackedBlockLengthSize + sizeof kLevel9Header ||
      LoadLe32(block.data()) != data.size()) {
    return false;
  }
  std::span<const std::byte> stream = block.subspan(kPackedBlockLengthSize);
  if (!std::equal(std::begin(kLevel9Header), std::end(kLevel9Header), stream.begin())) {
    return false;
  }
#ifdef SDF_HAVE_LIBDEFLATE
  if (auto whole = state_->InflatesWholeTo(stream, data)) return *whole;
#endif
  PackedBlockInflater& inflater = state_->inflater;
  inflater.Reset(data.size());
  std::size_t compared = 0;
  const ByteSink compare = [&](std::span<const std::byte> piece) {
    if (piece.size() > data.size() - compared ||
        std::memcmp(piece.data(), data.data() + compared, piece.size()) != 0) {
      return false;
    }
    compared += piece.size();
    return true;
  };
  std::string error;
  return inflater.Feed(block, compare, error) && inflater.Finish(compare, error) &&
         compared == data.size();
}

bool PackedBlockHolds(std::span<const std::byte> block, std::span<const std::byte> data) {
  PackedBlockChecker checker;
  return checker.Holds(block, data);
}

BlockReuse::BlockReuse(const ArchiveImage& image, ArchiveType type, const DirTable& table,
                       Voucher voucher)
    : image_(image), type_(type), table_(table), voucher_(std::move(voucher)) {}

void BlockReuse::Plan() {
  if (planned_) return;
  planned_ = true;
  PreviousBlocks previous = ListPreviousBlocks(image_, type_);
  note_ = std::move(previous.note);
  if (previous.blocks.empty()) {
    if (note_.empty()) note_ = "it holds no files";
    return;
  }
  Index(previous);
  usable_ = true;
}

void BlockReuse::Index(PreviousBlocks& previous) {
  blocks_ = std::move(previous.blocks);
  const std::vector<DirectoryNode>& nodes = previous.directory.nodes();
  std::vector<std::uint32_t> blockOfNode(nodes.size(), DirectoryNode::kNoParent);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    blockOfNode[blocks_[i].node] = static_cast<std::uint32_t>(i);
  }
  // The old tree by parent and name, so that a new file's path is found one component at a
  // time: no old entry's full path is ever made.
  std::unordered_map<std::string, std::uint32_t> children;
  children.reserve(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    children.emplace(ChildKey(nodes[i].parent, previous.directory.NameOf(nodes[i])), i);
  }
  std::vector<bool> keptForPath(blocks_.size(), false);
  for (const DirRecord& record : table_.records()) {
    for (const EntryRecord& entry : record.entries) {
      if (entry.IsDirectory()) continue;
      std::string path = CaseBlindKey(entry.fullPath);
      std::uint32_t at = DirectoryNode::kNoParent;
      std::string_view rest = path;
      bool found = true;
      while (found && !rest.empty()) {
        const std::size_t slash = rest.find('/');
        auto child = children.find(ChildKey(at, rest.substr(0, slash)));
        found = child != children.end();
        if (found) at = child->second;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
      if (!found || at == DirectoryNode::kNoParent) continue;
      const std::uint32_t block = blockOfNode[at];
      if (block == DirectoryNode::kNoParent || blocks_[block].originalLength != entry.size)
        continue;
      if (byPath_.emplace(std::move(path), block).second) keptForPath[block] = true;
    }
  }
  for (std::uint32_t i = 0; i < blocks_.size(); ++i) {
    if (keptForPath[i]) continue;
    const std::uint64_t length = blocks_[i].originalLength;
    for (auto [map, key] :
         {std::pair{&byLength_, length}, std::pair{&byLengths_, length << 32 | blocks_[i].size}}) {
      auto [list, added] = map->try_emplace(key, lists_.size());
      if (added) lists_.emplace_back();
      lists_[list->second].push_back(i);
    }
  }
  listStart_ = std::make_unique<std::atomic<std::size_t>[]>(lists_.size());
  claimed_ = std::make_unique<std::atomic<bool>[]>(blocks_.size());
}

std::optional<std::size_t> BlockReuse::ByPath(const EntryRecord& entry) const {
  auto found = byPath_.find(CaseBlindKey(entry.fullPath));
  if (found == byPath_.end()) return std::nullopt;
  return found->second;
}

template <typename Result, typename Try>
std::optional<Result> BlockReuse::TryCandidates(
    const std::unordered_map<std::uint64_t, std::size_t>& lists, std::uint64_t key, Try tryBlock) {
  auto found = lists.find(key);
  if (found == lists.end()) return std::nullopt;
  const std::vector<std::uint32_t>& list = lists_[found->second];
  std::atomic<std::size_t>& start = listStart_[found->second];
  // The blocks taken at the front stay taken: every later file starts behind them, so a long
  // list costs each file its few tries, not the whole list.
  const std::size_t first = start.load();
  std::size_t at = first;
  while (at < list.size() && claimed_[list[at]].load()) ++at;
  for (std::size_t seen = first; seen < at && !start.compare_exchange_weak(seen, at);) {
  }
  std::size_t tried = 0;
  std::optional<Result> result;
  for (; !result && at < list.size() && tried < kMaxLengthCandidates; ++at, ++tried) {
    result = tryBlock(list[at]);
  }
  examined_ += at - first;
  return result;
}

bool BlockReuse::CheckerHolds(std::span<const std::byte> block, std::span<const std::byte> data) {
  std::unique_ptr<PackedBlockChecker> checker;
  {
    std::lock_guard lock(idleCheckersMutex_);
    if (!idleCheckers_.empty()) {
      checker = std::move(idleCheckers_.back());
      idleCheckers_.pop_back();
    }
  }
  if (!checker) checker = std::make_unique<PackedBlockChecker>();
  const bool holds = checker->Holds(block, data);
  std::lock_guard lock(idleCheckersMutex_);
  idleCheckers_.push_back(std::move(checker));
  return holds;
}

std::optional<std::vector<std::byte>> BlockReuse::Verify(std::size_t index,
                                                         std::span<const std::byte> data) {
  const PreviousBlock& block = blocks_[index];
  std::vector<std::byte> stored(block.size);
  if (!image_.ReadAt(block.offset, stored) || !voucher_(stored)) return std::nullopt;
  // In place, and scrambled back afterwards, which gives the stored bytes exactly: a copy
  // would be quicker but holds the block twice.
  if (IsScrambled(type_)) ScrambleArchive(stored);
  if (!CheckerHolds(stored, data)) return std::nullopt;
  if (IsScrambled(type_)) ScrambleArchive(stored);
  return stored;
}

std::optional<std::vector<std::byte>> BlockReuse::Take(const EntryRecord& entry,
                                                       std::span<const std::byte> data) {
  if (!usable_ || !voucher_ || data.size() > layout::kMaxFileSize) return std::nullopt;
  auto tryBlock = [&](std::size_t index) -> std::optional<std::vector<std::byte>> {
    if (!Claim(index)) return std::nullopt;
    auto stored = Verify(index, data);
    if (!stored) Release(index);
    return stored;
  };
  if (auto own = ByPath(entry); own && blocks_[*own].originalLength == data.size()) {
    ++examined_;
    if (auto stored = tryBlock(*own)) return stored;
  }
  return TryCandidates<std::vector<std::byte>>(byLength_, data.size(), tryBlock);
}

bool BlockReuse::Same(std::size_t index, std::span<const std::byte> stored) const {
  const PreviousBlock& block = blocks_[index];
  if (block.size != stored.size()) return false;
  std::vector<std::byte> window(std::min(kCompareWindow, stored.size()));
  for (std::size_t done = 0; done < stored.size();) {
    const auto piece = std::span(window).first(std::min(window.size(), stored.size() - done));
    if (!image_.ReadAt(block.offset + done, piece) ||
        std::memcmp(piece.data(), stored.data() + done, piece.size()) != 0) {
      return false;
    }
    done += piece.size();
  }
  return true;
}

bool BlockReuse::TakeIfSame(const EntryRecord& entry, std::uint64_t originalLength,
                            std::span<const std::byte> stored) {
  if (!usable_ || originalLength > layout::kMaxFileSize || stored.size() > layout::kMaxFileSize) {
    return false;
  }
  auto tryBlock = [&](std::size_t index) -> std::optional<bool> {
    if (!Claim(index)) return std::nullopt;
    if (Same(index, stored)) return true;
    Release(index);
    return std::nullopt;
  };
  if (auto own = ByPath(entry); own && blocks_[*own].originalLength == originalLength) {
    ++examined_;
    if (tryBlock(*own)) return true;
  }
  return TryCandidates<bool>(byLengths_, originalLength << 32 | stored.size(), tryBlock)
      .has_value();
}

}  // namespace sdf
