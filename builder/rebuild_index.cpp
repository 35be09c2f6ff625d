#include "builder/rebuild_index.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <thread>

#include "archive/block_reuse.h"
#include "archive/keys.h"
#include "archive/packed_block.h"
#include "archive/rolling_xor.h"
#include "builder/blake2b.h"
#include "builder/archive_file_image.h"
#include "platform/cache_dir.h"
#include "platform/little_endian.h"
#include "platform/native_path.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

constexpr char kMagic[8] = {'S', 'D', 'F', 'R', 'I', 'D', 'X', '1'};
constexpr std::size_t kStatusSize = 5 * 8;
// A path of at least one byte and its record.
constexpr std::size_t kSmallestFileRecord = 4 + 1 + kStatusSize + 4 + 4 + sizeof(BlockDigest);
// Far beyond the index of any archive the format can hold (4 GiB of blocks of 12 bytes or
// more, about 100 bytes each in the index), and little next to the files such a build reads.
constexpr std::uint64_t kMaxIndexSize = std::uint64_t{1} << 30;

class Writer {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::byte*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  void U32(std::uint32_t value) {
    std::byte b[4];
    StoreLe32(b, value);
    Bytes(b, 4);
  }
  void U64(std::uint64_t value) {
    std::byte b[8];
    StoreLe32(b, static_cast<std::uint32_t>(value));
    StoreLe32(b + 4, static_cast<std::uint32_t>(value >> 32));
    Bytes(b, 8);
  }
  void Status(const FileStatus& status) {
    U64(status.size);
    U64(static_cast<std::uint64_t>(status.modifiedNs));
    U64(static_cast<std::uint64_t>(status.changedNs));
    U64(status.device);
    U64(status.inode);
  }
  std::vector<std::byte>& out() { return out_; }
  void Reserve(std::size_t size) { out_.reserve(size); }

 private:
  std::vector<std::byte> out_;
};

// Reads fields from bytes known to be at least as long as each read asks; every read checks.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }
  std::span<const std::byte> Take(std::size_t size) {
    if (!ok_ || size > left()) {
      ok_ = false;
      return {};
    }
    auto part = bytes_.subspan(at_, size);
    at_ += size;
    return part;
  }
  std::uint32_t U32() {
    auto b = Take(4);
    return ok_ ? LoadLe32(b.data()) : 0;
  }
  std::uint64_t U64() {
    const std::uint64_t low = U32();
    return low | std::uint64_t{U32()} << 32;
  }
  std::string Text(std::size_t size) {
    auto b = Take(size);
    return ok_ ? std::string(reinterpret_cast<const char*>(b.data()), b.size()) : std::string();
  }
  FileStatus Status() {
    FileStatus status;
    status.size = U64();
    status.modifiedNs = static_cast<std::int64_t>(U64());
    status.changedNs = static_cast<std::int64_t>(U64());
    status.device = U64();
    status.inode = U64();
    return status;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Paths as the tree keeps a file's source path: '/' for both separators.
char NormalChar(char c) {
  return c == '\\' ? '/' : c;
}

int ComparePaths(std::string_view a, std::string_view b) {
  // Most paths have no backslash: then the bytes compare as they are.
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(NormalChar(a[i]));
    const auto y = static_cast<unsigned char>(NormalChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string NormalPath(std::string_view path) {
  std::string normal(path);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  return normal;
}

std::filesystem::path Resolve(const std::filesystem::path& baseDir, std::string_view path) {
  return baseDir / PathFromUtf8(NormalPath(path));
}

std::string Hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    text += kDigits[static_cast<unsigned>(b) >> 4];
    text += kDigits[static_cast<unsigned>(b) & 15];
  }
  return text;
}

// The digest of `size` bytes of `file` from the start, read in pieces.
std::optional<BlockDigest> DigestOfHead(const File& file, std::uint64_t size) {
  constexpr std::uint64_t kPiece = 1 << 20;
  std::vector<std::byte> piece(static_cast<std::size_t>(std::min(size, kPiece)));
  Blake2b hash(sizeof(BlockDigest));
  std::error_code error;
  for (std::uint64_t at = 0; at < size;) {
    const std::span<std::byte> part(piece.data(),
                                    static_cast<std::size_t>(std::min(size - at, kPiece)));
    auto got = file.ReadAt(at, part, error);
    if (!got || *got != part.size()) return std::nullopt;
    hash.Update(part);
    at += part.size();
  }
  BlockDigest digest;
  hash.Final(digest);
  return digest;
}

}  // namespace

