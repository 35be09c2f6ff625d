// One mounted archive of the reading layout (layout B), and the three things the file layer
// asks of it: a descrambling read, the lookup of a file by path, and the merge of one of its
// directories into a directory listing. The archive is a plain record over an image that
// someone else keeps in memory (see archive_registry.h); the reader never changes it.
//
// The reader trusts nothing in the image. Every offset and count is checked against the
// image's size before a byte is read, a walk never enters the same directory table twice, and
// the tables one walk reads must fit in the image together, so a damaged or truncated archive
// ends a lookup as "not found" and never as a read out of range or an endless walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sdf {

struct DirListing;

// What a successful lookup found: a file entry of the archive.
struct SdfEntryInfo {
  std::uint32_t size = 0;    // length of the file's data
  std::uint32_t flags = 0;   // the entry's flags byte, zero-extended
  std::uint32_t offset = 0;  // absolute archive offset of the file's data

  friend bool operator==(const SdfEntryInfo&, const SdfEntryInfo&) = default;
};

enum class SdfReadMode {
  // One unit of the directory structures (a count, a table, a name length, a name, an entry
  // group): the rolling XOR seeded with wordKey XOR the unit's offset, tail included, and the
  // byte-key pass when extendedLayout is set. Must be called with exactly the unit's offset
  // and length, since the key stream depends on both.
  kUnit,
  // File data: every byte XOR byteKey XOR the low byte of its own archive offset. Any range
  // may be read on its own.
  kByteWise,
};

struct SdfArchive {
  std::uint32_t wordKey = 0;         // seeds the rolling XOR of every unit
  std::uint8_t byteKey = 0;          // XORed into file data, and into units when extendedLayout
  bool extendedLayout = false;       // 16-byte header and the byte-key pass over units
  bool isOpen = false;               // may be asked for files by the file object's open
  std::span<const std::byte> image;  // the whole archive file; offsets count from here

  // 8, or 16 with extendedLayout: the root count is the header's last four bytes, the root
  // table follows it.
  std::uint32_t HeaderSize() const;

  // Copies the destination.size() bytes that begin at archive offset `offset` into
  // `destination`, descrambled as `mode` says. False when the range does not lie inside the
  // image (then `destination` is untouched), or when the image is a mapped file that someone
  // cut short and its bytes are gone (then its content is unspecified).
  bool ReadAt(std::span<std::byte> destination, std::uint32_t offset, SdfReadMode mode) const;

  // The file entry that `path` names: components upper-cased, split at '\' and '/', looked up
  // level by level from the root; the first entry of a table with an equal name decides. A
  // file ends the search even when components follow it (FILE.TXT\MORE gives FILE.TXT).
  // nullopt for a miss, a path that names a directory, an empty component (an empty path, a
  // trailing separator), and for anything the image cannot back: a table, name or entry group
  // outside the image, a table reached twice, or file data that run past its end.
  std::optional<SdfEntryInfo> FindEntry(std::string_view path) const;

  // Appends to `listing`, in table order, the entries of the directory that `path` names,
  // except names that the listing already holds (also those added by this call). `path` is
  // looked up as in FindEntry, but only subdirectories match, and at least its first component
  // is always looked up in the root, so the root's own entries are never listed. False when
  // the archive has no such directory or any of its entries cannot be read; then nothing has
  // been added.
  bool MergeDirectory(std::string_view path, DirListing& listing) const;
};

}  // namespace sdf
