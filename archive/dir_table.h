// The directory tree of one archive being built. The build adds files by their paths relative
// to the base directory; the tree creates every directory above each file, keeps the records in
// creation order (the order of the directory blocks in the archive) and sorts each directory's
// entries for writing. Names inside the tree are upper-cased; each file keeps the path as given
// for opening it. The tree never touches a disk: the caller measures each file (builder/'s
// AddFileFromDisk does it with one status query). Look-ups go through hash indexes, so adding n
// files costs about O(n).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/problem.h"

namespace sdf {

// Paths given to the tree: at most this many characters and separators. Deeper or longer paths
// cannot be held by the readers of the format and are refused.
inline constexpr std::size_t kMaxTreePathLength = 255;
inline constexpr std::size_t kMaxTreeSeparators = 15;

// Why the tree cannot hold `path`, or nullopt when it can: empty, absolute, longer than 255
// characters, more than 15 directories deep, with an empty, "." or ".." component, or with a
// NUL byte.
std::optional<std::string> CheckTreePath(std::string_view path);

struct EntryRecord {
  std::string name;        // own name, upper case: what goes into the archive
  std::string fullPath;    // whole relative path, upper case
  std::string sourcePath;  // file: the path as given, '/' separators, relative to the base dir
  // File: length when added, then the stored length once written. Subdirectory: the child's
  // entry count once written.
  std::uint64_t size = 0;
  // File: its data block's offset once written. Subdirectory: the child's block offset.
  std::uint32_t offset = 0;
  std::uint32_t childIndex = 0;  // subdirectory: index of the child's record
  std::uint8_t flags = 0;        // 1 for a subdirectory, 0 for a file

  bool IsDirectory() const { return (flags & 1) != 0; }
};

struct DirRecord {
  std::string dirPath;  // relative path as the first file below it spelled it; empty for root
  std::vector<EntryRecord> entries;
  std::uint32_t blockLength = 0;  // set by the writer
  std::uint32_t blockOffset = 0;  // set by the writer

  std::uint32_t entryCount() const { return static_cast<std::uint32_t>(entries.size()); }
};

// The case-blind key by which the tree compares paths: upper case, '/' for both separators.
std::string CaseBlindKey(std::string_view path);

// Orders names as the archive lists them: byte by byte as unsigned values with A-Z read as
// a-z, a name that ends first sorts first. So "_Z" < "A" and "A_B" < "AB".
int CompareEntryNames(std::string_view a, std::string_view b);
inline int CompareEntryNames(const EntryRecord& a, const EntryRecord& b) {
  return CompareEntryNames(a.name, b.name);
}

class DirTable {
 public:
  DirTable();
  DirTable(const DirTable& other);
  DirTable& operator=(const DirTable& other);
  DirTable(DirTable&&) noexcept = default;
  DirTable& operator=(DirTable&&) noexcept = default;
  ~DirTable();

  // Back to the root alone.
  void ResetDirTable();

  // Whether AddFileEntry would take `path` as far as the path alone tells: nullopt when it
  // would; otherwise what is wrong: the path is empty, absolute, too long or too deep, has an
  // empty, "." or ".." component, or its name collides (once upper-cased) with an entry
  // already there.
  std::optional<Problem> CheckNewFile(std::string_view path) const;

  // Adds the file at `path` (relative, '/' or '\' as separators) of `size` bytes, as measured
  // by the caller. Returns nullopt when added; otherwise what was wrong, with the tree
  // unchanged: anything CheckNewFile finds, a file of 2 GiB or more, or a directory on its path
  // that has the name of a file.
  std::optional<Problem> AddFileEntry(std::string_view path, std::uint64_t size);

  // Index of the record of the directory holding `path`'s last component, creating every
  // missing directory above it. nullopt when a directory on the way collides with a file entry.
  std::optional<std::uint32_t> FindOrCreateDir(std::string_view path);

  // Sorts every directory's entries by CompareEntryNames. Stable: equal names keep the order in
  // which they were added, so output is reproducible.
  void SortDirEntries();

  std::uint32_t dirCount() const { return static_cast<std::uint32_t>(records_.size()); }
  std::vector<DirRecord>& records() { return records_; }
  const std::vector<DirRecord>& records() const { return records_; }
  std::size_t fileCount() const { return fileCount_; }

 private:
  using Key = std::pmr::string;
  // Looks keys up by std::string_view, without making a Key.
  struct KeyHash : std::hash<std::string_view> {
    using is_transparent = void;
  };

  // CheckNewFile's reason, with the path's case-blind key left in `key`.
  std::optional<std::string> WhyNotNew(std::string_view path, Key& key) const;
  // `path`'s case-blind key, in the tree's memory; SetKey into a Key that has its memory.
  Key KeyOf(std::string_view path) const;
  static void SetKey(std::string_view path, Key& key);

  std::vector<DirRecord> records_;
  // Case-blind keys ('/' for both separators) of every directory and every file in the tree,
  // in memory of their own that is freed all at once: a tree of 100,000 files would otherwise
  // free 200,000 small blocks one by one when it goes.
  struct Keys {
    std::pmr::monotonic_buffer_resource memory;  // first made, last gone
    std::pmr::unordered_map<Key, std::uint32_t, KeyHash, std::equal_to<>> dirs{&memory};
    std::pmr::unordered_set<Key, KeyHash, std::equal_to<>> files{&memory};
  };
  std::unique_ptr<Keys> keys_;
  std::size_t fileCount_ = 0;
};

}  // namespace sdf
