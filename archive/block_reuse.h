// Reuse of a previous archive's data blocks by a rebuild. A compressed data block depends only
// on the file's bytes, so a file whose bytes equal what an old block holds can take that block
// as it is stored, wherever it now lands, instead of being compressed again.
//
// Matching is by content: the candidates are the old entry of the same path first, then old
// entries of the same original length (a moved or renamed file), and a candidate is taken only
// when its block descrambles to a packed block whose length word is the file's length, whose
// zlib stream starts as compress2 at level 9 starts it, inflates to exactly the file's bytes
// (compared as it inflates) and ends exactly at the block's end. Each old block is given out
// at most once.
//
// Inflating to the same bytes does not by itself make the stored stream the one our compressor
// would make: another deflater (an older zlib, another program) can write other valid streams
// of the same data. So before anything is reused, a few of the archive's own blocks are
// inflated and compressed again, and if any comes out different, no block of that archive is
// used. What remains assumed is that an archive whose sampled blocks are ours has the rest from
// the same compressor too (one archive is written by one program in one run).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

class BlockReuse {
 public:
  // Prepares reuse for the file entries of `table` (filled and sorted) from the previous
  // archive in `image`, which must outlive this object. Only compressed types reuse anything.
  BlockReuse(const ArchiveImage& image, ArchiveType type, const DirTable& table);
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;

  // False when no block of the previous archive may be used.
  bool usable() const { return usable_; }
  // What kept the previous archive, or a part of it, from use; empty when nothing did.
  const std::string& note() const { return note_; }
  // Old blocks that may be taken.
  std::size_t candidateCount() const { return usable_ ? blocks_.size() : 0; }

  // The stored block to write for `entry`, whose bytes are `data`: an old block that holds
  // exactly these bytes, as it is stored; nullopt when none does and the file must be encoded.
  // Safe to call from several threads at once.
  std::optional<std::vector<std::byte>> Take(const EntryRecord& entry,
                                             std::span<const std::byte> data);

 private:
  bool Claim(std::size_t block) { return !claimed_[block].exchange(true); }
  void Release(std::size_t block) { claimed_[block].store(false); }
  // The stored bytes of old block `block` when it holds exactly `data`.
  std::optional<std::vector<std::byte>> Verify(std::size_t block, std::span<const std::byte> data);
  // Whether sampled blocks compress again to exactly what is stored; nullopt when not one
  // block could be read and inflated.
  std::optional<bool> SampleIsOurs();

  const ArchiveImage& image_;
  const ArchiveType type_;
  std::vector<PreviousBlock> blocks_;
  std::unordered_map<std::string, std::size_t> byPath_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> byLength_;
  // Old blocks whose path and length a file of the new tree has: kept for that file.
  std::vector<bool> keptForPath_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  bool usable_ = false;
  std::string note_;
};

// Whether `block`, an unscrambled packed block, holds exactly `data` in a zlib stream that
// begins as compress2 at level 9 begins it and ends at the block's end. Inflates in small
// pieces and compares as it goes, so a mismatch stops early and no second copy of the data is
// made.
bool PackedBlockHolds(std::span<const std::byte> block, std::span<const std::byte> data);

}  // namespace sdf