void RebuildIndex::AddFile(std::string_view path, IndexedFile file) {
  file.pathOffset = static_cast<std::uint32_t>(paths.size());
  file.pathLength = static_cast<std::uint32_t>(path.size());
  paths.append(path);
  std::replace(paths.begin() + file.pathOffset, paths.end(), '\\', '/');
  files.push_back(file);
}

bool RebuildIndex::IsRacy(const FileStatus& status) const {
  const std::int64_t from = buildStartNs - kRacyMarginNs;
  return status.modifiedNs >= from || status.changedNs >= from;
}

std::string CompressorIdentity() {
  return std::string("sdf packed blocks 1; zlib ") + zlibVersion() + " level 9";
}

std::vector<std::byte> SerializeRebuildIndex(const RebuildIndex& index) {
  Writer w;
  // Header and check, then per file its path's length, status, block and digest.
  constexpr std::size_t kPerFile = 4 + 5 * 8 + 4 + 4 + sizeof(BlockDigest);
  w.Reserve(1024 + index.compressor.size() + index.baseDir.size() + index.paths.size() +
            index.files.size() * kPerFile);
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(static_cast<std::uint32_t>(index.compressor.size()));
  w.Bytes(index.compressor.data(), index.compressor.size());
  w.U32(index.archiveType);
  w.U32(static_cast<std::uint32_t>(index.baseDir.size()));
  w.Bytes(index.baseDir.data(), index.baseDir.size());
  w.Status(index.archive);
  w.U32(index.dataStart);
  w.Bytes(index.directoryDigest.data(), index.directoryDigest.size());
  w.U64(static_cast<std::uint64_t>(index.buildStartNs));
  w.U32(static_cast<std::uint32_t>(index.files.size()));
  for (const IndexedFile& file : index.files) {
    const std::string_view path = index.PathOf(file);
    w.U32(static_cast<std::uint32_t>(path.size()));
    w.Bytes(path.data(), path.size());
    w.Status(file.status);
    w.U32(file.blockOffset);
    w.U32(file.blockSize);
    w.Bytes(file.digest.data(), file.digest.size());
  }
  const BlockDigest check = Blake2b128(w.out());
  w.Bytes(check.data(), check.size());
  return std::move(w.out());
}

std::optional<RebuildIndex> ParseRebuildIndex(std::span<const std::byte> bytes, std::string& why) {
  if (bytes.size() < sizeof kMagic + sizeof(BlockDigest) ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    why = "not a rebuild index";
    return std::nullopt;
  }
  const auto body = bytes.first(bytes.size() - sizeof(BlockDigest));
  const BlockDigest check = Blake2b128(body);
  if (std::memcmp(check.data(), bytes.data() + body.size(), check.size()) != 0) {
    why = "the index is damaged";
    return std::nullopt;
  }
  Reader r(body);
  r.Take(sizeof kMagic);
  RebuildIndex index;
  index.compressor = r.Text(r.U32());
  index.archiveType = r.U32();
  const std::uint32_t baseDirLength = r.U32();
  index.baseDir = r.Text(baseDirLength);
  index.archive = r.Status();
  index.dataStart = r.U32();
  auto digest = r.Take(index.directoryDigest.size());
  if (r.ok()) std::copy(digest.begin(), digest.end(), index.directoryDigest.begin());
  index.buildStartNs = static_cast<std::int64_t>(r.U64());
  const std::uint32_t count = r.U32();
  // The count is believed only as far as the bytes there can hold that many records.
  if (!r.ok() || count > r.left() / kSmallestFileRecord) {
    why = "the index is damaged";
    return std::nullopt;
  }
  index.files.reserve(count);
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    const auto pathBytes = r.Take(r.U32());
    const std::string_view path(reinterpret_cast<const char*>(pathBytes.data()), pathBytes.size());
    IndexedFile file;
    file.status = r.Status();
    file.blockOffset = r.U32();
    file.blockSize = r.U32();
    auto fileDigest = r.Take(file.digest.size());
    if (!r.ok() || path.empty()) break;
    std::copy(fileDigest.begin(), fileDigest.end(), file.digest.begin());
    index.AddFile(path, file);
  }
  if (!r.ok() || index.files.size() != count || r.left() != 0) {
    why = "the index is damaged";
    return std::nullopt;
  }
  return index;
}

