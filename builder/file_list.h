// The list of files to pack, as the desktop program and `sdf pack` collect it. Every entry is
// a file inside the base directory, held as its path relative to it (the system's separator,
// '/' or '\', between components).
// The rules of the three ways in (a file-open selection, a drop of items, the walk of a dropped
// directory), the base-directory test, the duplicate rule and the deletion of selected entries
// all live here, with no window: the callers show the messages this returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/problem.h"

namespace sdf {

// Shown once per refused selection and once per refused dropped item.
inline constexpr std::string_view kOutsideBaseDirMessage = "Only files from sub dirs allowed.";

// The display order, which is also the order in which a build adds the files: ASCII letters
// compared without regard to case (as lower case, so '_' sorts before letters), then, for
// entries equal that way, the raw bytes. A total order: only identical entries compare equal.
int CompareListEntries(std::string_view a, std::string_view b);

// What one way in did to the list.
struct ListChange {
  std::size_t added = 0;
  // kOutsideBaseDirMessage once per refused selection or dropped item, for the caller to show.
  std::vector<std::string> messages;
  // Every item that added nothing and why, path as given: outside the base directory, neither
  // a readable file nor a directory, or beyond what an archive can hold. Duplicates and .SDF
  // files are left out silently.
  std::vector<Problem> refused;
  // The files of `refused` whose path is too long or too deep for an archive, for the caller
  // to show: they are inside the base directory, so no other message tells of them.
  std::vector<Problem> beyondLimits;
};

class FileList {
 public:
  // `baseDir` is made absolute and resolved (symbolic links, "..") once, here.
  explicit FileList(const std::filesystem::path& baseDir);

  const std::filesystem::path& baseDir() const { return baseDir_; }

  // The entries in display order.
  const std::vector<std::string>& entries() const;
  std::size_t size() const { return entries_.size(); }

  // The path of `fullPath` relative to the base directory, '/' between components, or nullopt
  // when it does not lie inside it. Relative paths are taken against the base directory. The
  // directory part is resolved through "..", "." and symbolic links, so a path that reaches the
  // base directory through a link passes; the last component is kept as it is. An empty string
  // means the base directory itself.
  std::optional<std::string> RelativeToBase(const std::filesystem::path& fullPath) const;

  // Adds the relative path unless an entry equal to it without regard to ASCII case is there.
  // True when added.
  bool AddListEntry(std::string relativePath);

  // A file-open selection of one file.
  ListChange AddSelection(const std::filesystem::path& file);
  // A file-open selection of several files: their directory and their names.
  ListChange AddSelection(const std::filesystem::path& directory,
                          const std::vector<std::string>& names);
  // Dropped items, in the order of the drop: files and directories (whose trees are walked).
  ListChange AddDroppedItems(const std::vector<std::filesystem::path>& items);
  // Every eligible file below `directory` (inside the base directory): names longer than four
  // characters, not ending in ".SDF". Symbolic links to directories are not followed.
  ListChange AddDirectoryTree(const std::filesystem::path& directory);

  // Removes the entries at these indexes of the display order (any order, repeats ignored).
  void DeleteEntries(const std::vector<std::size_t>& selected);

 private:
  // AddListEntry for a file found by a way in, unless the archive could not hold its path.
  // True when added.
  bool Admit(std::string entry, const std::filesystem::path& item, ListChange& change);

  std::filesystem::path baseDir_;
  mutable std::vector<std::string> entries_;
  mutable bool sorted_ = true;
  std::unordered_set<std::string> keys_;  // upper-cased entries, for the duplicate rule
};

}  // namespace sdf
