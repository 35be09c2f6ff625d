/*
 * Presents a disk file or an archive entry as one seekable run of plain bytes. Open releases the
 * previous file and lets one of the private open functions set content, size and state; the open
 * flags are set only after that succeeds. Close goes by those flags, so a failed open is undone by
 * Release and never written back. Read copies straight from memory for disk files and descrambles
 * through the archive for entries.
 */
#include "filelayer/vfs_file.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "archive/rolling_xor.h"
#include "filelayer/archive_registry.h"
#include "filelayer/process_context.h"
#include "filelayer/sdf_archive.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/replacing_file.h"

namespace sdf {
namespace {

// Sizes and positions are 32-bit: files of 4 GiB or more are refused at open.
constexpr std::uint64_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();

}  // namespace

VfsFile::VfsFile() = default;

VfsFile::VfsFile(const ArchiveRegistry& archives) : archives_(&archives) {}

VfsFile::~VfsFile() {
  Close();
}

bool VfsFile::Open(std::string_view path, std::uint32_t flags) {
  Close();
  // Release leaves path_ alone, so path() still answers after Close, but a failed Open leaves it
  // empty.
  path_.clear();
  // A 0 byte would cut the path short in the system's calls and open another file.
  if (flags == 0 || path.empty() || path.find('\0') != std::string_view::npos) return false;
  // VfsWrite alone picks the branch; any other non-zero flags open for reading, even without
  // VfsRead.
  bool opened = (flags & VfsWrite) != 0 ? OpenForWriting(path, flags) : OpenForReading(path, flags);
  if (!opened) {
    // openFlags_ is still 0, so Close would do nothing here; Release drops whatever the failed
    // open had already acquired.
    Release();
    return false;
  }
  position_ = 0;
  openFlags_ = flags;
  path_ = path;
  // The open functions assign state_ outright, so this bit has to be added after them. An archive
  // entry ends up with 4 | 1 = 5.
  if ((flags & VfsScrambled) != 0) state_ |= VfsStateScrambled;
  return true;
}

bool VfsFile::OpenForWriting(std::string_view path, std::uint32_t flags) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  // A directory that cannot be made shows as the failure to create the file below.
  MakeDirectories(file.parent_path(), error);
  if (!EnsureWritableFile(file, error)) return false;
  auto target = ReplacementTarget(file, error);
  if (!target) return false;
  auto input = File::OpenForReading(file, error);
  if (!input) return false;
  auto bytes = input->ReadToEnd(kMaxFileSize, error);
  if (!bytes) return false;
  buffer_ = std::move(*bytes);
  // The same call takes the scrambling off here and puts it back on in WriteBack.
  if ((flags & VfsScrambled) != 0) ScrambleVfsFile(buffer_);
  // A view of buffer_, so edits made through writableContent show in Read at once.
  content_ = buffer_;
  size_ = openSize_ = static_cast<std::uint32_t>(buffer_.size());
  lastWriteTime_ = LastWriteTime(file, error);
  writeTarget_ = std::move(*target);
  state_ = 0;
  return true;
}

bool VfsFile::OpenForReading(std::string_view path, std::uint32_t flags) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  auto disk = File::OpenForReading(file, error);
  // Any failure to open the disk file leads to the archives, not only a missing file.
  if (!disk) return OpenFromArchive(path);
  // From here the disk file decides: its failures are not covered up by an archive entry.
  lastWriteTime_ = LastWriteTime(file, error);
  if ((flags & VfsScrambled) != 0) {
    auto bytes = disk->ReadToEnd(kMaxFileSize, error);
    if (!bytes) return false;
    buffer_ = std::move(*bytes);
    ScrambleVfsFile(buffer_);
    content_ = buffer_;
  } else {
    mapping_ = MappedFile::Open(file, error);
    // The limit makes the 32-bit cast below exact. A mapping that is too large is dropped by the
    // Release in Open.
    if (!mapping_ || mapping_->bytes().size() > kMaxFileSize) return false;
    content_ = mapping_->bytes();
  }
  size_ = openSize_ = static_cast<std::uint32_t>(content_.size());
  state_ = 0;
  return true;
}