std::optional<std::filesystem::path> RebuildIndexPath(const std::filesystem::path& archive,
                                                      std::error_code& error) {
  auto folder = UserCacheDirectory(error);
  if (!folder) return std::nullopt;
  const std::string key = Utf8FromPath(archive.lexically_normal());
  const BlockDigest digest = Blake2b128(std::as_bytes(std::span(key.data(), key.size())));
  return *folder / PathFromUtf8("rebuild-" + Hex(digest) + ".idx");
}

std::optional<RebuildIndex> ReadRebuildIndex(const std::filesystem::path& file, std::string& why) {
  std::error_code error;
  auto opened = File::OpenForReading(file, error);
  if (!opened) {
    why = error == std::errc::no_such_file_or_directory ? "no index of it yet"
                                                        : "its index cannot be read (" +
                                                              error.message() + ")";
    return std::nullopt;
  }
  auto bytes = opened->ReadToEnd(kMaxIndexSize, error);
  if (!bytes) {
    why = "its index cannot be read (" + error.message() + ")";
    return std::nullopt;
  }
  return ParseRebuildIndex(*bytes, why);
}

bool WriteRebuildIndex(const std::filesystem::path& file, const RebuildIndex& index,
                       std::error_code& error) {
  ReplaceOptions options;
  options.syncOnCommit = false;  // a cache: a lost or torn index is only ignored
  auto out = ReplacingFile::Create(file, options, error);
  if (!out) return false;
  return out->file().Write(SerializeRebuildIndex(index), error) && out->Commit(error);
}

RebuildSession::RebuildSession(const std::filesystem::path& target, ArchiveType type,
                               const std::filesystem::path& baseDir,
                               const std::vector<std::string>& entries, bool useIndex,
                               unsigned jobs)
    : target_(target), type_(type), baseDir_(baseDir), entries_(entries) {
  std::error_code error;
  // The new index's temporary file is made first: its time, from the clock that stamps the
  // files, comes before any file is looked at. A cache folder inside the tree being packed is
  // not used: the index would end up in the next archive.
  auto path = RebuildIndexPath(target_, error);
  if (path && PathBelow(Utf8FromPath(baseDir_.lexically_normal()),
                        Utf8FromPath(path->parent_path().lexically_normal()))) {
    path.reset();
    error = std::make_error_code(std::errc::operation_not_permitted);
    note_ = "no rebuild index (the cache folder lies inside the base directory)";
  }
  if (path) {
    ReplaceOptions options;
    options.syncOnCommit = false;  // a cache: a lost or torn index is only ignored
    if (auto file = ReplacingFile::Create(*path, options, error)) indexFile_.emplace(std::move(*file));
    if (indexFile_) {
      auto status = StatusOf(indexFile_->file(), error);
      if (status) {
        buildStartNs_ = std::min(status->modifiedNs, status->changedNs);
      } else {
        indexFile_.reset();
      }
    }
  }
  if (!indexFile_ && note_.empty()) note_ = "no rebuild index (" + error.message() + ")";
  if (useIndex && indexFile_) LoadIndex();
  StatEntries(jobs);
  upToDate_ = AllAsRecorded();
  if (upToDate_) return;
  // Only a write looks entries up by path and asks for old blocks.
  SortEntries();
  KeepVouchedBlocks();
}

