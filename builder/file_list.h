// The list of files to pack, as the desktop program and `sdf pack` collect it. Every entry is
// a file inside the base directory, held as its path relative to it (the system's separator,
// '/' or '\', between components).
// The rules of the three ways in (a file-open selection, a drop of items, the walk of a dropped
// directory), the base-directory test, the duplicate rule and the deletion of selected entries
// all live here, with no window: the callers show the messages this returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/problem.h"

namespace sdf {

// Shown once per refused selection and once per refused dropped item.
inline constexpr std::string_view kOutsideBaseDirMessage = "Only files from sub dirs allowed.";

// The display order, which is also the order in which a build adds the files: ASCII letters
// compared without regard to case (as lower case, so '_' sorts before letters), then, for
// entries equal that way, the raw bytes. A total order: only identical entries compare equal.
int CompareListEntries(std::string_view a, std::string_view b);

// A file left out because the list holds an entry that differs from its own only in case.
struct CaseVariant {
  std::string path;    // the file as given
  std::string entry;   // the entry it would have had
  std::string listed;  // the listed entry that kept it out
};

// What one way in did to the list.
struct ListChange {
  std::size_t added = 0;
  // kOutsideBaseDirMessage once per refused selection or dropped item, for the caller to show.
  std::vector<std::string> messages;
  // Every item that added nothing and why, path as given: outside the base directory, neither
  // a readable file nor a directory, a link that leads out of the base directory, a work file
  // of a build (named by the user), or beyond what an archive can hold. Entries already
  // listed and .SDF files are left out silently, and in a walk the files proven to be a
  // build's own work (see IsOwnWorkFile), and nothing else.
  std::vector<Problem> refused;
  // The files of `refused` that an archive cannot hold (a path too long or too deep, a name
  // with a backslash, a file of 2 GiB or more), for the caller to show: they are inside the
  // base directory, so no other message tells of them.
  std::vector<Problem> beyondLimits;
  // Files not added because an entry that differs from theirs only in letter case is listed:
  // an archive's names are case-blind, so it can hold only one of them. Not in `refused`.
  std::vector<CaseVariant> caseVariants;
};

// Adds what `from` did to `into`, a message only once: one use of the file dialog may add
// several selections, and it says "outside" once.
void MergeChange(ListChange& into, ListChange&& from);

// Why a case variant was not added, for a report line that names its path.
std::string CaseVariantReason(const CaseVariant& variant);

// Why a file name that Linux allows is refused: archives read '\' as a directory separator,
// so the file would be packed, and read back, under another path.
inline constexpr std::string_view kBackslashReason =
    "name holds a backslash, which archives read as a directory separator";

class FileList {
 public:
  // `baseDir` is made absolute and resolved (symbolic links, "..") once, here.
  explicit FileList(const std::filesystem::path& baseDir);
  FileList(const FileList& other);
  FileList& operator=(const FileList& other);
  FileList(FileList&&) noexcept = default;
  FileList& operator=(FileList&&) noexcept = default;
  ~FileList();

  const std::filesystem::path& baseDir() const { return baseDir_; }

  // The entries in display order.
  const std::vector<std::string>& entries() const;
  std::size_t size() const { return entries_.size(); }

  // The path of `fullPath` relative to the base directory, '/' between components, or nullopt
  // when it does not lie inside it. Relative paths are taken against the base directory. The
  // test uses the directory part resolved through "..", "." and symbolic links, so a path that
  // reaches the base directory through a link passes; the last component is kept as it is.
  // The result is the path as given, lexically normalised, where that lies inside the base
  // directory and leads to the same place (a link inside the base directory keeps its name);
  // else the resolved path. An empty string means the base directory itself.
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

  // True when the dropped or picked `item` is to be taken as an SDF archive whose entries are
  // listed instead of itself: a regular file whose name ends in ".SDF" in any case.
  bool IsArchiveItem(const std::filesystem::path& item) const;
  // The entries of these SDF archives (see IsArchiveItem), with those of each one's partner
  // beside it (NAME1.SDF for NAME0.SDF and the other way round) when it is there: each entry
  // whose file is still below the base directory, found there without regard to letter case
  // and admitted by the rules of a dropped file. The archives may lie anywhere; what they name
  // is always looked for below the base directory. One message tells of every archive that
  // could not be read, holds no files, or names files that are gone or that cannot lie below
  // the base directory (names that climb out, too deep or too long).
  ListChange AddArchiveEntries(const std::vector<std::filesystem::path>& archives);

  // Removes the entries at these indexes of the display order (any order, repeats ignored).
  void DeleteEntries(const std::vector<std::size_t>& selected);

 private:
  // AddListEntry for a file found by a way in, unless the archive could not hold it. `item`
  // is the path as the caller gave it, `source` where the file is. True when added.
  // `linkChecked` has the file refused when it is reached through a link that leads out of
  // the base directory; a walk checks its links itself.
  bool Admit(std::string entry, const std::filesystem::path& item,
             const std::filesystem::path& source, ListChange& change, bool linkChecked = true);
  // Admit for a file found by the walk of a directory (see there).
  bool AdmitWalked(std::string entry, const std::function<std::filesystem::path()>& path,
                   std::uint64_t size, bool inOwnWorkDirectory, ListChange& change);
  // AddListEntry unless an entry of that name in any letter case is listed; names a second
  // file that the archive could not tell from the listed one.
  bool AddUnlessListed(std::string entry, const std::function<std::filesystem::path()>& item,
                       const std::function<std::filesystem::path()>& source, ListChange& change);
  // True when `source`, resolved through every link, lies outside the base directory.
  bool LeadsOutOfBase(const std::filesystem::path& source) const;
  // The relative path of `resolved` that `absolute`, as given, spells, if any.
  std::optional<std::string> AsGiven(const std::filesystem::path& absolute,
                                     const std::string& resolved, bool keepName) const;

  std::filesystem::path baseDir_;
  mutable std::vector<std::string> entries_;
  mutable bool sorted_ = true;
  // Upper-cased entry -> the entry, for the duplicate rule, in memory of its own that is
  // released at once: a list of 100,000 files would otherwise free 300,000 small blocks one by
  // one when it goes. Memory of deleted entries is taken again by the next ones.
  struct KeyHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  struct Keys {
    std::pmr::unsynchronized_pool_resource memory;  // first made, last gone
    std::pmr::unordered_map<std::pmr::string, std::pmr::string, KeyHash, std::equal_to<>> map{
        &memory};
  };
  std::unique_ptr<Keys> keys_ = std::make_unique<Keys>();
};

}  // namespace sdf