bool VfsFile::OpenFromArchive(std::string_view path) {
  const ArchiveRegistry* registry = archives_;
  // The context is looked up at each open, so an object without its own registry follows whichever
  // context is current then.
  if (registry == nullptr && currentContext != nullptr) registry = &currentContext->archives;
  if (registry == nullptr) return false;
  for (const auto& archive : registry->archives()) {
    if (!archive->isOpen) continue;
    auto entry = archive->FindEntry(path);
    if (!entry) continue;
    archive_ = archive;
    size_ = openSize_ = entry->size;
    archiveOffset_ = entry->offset;
    // subspan checks nothing itself; it relies on FindEntry returning only data that lie inside
    // the image.
    content_ = archive->image.subspan(entry->offset, entry->size);
    lastWriteTime_.reset();
    state_ = VfsStateInArchive;
    return true;
  }
  return false;
}

std::uint32_t VfsFile::Read(std::span<std::byte> buffer) {
  // Seek may leave position_ beyond size_, so this test must come before the subtraction. With
  // size 100 and position 90, a 64-byte buffer gets 10 bytes.
  if (buffer.empty() || position_ >= size_) return 0;
  const auto count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(buffer.size(), std::uint64_t{size_} - position_));
  if ((state_ & VfsStateInArchive) != 0) {
    const std::uint64_t at = std::uint64_t{archiveOffset_} + position_;
    if (at > std::numeric_limits<std::uint32_t>::max() ||
        !archive_->ReadAt(buffer.first(count), static_cast<std::uint32_t>(at),
                          SdfReadMode::kByteWise)) {
      return 0;
    }
  } else if (!CopyMappedBytes(buffer.first(count), content_.data() + position_)) {
    // The mapped file was cut short by someone else: what is gone cannot be read.
    return 0;
  }
  // Reached only after a successful copy, so a failed read leaves the position where it was.
  position_ += count;
  return count;
}

bool VfsFile::Seek(std::int32_t offset, int origin) {
  std::int64_t target = 0;
  switch (origin) {
    case VfsSeekBegin:
      target = offset;
      break;
    case VfsSeekCurrent:
      target = std::int64_t{position_} + offset;
      break;
    case VfsSeekEnd:
      // The offset counts backwards: with size 100, 10 gives 90 and -10 gives 110, past the end.
      target = std::int64_t{size_} - offset;
      break;
    default:
      return false;
  }
  if (target < 0 || target > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return false;
  }
  position_ = static_cast<std::uint32_t>(target);
  return true;
}

bool VfsFile::Close() {
  if (openFlags_ == 0) return false;
  // The write-back needs the buffer and target that Release clears, so it goes first. Release
  // follows even when it fails, and the edits are then lost.
  bool written = (openFlags_ & VfsWrite) == 0 || WriteBack();
  Release();
  return written;
}

std::span<std::byte> VfsFile::writableContent() {
  // The span's length is fixed, so editing cannot grow or shrink the file, and it must not be used
  // after Close.
  if ((openFlags_ & VfsWrite) == 0) return {};
  return buffer_;
}

bool VfsFile::WriteBack() {
  if (buffer_.empty()) return true;
  // This scrambles the buffer in place, so its plain bytes are gone from here on; Close releases
  // it straight afterwards.
  if ((state_ & VfsStateScrambled) != 0) ScrambleVfsFile(buffer_);
  std::error_code error;
  auto output = ReplacingFile::Create(writeTarget_, error);
  if (!output) return false;
  // Best effort: when the original has gone meanwhile, the new file gets the usual bits.
  CopyPermissions(writeTarget_, output->temporaryPath(), error);
  if (!output->file().Write(buffer_, error)) return false;
  // The original is replaced only here, after all the bytes have been written.
  return output->Commit(error);
}

void VfsFile::Release() {
  openFlags_ = 0;
  state_ = 0;
  mapping_.reset();
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<std::byte>().swap(buffer_);
  archive_.reset();
  content_ = {};
  size_ = 0;
  position_ = 0;
  openSize_ = 0;
  archiveOffset_ = 0;
  lastWriteTime_.reset();
  writeTarget_.clear();
}

}  // namespace sdf
