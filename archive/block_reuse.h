// Reuse of a previous archive's data blocks by a rebuild. A compressed data block depends only
// on the file's bytes, so a file whose bytes equal what an old block holds could take that
// block as it is stored, wherever it now lands, instead of being compressed again.
//
// Inflating to the same bytes does not make a stored stream the one our compressor makes:
// another deflater (an older zlib, another program, or someone crafting the file) writes other
// valid streams of the same data, and no check short of compressing again tells them apart.
// So a rebuild never writes a byte that a full build would not:
// - Take gives an old block only when a voucher says that this program wrote it (a record
//   kept when it was written, such as a hash of the block) and the block inflates to exactly
//   the file's bytes. Without a voucher it gives nothing.
// - Otherwise the file is compressed as in a full build, and TakeIfSame says whether an old
//   block is exactly those bytes, which only counts the file as reused.
//
// Candidates for a file are the old entry of the same path first, then old entries of the same
// length (a moved or renamed file), at most a few of those per file, so a rebuild of many
// changed files of one length costs a bounded amount per file. Each old block is given out at
// most once. The previous archive's directory is read by Plan, which the writer calls inside
// its guard, so that running out of memory on a hostile archive fails the build by name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive_io.h"
#include "archive/dir_table.h"
#include "archive/format.h"
#include "archive/previous_blocks.h"

namespace sdf {

// Whether `block`, an unscrambled packed block, holds exactly `data` in a zlib stream that
// begins as compress2 at level 9 begins it and ends at the block's end. Inflates in small
// pieces and compares as it goes, so a mismatch stops early and no second copy of the data is
// made. (That the stream is the one compress2 makes is not checked: no inflating can.)
bool PackedBlockHolds(std::span<const std::byte> block, std::span<const std::byte> data);

// PackedBlockHolds with the inflating state kept from one block to the next: setting it up
// again for every block would dominate the cost of small ones. One thread at a time.
class PackedBlockChecker {
 public:
  PackedBlockChecker();
  ~PackedBlockChecker();
  PackedBlockChecker(const PackedBlockChecker&) = delete;
  PackedBlockChecker& operator=(const PackedBlockChecker&) = delete;

  bool Holds(std::span<const std::byte> block, std::span<const std::byte> data);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class BlockReuse {
 public:
  // Whether `stored`, an old data block exactly as it lies in the previous archive, is one this
  // program wrote. Called from several threads at once.
  using Voucher = std::function<bool(std::span<const std::byte> stored)>;

  // Reuse for the file entries of `table` (filled and sorted) from the previous archive in
  // `image`, which must outlive this object. Only compressed types reuse anything.
  BlockReuse(const ArchiveImage& image, ArchiveType type, const DirTable& table,
             Voucher voucher = {});
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;

  // Reads the previous archive's directory and indexes its blocks by path and by length; once
  // only. Time and memory grow with the archive's real size and the table's. May throw
  // std::bad_alloc. Nothing is usable before.
  void Plan();

  // False when no block of the previous archive may be used.
  bool usable() const { return usable_; }
  // What kept the previous archive, or a part of it, from use; empty when nothing did.
  const std::string& note() const { return note_; }
  // Old blocks that may be taken.
  std::size_t candidateCount() const { return usable_ ? blocks_.size() : 0; }
  // Old blocks looked at for files so far, tried or passed over as taken: a few per file,
  // however many old blocks share a length.
  std::uint64_t examined() const { return examined_.load(); }

  // An old block, as it is stored, that the voucher vouches for and that holds exactly `data`,
  // the bytes of `entry`; nullopt when there is none (always without a voucher), and the file
  // is to be encoded. Safe to call from several threads at once.
  std::optional<std::vector<std::byte>> Take(const EntryRecord& entry,
                                             std::span<const std::byte> data);

  // After `entry`'s `originalLength` bytes were encoded into `stored`: true, and the old block
  // taken, when an old block not taken yet is exactly `stored`. Safe from several threads.
  bool TakeIfSame(const EntryRecord& entry, std::uint64_t originalLength,
                  std::span<const std::byte> stored);

 private:
  bool Claim(std::size_t block) { return !claimed_[block].exchange(true); }
  void Release(std::size_t block) { claimed_[block].store(false); }
  // Old block `block`'s stored bytes when the voucher vouches for them and they hold `data`.
  std::optional<std::vector<std::byte>> Verify(std::size_t block, std::span<const std::byte> data);
  // PackedBlockHolds with an idle checker, or a new one when every one is in use.
  bool CheckerHolds(std::span<const std::byte> block, std::span<const std::byte> data);
  // Whether old block `block` is exactly `stored`, read piece by piece.
  bool Same(std::size_t block, std::span<const std::byte> stored) const;
  // The old block kept for `entry`'s path, if any.
  std::optional<std::size_t> ByPath(const EntryRecord& entry) const;
  // Tries `tryBlock` on at most kMaxLengthCandidates blocks of the list `key` finds in `lists`
  // that are not taken, skipping for good the run of taken ones at its front.
  template <typename Result, typename Try>
  std::optional<Result> TryCandidates(const std::unordered_map<std::uint64_t, std::size_t>& lists,
                                      std::uint64_t key, Try tryBlock);
  void Index(PreviousBlocks& previous);

  const ArchiveImage& image_;
  const ArchiveType type_;
  const DirTable& table_;
  const Voucher voucher_;
  bool planned_ = false;
  std::vector<PreviousBlock> blocks_;
  // By the case-blind path of a file of the new tree whose path and length an old block has.
  std::unordered_map<std::string, std::size_t> byPath_;
  // Candidate lists, by original length (Take) and by original and stored length (TakeIfSame);
  // blocks kept for a path are in none of them.
  std::vector<std::vector<std::uint32_t>> lists_;
  std::unique_ptr<std::atomic<std::size_t>[]> listStart_;
  std::unordered_map<std::uint64_t, std::size_t> byLength_;
  std::unordered_map<std::uint64_t, std::size_t> byLengths_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  // Checkers not in use, as many as threads have verified blocks at one time.
  // They are kept here, not in thread_local objects: the Windows build's runtime runs the
  // destructors of thread_local objects at a thread's exit after it has freed their storage.
  std::mutex idleCheckersMutex_;
  std::vector<std::unique_ptr<PackedBlockChecker>> idleCheckers_;
  std::atomic<std::uint64_t> examined_{0};
  bool usable_ = false;
  std::string note_;
};


}  // namespace sdf