void RebuildSession::KeepVouchedBlocks() {
  const std::size_t n = entries_.size();
  blocks_.resize(n);
  vouched_.assign(n, false);
  written_.assign(n, false);
  if (!index_) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (oldFileOf_[i] == std::numeric_limits<std::uint32_t>::max() || known_[i] != Known::kStatus) {
      continue;
    }
    const IndexedFile& file = index_->files[oldFileOf_[i]];
    if (statuses_[i] != file.status || index_->IsRacy(statuses_[i])) continue;
    blocks_[i] = {file.blockOffset, file.blockSize, file.digest};
    vouched_[i] = true;
  }
  std::vector<IndexedFile>().swap(index_->files);
  std::string().swap(index_->paths);
  std::vector<std::uint32_t>().swap(oldFileOf_);
}

bool RebuildSession::AllAsRecorded() const {
  if (!index_ || index_->files.size() != entries_.size()) return false;
  std::vector<std::size_t> racy;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (oldFileOf_[i] != i || known_[i] != Known::kStatus ||
        statuses_[i] != index_->files[i].status) {
      return false;
    }
    if (index_->IsRacy(statuses_[i])) racy.push_back(i);
  }
  return std::all_of(racy.begin(), racy.end(), [&](std::size_t i) { return ProveByContent(i); });
}

void RebuildSession::SortEntries() {
  const std::size_t n = entries_.size();
  entryOrder_.resize(n);
  for (std::size_t i = 0; i < n; ++i) entryOrder_[i] = static_cast<std::uint32_t>(i);
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    return ComparePaths(entries_[a], entries_[b]) < 0;
  };
  // A list whose names are all of one case comes in this order already, and sorting 100,000
  // paths again took as long as looking at every file.
  if (!std::is_sorted(entryOrder_.begin(), entryOrder_.end(), before)) {
    std::sort(entryOrder_.begin(), entryOrder_.end(), before);
  }
}

RebuildSession::~RebuildSession() = default;

std::uint64_t RebuildSession::archiveSize() const {
  return index_ ? index_->archive.size : 0;
}

void RebuildSession::LoadIndex() {
  // With no archive to take blocks from, an index has nothing to vouch for: not read at all,
  // as reading one of 100,000 files costs what looking at them all does.
  std::error_code error;
  auto status = RegularFileStatus(target_, error);
  if (!status) {
    note_ = "there is no archive to rebuild from";
    return;
  }
  std::string why;
  std::optional<RebuildIndex> index = ReadRebuildIndex(indexFile_->targetPath(), why);
  if (!index) {
    note_ = why;
    return;
  }
  if (index->compressor != CompressorIdentity()) {
    note_ = "its index was written by another compressor (" + index->compressor + ")";
    return;
  }
  if (index->archiveType != static_cast<std::uint32_t>(type_) ||
      index->baseDir != Utf8FromPath(baseDir_)) {
    note_ = "its index was written for another type or base directory";
    return;
  }
  auto previous = ArchiveFileImage::Open(target_, error);
  std::optional<BlockDigest> directory;
  if (previous && *status == index->archive && previous->Size() == status->size &&
      index->dataStart <= status->size) {
    directory = DigestOfHead(previous->file(), index->dataStart);
  }
  if (!directory || *directory != index->directoryDigest) {
    note_ = "the archive is not the one its index describes";
    return;
  }
  index_ = std::move(index);
  previous_ = std::move(previous);
}

