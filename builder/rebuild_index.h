// The rebuild index: what a build records of an archive it wrote, so that the next build of
// that archive can trust what it proves instead of reading every file again. It lives in the
// user's cache folder (platform/cache_dir.h), one file per archive, never beside the archive:
// it is never packed, and deleting it only makes the next build read everything.
//
// Per file of the archive, in list order: the path, the file's status when it was read
// (length, modification and change times in ns, device and inode or volume and file index),
// and where its block went with a BLAKE2b digest of the block's bytes as written. Per archive:
// the archive file's own status, a digest of its header and directory, the archive type, the
// base directory and the compressor that made the blocks.
//
// Trust: the index is used only when the archive is still the file it describes (same status,
// same directory bytes) and was made by this compressor. A file whose status equals its record
// is then known to hold the bytes that made its block, unless it was changed within a tick of
// the clock after it was read (the "racy" case): a file whose times reach to within
// kRacyMarginNs of when the build that recorded it began is read again and proven as without
// an index. The old block itself is copied only when its bytes still give the recorded digest.
// A damaged or foreign index is ignored as a whole, at a cost linear in its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/dir_table.h"
#include "archive/format.h"
#include "platform/file_status.h"
#include "platform/replacing_file.h"

namespace sdf {

class ArchiveFileImage;

// How far before the recording build's start a file's times may lie and still count as racy:
// file systems keep times as coarse as 2 s, and the clock that stamps them ticks in steps.
inline constexpr std::int64_t kRacyMarginNs = 2'000'000'000;

struct IndexedFile {
  std::uint32_t pathOffset = 0;  // in RebuildIndex::paths
  std::uint32_t pathLength = 0;
  FileStatus status;
  std::uint32_t blockOffset = 0;
  std::uint32_t blockSize = 0;
  BlockDigest digest{};
};

struct RebuildIndex {
  std::string compressor;  // CompressorIdentity() of the build that wrote it
  std::uint32_t archiveType = 0;
  std::string baseDir;  // UTF-8
  FileStatus archive;   // the archive file as committed
  std::uint32_t dataStart = 0;
  BlockDigest directoryDigest{};  // of the archive's bytes before dataStart
  std::int64_t buildStartNs = 0;  // the file system's clock before the build read any file
  std::string paths;              // every file's path, '/' as separator, back to back
  std::vector<IndexedFile> files;  // in list order

  std::string_view PathOf(const IndexedFile& file) const {
    return std::string_view(paths).substr(file.pathOffset, file.pathLength);
  }
  // Appends `path` with '/' for its separators.
  void AddFile(std::string_view path, IndexedFile file);
  // Whether a file with this status may have changed after it was read without its status
  // showing it.
  bool IsRacy(const FileStatus& status) const;
};

// What made the blocks: this program's block format and its zlib. An index of another
// compressor is never trusted, as its blocks need not be the ones this build would make.
std::string CompressorIdentity();

std::vector<std::byte> SerializeRebuildIndex(const RebuildIndex& index);
// nullopt, with the reason in `why`, for anything that is not an intact index.
std::optional<RebuildIndex> ParseRebuildIndex(std::span<const std::byte> bytes, std::string& why);

// Where the index of the archive at `archive` (an absolute path) lives; nullopt when there is
// no cache folder.
std::optional<std::filesystem::path> RebuildIndexPath(const std::filesystem::path& archive,
                                                      std::error_code& error);
std::optional<RebuildIndex> ReadRebuildIndex(const std::filesystem::path& file, std::string& why);
bool WriteRebuildIndex(const std::filesystem::path& file, const RebuildIndex& index,
                       std::error_code& error);

// One build's use of the index of its archive: checks whether the archive is up to date,
// vouches for unchanged files' blocks while the archive is written, and records the new
// archive for the next build.
class RebuildSession : public BlockLedger {
 public:
  // Looks, with `useIndex`, at the index of `target` and the archive there, and then at every
  // listed file (on `jobs` threads): at its whole status when there is an index to compare it
  // with, otherwise at its size, and at the rest when the writer opens it. Without `useIndex`
  // nothing is trusted, but the new archive is still recorded.
  RebuildSession(const std::filesystem::path& target, ArchiveType type,
                 const std::filesystem::path& baseDir, const std::vector<std::string>& entries,
                 bool useIndex, unsigned jobs);
  ~RebuildSession() override;

