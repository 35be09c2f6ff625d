// The file layer's file object: random-access reading of one whole file, whether it lies on
// disk or inside a mounted archive, and loading a disk file whole for editing in memory with
// a write-back when it is closed. A file may be stored scrambled with the file object's own
// rolling XOR (VfsFileKey); the object removes it at open and applies it again at write-back,
// so callers only ever see plain bytes.
//
// Where the bytes come from, once open:
//   read, disk, plain       a read-only memory mapping of the whole file; nothing is copied
//   read, disk, scrambled   an owned, descrambled copy; the file is released at open
//   read, archive entry     the entry's bytes inside the archive's image, decoded by Read
//   write                   an owned copy of the whole (descrambled) file; Close writes it
//                           back through a temporary file renamed over the original, so a
//                           failed write-back leaves the file exactly as it was
//
// A disk file always wins over an archive entry of the same path; among the archives, the
// first open one that holds the path. Disk paths are used as given (the platform's
// separators); archive lookups also accept '\' and '/' and ignore ASCII case.
//
// Not thread-safe; one object serves one thread. Derived classes (the MP3 decoder) read
// size() and position() to see when the input is used up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"

namespace sdf {

class ArchiveRegistry;
struct SdfArchive;

// Open flags; every bit given is kept in openFlags().
inline constexpr std::uint32_t VfsRead = 2;       // read the file
inline constexpr std::uint32_t VfsWrite = 4;      // load a disk file for editing; Close writes it
inline constexpr std::uint32_t VfsScrambled = 8;  // the file is stored scrambled

// State bits that Open sets.
inline constexpr std::uint32_t VfsStateScrambled = 1;  // VfsScrambled was given
inline constexpr std::uint32_t VfsStateInArchive = 4;  // the content is an archive entry

// Seek origins.
inline constexpr int VfsSeekBegin = 0;
inline constexpr int VfsSeekCurrent = 1;
inline constexpr int VfsSeekEnd = 2;

class VfsFile {
 public:
  // A closed object whose Open asks the archives of *currentContext (none without a context).
  VfsFile();
  // A closed object whose Open asks `archives`, which must outlive it.
  explicit VfsFile(const ArchiveRegistry& archives);
  // Closes the object; a failed write-back goes unreported here, so call Close to learn it.
  ~VfsFile();
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;

  // Closes the object first (a pending write-back included, its result ignored), then opens
  // `path` with `flags` (VfsRead, VfsWrite, VfsScrambled). True: open, position 0.
  //   read: the disk file, mapped; when it cannot be opened, the first open archive whose
  //     FindEntry knows the path. An empty disk file opens with size 0.
  //   write: makes the missing directories above the file, creates the file empty when
  //     missing, and loads all of it.
  // False, with the object closed and nothing held, when neither disk nor archive has the
  // path, the disk file cannot be mapped or read, it is 4 GiB or larger, in write mode it
  // cannot be created or written, or flags is 0, or the path is empty or holds a 0 byte.
  bool Open(std::string_view path, std::uint32_t flags);

  // Copies up to buffer.size() bytes from position() on and advances position() by as many.
  // Returns the count copied: 0 when buffer is empty, once position() has reached size(), on a
  // closed object, and when the bytes cannot be read any more (a mapped disk file cut short by
  // someone else after it was opened: a read error, never a signal).
  std::uint32_t Read(std::span<std::byte> buffer);

  // Sets position() to offset (VfsSeekBegin), position() + offset (VfsSeekCurrent) or
  // size() - offset (VfsSeekEnd, counting back from the end). A position past the end is
  // kept, and the next Read returns 0. False, with position() unchanged, for another origin
  // and for a target before the start or beyond the 32-bit range.
  bool Seek(std::int32_t offset, int origin);

  // Releases what Open acquired; in write mode, first scrambles the content again when the
  // file is stored scrambled and writes it back in place of the file (an empty file is left
  // as it is). False when the object was not open, or when the write-back failed; then the
  // file on disk is unchanged.
  bool Close();

  bool isOpen() const { return openFlags_ != 0; }
  std::uint32_t openFlags() const { return openFlags_; }  // 0 when closed
  std::uint32_t state() const { return state_; }
  std::uint32_t size() const { return size_; }
  std::uint32_t position() const { return position_; }
  std::uint32_t openSize() const { return openSize_; }
  // The bytes as held: the mapped or owned plain bytes, or for an archive entry its stored,
  // still scrambled bytes inside the image (read them through Read). Empty when closed.
  std::span<const std::byte> content() const { return content_; }
  // In write mode the loaded bytes, to be edited in place before Close; else empty.
  std::span<std::byte> writableContent();
  // The path given to the last successful Open.
  const std::string& path() const { return path_; }
  // The disk file's last-write time; none for an archive entry or when the system cannot
  // tell.
  const std::optional<std::filesystem::file_time_type>& lastWriteTime() const {
    return lastWriteTime_;
  }
  // The archive that holds the entry, and where the entry's data begin in it; none and 0 for
  // a disk file.
  const SdfArchive* archive() const { return archive_.get(); }
  std::uint32_t archiveOffset() const { return archiveOffset_; }

 private:
  bool OpenForWriting(std::string_view path, std::uint32_t flags);
  bool OpenForReading(std::string_view path, std::uint32_t flags);
  bool OpenFromArchive(std::string_view path);
  bool WriteBack();
  void Release();

  const ArchiveRegistry* archives_ = nullptr;  // none: the archives of *currentContext
  std::uint32_t openFlags_ = 0;
  std::uint32_t state_ = 0;
  std::optional<MappedFile> mapping_;
  std::vector<std::byte> buffer_;
  // Shared, so that unmounting the archive cannot pull the image from under an open entry.
  std::shared_ptr<const SdfArchive> archive_;
  std::span<const std::byte> content_;
  std::uint32_t size_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t openSize_ = 0;
  std::uint32_t archiveOffset_ = 0;
  std::optional<std::filesystem::file_time_type> lastWriteTime_;
  std::string path_;
  std::filesystem::path writeTarget_;  // write mode: the file the write-back replaces
};

}  // namespace sdf