void RebuildSession::StatEntries(unsigned jobs) {
  const std::size_t n = entries_.size();
  statuses_.resize(n);
  known_.assign(n, Known::kNothing);

  constexpr std::size_t kRun = 256;
  const unsigned threads = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  const FileStatusesBelow below(baseDir_);
  // Without an index, nothing is compared: the size is all the tree needs now.
  const bool whole = index_.has_value();
  RunOrderedPipeline<bool>(
      (n + kRun - 1) / kRun, threads, std::numeric_limits<std::uint64_t>::max(),
      [](std::size_t) { return std::uint64_t{0}; },
      [&](std::size_t run, unsigned) {
        std::error_code error;
        for (std::size_t i = run * kRun; i < std::min(n, (run + 1) * kRun); ++i) {
          if (whole) {
            if (auto status = below.Of(entries_[i], error)) {
              statuses_[i] = *status;
              known_[i] = Known::kStatus;
            }
          } else if (auto size = below.SizeOf(entries_[i], error)) {
            statuses_[i].size = *size;
            known_[i] = Known::kSize;
          }
        }
        return true;
      },
      [&](std::size_t run, bool) {
        for (std::size_t i = run * kRun; i < std::min(n, (run + 1) * kRun); ++i) {
          if (known_[i] != Known::kNothing) bytesIn_ += statuses_[i].size;
        }
      });

  if (!index_) return;
  // The same list as last time in the same order is the usual case; otherwise each path is
  // looked up among the old ones.
  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  oldFileOf_.assign(n, kNone);
  const std::vector<IndexedFile>& files = index_->files;
  std::vector<std::uint32_t> oldOrder;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < files.size() && ComparePaths(entries_[i], index_->PathOf(files[i])) == 0) {
      oldFileOf_[i] = static_cast<std::uint32_t>(i);
      continue;
    }
    if (oldOrder.empty() && !files.empty()) {
      oldOrder.resize(files.size());
      for (std::size_t k = 0; k < files.size(); ++k) oldOrder[k] = static_cast<std::uint32_t>(k);
      std::sort(oldOrder.begin(), oldOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return index_->PathOf(files[a]) < index_->PathOf(files[b]);
      });
    }
    const std::string path = NormalPath(entries_[i]);
    auto found = std::lower_bound(
        oldOrder.begin(), oldOrder.end(), path,
        [&](std::uint32_t k, const std::string& p) { return index_->PathOf(files[k]) < p; });
    if (found != oldOrder.end() && index_->PathOf(files[*found]) == path) oldFileOf_[i] = *found;
  }
}

std::optional<std::size_t> RebuildSession::EntryIndexOf(std::string_view sourcePath) const {
  auto found = std::lower_bound(entryOrder_.begin(), entryOrder_.end(), sourcePath,
                                [&](std::uint32_t k, std::string_view p) {
                                  return ComparePaths(entries_[k], p) < 0;
                                });
  if (found == entryOrder_.end() || ComparePaths(entries_[*found], sourcePath) != 0) {
    return std::nullopt;
  }
  return *found;
}

namespace {

// The old block of `size` bytes at `offset` when it lies in the data area of `previous`, which
// begins at `dataStart`, and its bytes still give the recorded `digest`.
bool ReadRecordedBlock(const ArchiveFileImage& previous, std::uint32_t dataStart,
                       std::uint32_t offset, std::uint32_t size, const BlockDigest& digest,
                       std::vector<std::byte>& block) {
  if (offset < dataStart || std::uint64_t{offset} + size > previous.Size()) return false;
  block.resize(size);
  return previous.ReadAt(offset, block) && Blake2b128(block) == digest;
}

// Whether `block`, as stored in an archive of `type`, is one for a file of `size` bytes: a
// stored block has its length, a packed block says it in its length word. An index that pairs
// a file with another file's block is caught here, short of one of the same length.
bool BlockIsForLength(std::span<const std::byte> block, ArchiveType type, std::uint64_t size) {
  if (!IsCompressed(type)) return block.size() == size;
  if (block.size() < kPackedBlockLengthSize) return false;
  std::array<std::byte, kPackedBlockLengthSize> word;
  std::copy_n(block.begin(), word.size(), word.begin());
  // The first word of a scrambled unit needs only its seed, that is the unit's length.
  if (IsScrambled(type)) {
    RollingXor(word, static_cast<std::uint32_t>(block.size()) ^ ArchiveKey,
               RollingXorTail::kLeave);
  }
  return LoadLe32(word.data()) == size;
}

}  // namespace

bool RebuildSession::ProveByContent(std::size_t entry) const {
  const IndexedFile& file = index_->files[oldFileOf_[entry]];
  std::vector<std::byte> block;
  if (!ReadRecordedBlock(*previous_, index_->dataStart, file.blockOffset, file.blockSize,
                         file.digest, block)) {
    return false;
  }
  std::error_code error;
  auto opened = File::OpenForReading(Resolve(baseDir_, entries_[entry]), error);
  if (!opened) return false;
  auto data = opened->ReadToEnd(layout::kMaxFileSize, error);
  if (!data) return false;
  if (IsScrambled(type_)) ScrambleArchive(block);
  if (IsCompressed(type_)) return PackedBlockHolds(block, *data);
  return block == *data;
}