  // The archive at `target` is what a build of the list gives: every file is as recorded
  // (a racy one proven by its content), the list and the type are the same.
  bool upToDate() const { return upToDate_; }
  std::uint64_t archiveSize() const;
  std::uint64_t bytesIn() const { return bytesIn_; }
  // Whether blocks are vouched for, and why not when they are not.
  bool indexUsed() const { return previous_ != nullptr; }
  const std::string& note() const { return note_; }
  // A listed file's size as looked at before anything was read; nullopt for one that could not
  // be looked at.
  std::optional<std::uint64_t> MeasuredSize(std::size_t entry) const {
    if (known_[entry] == Known::kNothing) return std::nullopt;
    return statuses_[entry].size;
  }

  std::optional<VouchedBlock> Vouch(const EntryRecord& entry) override;
  // Records the status of a file that was only measured, from the writer's open file.
  void Opened(const EntryRecord& entry, const InputFile& file) override;
  BlockDigest Digest(std::span<const std::byte> stored) const override;
  void Written(const EntryRecord& entry, std::uint64_t offset, std::uint32_t size,
               const BlockDigest& digest) override;

  // After a complete write into `output` (the temporary file, flushed): notes where its data
  // begins and which file it is. False when the record cannot be made.
  bool Seal(const DirTable& table, File& output);
  // Closes the previous archive, which must not be open when the new one replaces it.
  void ClosePrevious();
  // After the commit: records the archive now at the target. Failing to is not an error of
  // the build; the next build then reads everything.
  void Save();

 private:
  void LoadIndex();
  void StatEntries(unsigned jobs);
  // Every listed file is as the index records it, a racy one proven by its content.
  bool AllAsRecorded() const;
  void SortEntries();
  // Keeps of the index only the old blocks of files as recorded, and lets go of the rest.
  void KeepVouchedBlocks();
  bool ProveByContent(std::size_t entry) const;
  std::optional<std::size_t> EntryIndexOf(std::string_view sourcePath) const;

  std::filesystem::path target_;
  ArchiveType type_;
  std::filesystem::path baseDir_;
  const std::vector<std::string>& entries_;
  std::optional<ReplacingFile> indexFile_;  // made at the start: its time is the build's start
  std::int64_t buildStartNs_ = 0;
  std::optional<RebuildIndex> index_;
  std::unique_ptr<ArchiveFileImage> previous_;
  // Per entry, in list order, kept small as a build of many files holds them all: the status
  // before anything was read, and a block: before the write the old block the index vouches
  // for (when `vouched_`), once written the new one (when `written_`).
  struct Block {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    BlockDigest digest{};
  };
  // How much of an entry's status is known. With no index to compare with, only sizes are
  // looked at before the write (on Windows a cheaper query than a whole status), and the
  // writer's open file gives the rest; so each entry is a byte, written by one encoding thread.
  enum class Known : std::uint8_t { kNothing, kSize, kStatus };
  std::vector<FileStatus> statuses_;
  std::vector<Known> known_;
  std::vector<Block> blocks_;
  std::vector<bool> vouched_;
  std::vector<bool> written_;
  std::vector<std::uint32_t> entryOrder_;  // entries sorted by path
  std::vector<std::uint32_t> oldFileOf_;   // per entry: its IndexedFile, or ~0; until vouched_
  std::uint32_t dataStart_ = 0;
  std::optional<FileStatus> sealed_;  // the sealed temporary file
  std::uint64_t bytesIn_ = 0;
  bool upToDate_ = false;
  std::string note_;
};

}  // namespace sdf
