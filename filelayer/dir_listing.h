// The file layer's directory listing: the entries of a disk directory, then the entries that
// every registered archive holds for the same directory path, without repeating a name.
// Names are upper-cased for the listing, as the archives store them; beside each the name as
// the disk spelled it is kept, for opening it on a file system that tells case apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sdf {

class ArchiveRegistry;

struct DirListingEntry {
  std::string name;         // own name without directory, ASCII letters upper-cased
  std::string nameAsFound;  // as the disk or the archive spells it: open the entry by this
  // A disk file's length; an archive file's data length; an archive directory's entry count;
  // 0 for a disk directory.
  std::uint64_t size = 0;
  bool isDirectory = false;
  bool inArchive = false;  // added by an archive's MergeDirectory, not found on disk
};

struct DirListing {
  // Disk entries in the order the system delivers them, then what each archive added, in
  // registry order and each archive's table order. Nothing is sorted.
  std::vector<DirListingEntry> entries;
  // Why the disk directory could not be listed; clear when it was.
  std::error_code diskError;
};

// Lists `directory` from disk ("." and ".." left out), then lets every archive of
// `archives`, in registry order and whether or not it is open, add its entries for the same
// path with MergeDirectory. A directory that cannot be read gives no disk entries and sets
// `diskError`; the archives are asked all the same.
DirListing ListDirectory(std::string_view directory, const ArchiveRegistry& archives);

// The same with the archives of the program's process context (currentContext); with no
// context set, the disk entries alone.
DirListing ListDirectory(std::string_view directory);

}  // namespace sdf