std::optional<VouchedBlock> RebuildSession::Vouch(const EntryRecord& entry) {
  if (!previous_) return std::nullopt;
  // Only files whose status is as recorded and not racy have a vouched block.
  const auto i = EntryIndexOf(entry.sourcePath);
  if (!i || !vouched_[*i] || statuses_[*i].size != entry.size) return std::nullopt;
  const Block& old = blocks_[*i];
  // One buffer per thread: blocks come one after another, mostly of similar sizes.
  thread_local std::vector<std::byte> block;
  const bool sound =
      ReadRecordedBlock(*previous_, index_->dataStart, old.offset, old.size, old.digest, block) &&
      BlockIsForLength(block, type_, entry.size);
  if (block.capacity() > (std::size_t{16} << 20)) std::vector<std::byte>().swap(block);
  if (!sound) return std::nullopt;
  return VouchedBlock{previous_.get(), old.offset, old.size, old.digest};
}

void RebuildSession::Opened(const EntryRecord& entry, const InputFile& file) {
  if (index_) return;  // every whole status was taken before the write
  const auto i = EntryIndexOf(entry.sourcePath);
  if (!i || known_[*i] != Known::kSize) return;
  std::error_code error;
  if (auto status = file.Status(error)) {
    statuses_[*i] = *status;
    known_[*i] = Known::kStatus;
  }
}

BlockDigest RebuildSession::Digest(std::span<const std::byte> stored) const {
  return Blake2b128(stored);
}

void RebuildSession::Written(const EntryRecord& entry, std::uint64_t offset, std::uint32_t size,
                             const BlockDigest& digest) {
  if (auto i = EntryIndexOf(entry.sourcePath)) {
    blocks_[*i] = {static_cast<std::uint32_t>(offset), size, digest};
    written_[*i] = true;
  }
}

bool RebuildSession::Seal(const DirTable& table, File& output) {
  if (!indexFile_) return false;
  std::uint64_t dataStart = layout::kHeaderSize;
  for (const DirRecord& record : table.records()) {
    dataStart = std::max<std::uint64_t>(
        dataStart, std::uint64_t{record.blockOffset} + layout::kBlockLengthSize +
                       record.blockLength);
  }
  std::error_code error;
  auto status = StatusOf(output, error);
  if (!status) return false;
  dataStart_ = static_cast<std::uint32_t>(dataStart);
  sealed_ = status;
  return true;
}

void RebuildSession::ClosePrevious() {
  previous_.reset();
}

void RebuildSession::Save() {
  if (!indexFile_ || !sealed_) return;
  std::error_code error;
  // Only the file this build wrote is recorded, not one that took its place meanwhile; its
  // directory is read back from it (the temporary file was open for writing only).
  auto archive = File::OpenForReading(target_, error);
  auto status = archive ? StatusOf(*archive, error) : std::nullopt;
  if (!status || status->device != sealed_->device || status->inode != sealed_->inode ||
      status->size != sealed_->size) {
    return;
  }
  auto directoryDigest = DigestOfHead(*archive, dataStart_);
  if (!directoryDigest) return;
  RebuildIndex index;
  index.compressor = CompressorIdentity();
  index.archiveType = static_cast<std::uint32_t>(type_);
  index.baseDir = Utf8FromPath(baseDir_);
  index.archive = *status;
  index.dataStart = dataStart_;
  index.directoryDigest = *directoryDigest;
  index.buildStartNs = buildStartNs_;
  index.files.reserve(entries_.size());
  std::size_t pathBytes = 0;
  for (const std::string& entry : entries_) pathBytes += entry.size();
  index.paths.reserve(pathBytes);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (known_[i] != Known::kStatus || !written_[i]) return;
    IndexedFile file;
    file.status = statuses_[i];
    file.blockOffset = blocks_[i].offset;
    file.blockSize = blocks_[i].size;
    file.digest = blocks_[i].digest;
    index.AddFile(entries_[i], file);
  }
  File& out = indexFile_->file();
  if (out.Write(SerializeRebuildIndex(index), error)) indexFile_->Commit(error);
  indexFile_.reset();
}

}  // namespace sdf
