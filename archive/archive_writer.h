// Writes the archive held by a filled and sorted DirTable. The directory area is laid out
// first (its size depends only on the names), written with placeholders, the file data follows
// in one pass, and the directory is rewritten in place with the final sizes and offsets.
//
// The writer reads the files through an InputOpener and writes through an ArchiveOutput, so it
// never touches a disk itself (builder/archive_file.h writes a file, replaced only once it is
// complete; archive/memory_io.h keeps everything in memory). When anything fails the result
// says so and names every problem, and the output is to be thrown away.
//
// The data pass runs read -> encode -> write: files are read and encoded (the pure
// EncodeDataBlock) on several threads and written in archive order, so the bytes are the same
// for any number of threads. Per file it either encodes the bytes it read or, given a
// BlockReuse, takes a previous archive's block that is vouched to be the block a fresh encode
// would make and holds exactly those bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/block_reuse.h"
#include "archive/dir_table.h"
#include "archive/format.h"
#include "platform/problem.h"
#include "platform/debug_output.h"

namespace sdf {

struct WriteProgress {
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;   // input bytes read and written so far
  std::uint64_t bytesTotal = 0;  // input bytes as measured when the files were added
};

// A strong digest of a data block's bytes as stored (builder/rebuild_index.h makes it).
using BlockDigest = std::array<std::byte, 16>;

// A block of a previous archive that stands for a file without the file being read.
struct VouchedBlock {
  const ArchiveImage* image = nullptr;  // the previous archive; outlives the write
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  BlockDigest digest{};
};

// What a rebuild knows beyond the bytes: which old blocks need no proof, because the rebuild
// recorded writing them for files that have not changed since, and a record of every block
// written now, for the next rebuild.
class BlockLedger {
 public:
  virtual ~BlockLedger() = default;
  // On an encoding thread, before `entry`'s file is opened: the old block that encoding the
  // file now would give, when that is known for certain; the file is then not read and the
  // block is copied as it is. nullopt: the file is read as usual.
  virtual std::optional<VouchedBlock> Vouch(const EntryRecord& entry) = 0;
  // On an encoding thread, when a file not vouched for is open and before any of it is read.
  virtual void Opened(const EntryRecord& entry, const InputFile& file) = 0;
  // On an encoding thread: the digest of a block's stored bytes.
  virtual BlockDigest Digest(std::span<const std::byte> stored) const = 0;
  // On the writing thread, in archive order, for every file's block once written at `offset`.
  virtual void Written(const EntryRecord& entry, std::uint64_t offset, std::uint32_t size,
                       const BlockDigest& digest) = 0;
};

struct WriteOptions {
  DebugOutput debug;  // receives the writer's "Couldn't ..." lines
  // Called on the writing thread after every file, in archive order.
  std::function<void(const WriteProgress&)> progress;
  unsigned jobs = 0;  // threads that read and encode; 0 means one per core
  // Bytes of file data read or encoded but not yet written, at most; a larger file goes alone.
  std::uint64_t memoryBudget = std::uint64_t{256} << 20;
  // Set by another thread to stop the write; looked at between files and between the chunks
  // of a file's encoding. The result is then `cancelled` and the output unfinished, for the
  // caller to drop.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the encoding threads as input is taken in, with the entry's source path: with 0
  // bytes as a file starts, then with the bytes of each chunk read or encoded (at most 1 MiB),
  // so that progress moves inside a large file; a reused file's bytes come in one step. Called
  // from several threads at once.
  std::function<void(const std::string& file, std::uint64_t bytes)> inputProgress;
  // The previous archive's blocks; planned by the writer (BlockReuse::Plan) before the data
  // pass. Every file is encoded when null.
  BlockReuse* reuse = nullptr;
  // Told of every block, and asked first for each file; null: nothing is vouched for.
  BlockLedger* ledger = nullptr;
};

struct WriteResult {
  bool ok = false;         // every byte of the archive was written
  bool cancelled = false;  // stopped through WriteOptions::cancel
  std::vector<Problem> problems;
  std::uint32_t fileCount = 0;
  std::uint64_t bytesIn = 0;      // file bytes read
  std::uint64_t bytesOut = 0;     // size of the archive
  std::uint32_t filesReused = 0;  // files whose block was taken from the previous archive
  std::uint64_t bytesReused = 0;  // stored bytes of those blocks
  // Of filesReused, those whose block the ledger vouched for: copied without reading the file.
  std::uint32_t filesVouched = 0;
};

// Writes `table` as an archive of `type` to `output`, reading each file entry's sourcePath
// through `inputs`. Sets the records' block offsets and lengths and the entries' final sizes
// and offsets; the tree stays usable for inspection. An unknown type, or an archive too large
// for the format that is known as such beforehand, writes nothing.
WriteResult WriteArchive(DirTable& table, ArchiveType type, const InputOpener& inputs,
                         ArchiveOutput& output, const WriteOptions& options = {});

}  // namespace sdf
