#include "builder/file_list.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/dir_table.h"
#include "archive/format.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "platform/work_files.h"

namespace sdf {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSdfSuffix = ".SDF";
constexpr std::string_view kOutsideReason = "outside the base directory";

// `path` with every link and "." or ".." resolved by the file system, or nullopt when that
// cannot be known. A path that does not exist falls back to its lexical form, which is then
// only good for saying that nothing is there, and only when no ".." is in it: after a missing
// component, "missing/../link" would otherwise skip the resolution of `link` and lead
// somewhere else than the file system would go.
std::optional<fs::path> ResolvedOrLexical(const fs::path& path) {
  std::error_code error;
  if (std::optional<fs::path> resolved = ResolvedPath(path, error)) return resolved;
  for (const fs::path& component : path) {
    if (component == "..") return std::nullopt;
  }
  return path.lexically_normal();
}

std::string Reason(std::string_view what, const std::error_code& error) {
  return std::string(what) + " (" + error.message() + ")";
}

constexpr std::string_view kOwnWorkFileReason =
    "a temporary or lock file of a build of this program (running, or killed)";
constexpr std::string_view kLinkOutReason = "a link that leads outside the base directory";

fs::path DirectoryPart(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// True for a file that a build provably made for its work: a lock file, or a file in a work
// directory of a run.
bool IsBuildsOwnWork(const fs::path& file) {
  const fs::path directory = DirectoryPart(file);
  return IsOwnWorkFile(directory, Utf8FromPath(file.filename())) ||
         IsOwnWorkFile(DirectoryPart(directory), Utf8FromPath(directory.filename()));
}


// Lists the directories of a walk ahead of it, on several threads: a directory's items in
// display order, and as soon as it is read, the listings of its subdirectories are started
// too. The walk takes each listing when it comes to that directory, in its own order, so what
// it adds and reports is that of a walk that lists one directory after the other; only the
// waiting for the file system (one status query per file) is done side by side.
class ListingPrefetch {
 public:
  struct Slot;
  struct Listing {
    std::vector<DirectoryItem> items;  // in display order
    std::error_code error;
    // Per item: the listing started for it, for a directory that is not a link.
    std::vector<std::shared_ptr<Slot>> children;
  };
  struct Slot {
    explicit Slot(fs::path where) : path(std::move(where)) {}
    fs::path path;
    bool queued = true;  // not yet taken up by a thread
    bool done = false;
    Listing listing;
    std::exception_ptr failure;
  };

  explicit ListingPrefetch(unsigned threads) : threadCount_(threads) {}
  ~ListingPrefetch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    threads_.clear();  // joins
  }
  ListingPrefetch(const ListingPrefetch&) = delete;
  ListingPrefetch& operator=(const ListingPrefetch&) = delete;

  std::shared_ptr<Slot> Start(fs::path path) {
    auto slot = std::make_shared<Slot>(std::move(path));
    std::lock_guard lock(mutex_);
    queue_.push_back(slot);
    return slot;
  }

  // The listing of `slot`, read here when no thread has taken it up yet.
  Listing Take(const std::shared_ptr<Slot>& slot) {
    bool runHere = false;
    {
      std::unique_lock lock(mutex_);
      if (slot->queued) {
        runHere = true;
        slot->queued = false;
        queue_.erase(std::prev(std::find(queue_.rbegin(), queue_.rend(), slot).base()));
      } else {
        done_.wait(lock, [&] { return slot->done; });
      }
    }
    if (runHere) {
      Fill(*slot);
      // Threads start once there is more than one directory to read.
      if (threads_.empty() && threadCount_ > 1 && !slot->listing.children.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Work(); });
      }
    }
    if (slot->failure) std::rethrow_exception(slot->failure);
    return std::move(slot->listing);
  }

 private:
  void Fill(Slot& slot) {
    try {
      Listing& listing = slot.listing;
      listing.items = ListDirectoryItems(slot.path, listing.error).value_or(std::vector<DirectoryItem>());
      // In display order rather than the file system's, so that of two names equal but for
      // case the same one is kept on every machine.
      std::sort(listing.items.begin(), listing.items.end(),
                [](const DirectoryItem& a, const DirectoryItem& b) {
                  return CompareListEntries(a.name, b.name) < 0;
                });
      listing.children.resize(listing.items.size());
      std::vector<std::shared_ptr<Slot>> started;
      for (std::size_t i = 0; i < listing.items.size(); ++i) {
        const DirectoryItem& item = listing.items[i];
        if (!item.isDirectory || item.isSymbolicLink) continue;
        listing.children[i] = std::make_shared<Slot>(slot.path / PathFromUtf8(item.name));
        started.push_back(listing.children[i]);
      }
      if (!started.empty()) {
        {
          std::lock_guard lock(mutex_);
          // Last in, first out: the walk goes down into the last one first.
          queue_.insert(queue_.end(), started.begin(), started.end());
        }
        queued_.notify_all();
      }
    } catch (...) {
      slot.failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      slot.done = true;
    }
    done_.notify_all();
  }

  void Work() {
    for (;;) {
      std::shared_ptr<Slot> slot;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        slot = std::move(queue_.back());
        queue_.pop_back();
        slot->queued = false;
      }
      Fill(*slot);
    }
  }

  const unsigned threadCount_;
  std::mutex mutex_;
  std::condition_variable queued_, done_;
  std::vector<std::shared_ptr<Slot>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last member: joined before the rest goes
};

// Threads for listing: the file system's answers are what they wait for, a few are enough.
unsigned ListingThreads() {
  return std::min(8u, std::thread::hardware_concurrency());
}

}  // namespace

int CompareListEntries(std::string_view a, std::string_view b) {
  return CompareDisplayOrder(a, b);
}

FileList::FileList(const fs::path& baseDir) {
  std::error_code error;
  const fs::path absolute =
      AbsolutePath(baseDir.empty() ? fs::path(".") : baseDir, error).value_or(baseDir);
  baseDir_ = PathFromUtf8(
      WithoutTrailingSeparators(Utf8FromPath(ResolvedOrLexical(absolute).value_or(absolute))));
}

FileList::FileList(const FileList& other)
    : baseDir_(other.baseDir_), entries_(other.entries_), sorted_(other.sorted_) {
  // The map makes its elements in its own memory.
  for (const auto& [key, entry] : other.keys_->map) keys_->map.emplace(key, entry);
}

FileList& FileList::operator=(const FileList& other) {
  if (this != &other) *this = FileList(other);
  return *this;
}

FileList::~FileList() = default;

const std::vector<std::string>& FileList::entries() const {
  if (!sorted_) {
    // CompareListEntries, with every entry's letters folded once instead of in each of the
    // sort's comparisons: a walk of many files lists long runs of unsorted entries.
    std::vector<std::string> folded(entries_.size());
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      folded[i] = entries_[i];
      for (char& c : folded[i]) c = ToLowerAscii(c);
      order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (const int byFolded = folded[a].compare(folded[b])) return byFolded < 0;
      return entries_[a] < entries_[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(entries_.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries_[i]));
    entries_ = std::move(sorted);
    sorted_ = true;
  }
  return entries_;
}

std::optional<std::string> FileList::RelativeToBase(const fs::path& fullPath) const {
  const fs::path absolute = fullPath.is_absolute() ? fullPath : baseDir_ / fullPath;
  const fs::path name = absolute.filename();
  // A trailing "..", "." or separator names a directory by its own path: resolve all of it.
  const bool keepName = !name.empty() && name != "." && name != "..";
  // A NUL byte would cut the path short in every system call: the file opened would not be
  // the one named.
  if (absolute.native().find('\0') != fs::path::string_type::npos) return std::nullopt;
  const std::optional<fs::path> where =
      ResolvedOrLexical(keepName ? absolute.parent_path() : absolute);
  if (!where) return std::nullopt;
  const std::string resolved =
      WithoutTrailingSeparators(Utf8FromPath(keepName ? *where / name : *where));

  const std::optional<std::string> relative = PathBelow(Utf8FromPath(baseDir_), resolved);
  if (!relative) return std::nullopt;
  return AsGiven(absolute, *relative, keepName).value_or(*relative);
}

std::optional<std::string> FileList::AsGiven(const fs::path& absolute, const std::string& resolved,
                                             bool keepName) const {
  const std::optional<std::string> given = PathBelow(
      Utf8FromPath(baseDir_), WithoutTrailingSeparators(Utf8FromPath(absolute.lexically_normal())));
  if (!given || *given == resolved) return given;
  // Through a link inside the base directory. The lexical form dropped "..", which the system
  // takes after following the link: it is only good where it resolves to the same file.
  const fs::path spelled = baseDir_ / PathFromUtf8(*given);
  const std::optional<fs::path> where =
      ResolvedOrLexical(keepName ? spelled.parent_path() : spelled);
  if (!where) return std::nullopt;
  const std::string reached =
      WithoutTrailingSeparators(Utf8FromPath(keepName ? *where / spelled.filename() : *where));
  if (PathBelow(Utf8FromPath(baseDir_), reached) != resolved) return std::nullopt;
  return given;
}

bool FileList::AddListEntry(std::string relativePath) {
  if (relativePath.empty()) return false;
  const std::string key = ToUpperAscii(relativePath);
  if (!keys_->map.emplace(std::string_view(key), std::string_view(relativePath)).second) {
    return false;
  }
  // Entries that arrive in display order (a sorted walk, a rebuilt list) keep the list sorted.
  if (sorted_ && !entries_.empty() && CompareListEntries(entries_.back(), relativePath) > 0) {
    sorted_ = false;
  }
  entries_.push_back(std::move(relativePath));
  return true;
}

bool FileList::LeadsOutOfBase(const fs::path& source) const {
  std::error_code error;
  const std::optional<fs::path> resolved = ResolvedPath(source, error);
  // What cannot be resolved cannot be read either; reading it will say why.
  return resolved && !PathBelow(Utf8FromPath(baseDir_), Utf8FromPath(*resolved));
}

namespace {

// Refuses a file that no archive can hold; such refusals are also told apart as beyond the
// archive's limits.
bool RefuseBeyondLimits(const fs::path& item, std::string reason, ListChange& change) {
  Problem problem{Utf8FromPath(item), "cannot be packed: " + std::move(reason)};
  change.refused.push_back(problem);
  change.beyondLimits.push_back(std::move(problem));
  return false;
}

// Why an archive cannot hold an entry of this name, if it cannot.
std::optional<std::string> NameRefusal(const std::string& entry) {
#ifndef _WIN32
  // Before anything reads the entry with the backslash as a separator, which would lead through
  // another path, perhaps a link out of the base directory. On Windows it is a separator.
  if (entry.find('\\') != std::string::npos) return std::string(kBackslashReason);
#endif
  return CheckTreePath(entry);
}

}  // namespace

bool FileList::AddUnlessListed(std::string entry, const std::function<fs::path()>& item,
                               const std::function<fs::path()>& source, ListChange& change) {
  if (auto listed = keys_->map.find(std::string_view(ToUpperAscii(entry)));
      listed != keys_->map.end()) {
    // Another spelling of the listed file itself (Windows' names are case-blind) adds nothing;
    // a second file that the archive could not tell from the first is named.
    const std::string_view listedEntry = listed->second;
    if (listedEntry != entry && !IsSameFile(baseDir_ / PathFromUtf8(listedEntry), source())) {
      change.caseVariants.push_back({Utf8FromPath(item()), entry, std::string(listedEntry)});
    }
    return false;
  }
  return AddListEntry(std::move(entry));
}

bool FileList::Admit(std::string entry, const fs::path& item, const fs::path& source,
                     ListChange& change, bool linkChecked) {
  if (auto reason = NameRefusal(entry)) return RefuseBeyondLimits(item, *reason, change);
  if (linkChecked && LeadsOutOfBase(source)) {
    change.refused.push_back({Utf8FromPath(item), std::string(kLinkOutReason)});
    return false;
  }
  if (IsBuildsOwnWork(source)) {
    change.refused.push_back(
        {Utf8FromPath(item), "not packed: " + std::string(kOwnWorkFileReason)});
    return false;
  }
  std::error_code error;
  if (auto size = RegularFileSize(source, error); size && *size > layout::kMaxFileSize) {
    return RefuseBeyondLimits(item, "file is 2 GiB or larger", change);
  }
  return AddUnlessListed(
      std::move(entry), [&] { return item; }, [&] { return source; }, change);
}

// Admit's rules for a file that the walk found: the walk has checked its links, knows its
// size from the listing and whether its directory is a run's work, and has found that the
// file itself is none. Its path is made only when a report or a comparison needs it.
bool FileList::AdmitWalked(std::string entry, const std::function<fs::path()>& path,
                           std::uint64_t size, bool inOwnWorkDirectory, ListChange& change) {
  if (auto reason = NameRefusal(entry)) return RefuseBeyondLimits(path(), *reason, change);
  if (inOwnWorkDirectory) {
    change.refused.push_back(
        {Utf8FromPath(path()), "not packed: " + std::string(kOwnWorkFileReason)});
    return false;
  }
  if (size > layout::kMaxFileSize) {
    return RefuseBeyondLimits(path(), "file is 2 GiB or larger", change);
  }
  return AddUnlessListed(std::move(entry), path, path, change);
}

std::string CaseVariantReason(const CaseVariant& variant) {
  return "not added: " + variant.listed +
         " is listed, and archive names do not tell letter case apart";
}

void MergeChange(ListChange& into, ListChange&& from) {
  into.added += from.added;
  for (std::string& message : from.messages) {
    if (std::find(into.messages.begin(), into.messages.end(), message) == into.messages.end()) {
      into.messages.push_back(std::move(message));
    }
  }
  for (Problem& problem : from.refused) into.refused.push_back(std::move(problem));
  for (Problem& problem : from.beyondLimits) into.beyondLimits.push_back(std::move(problem));
  for (CaseVariant& variant : from.caseVariants) into.caseVariants.push_back(std::move(variant));
}

ListChange FileList::AddSelection(const fs::path& file) {
  ListChange change;
  const std::optional<std::string> entry = RelativeToBase(file);
  if (!entry) {
    change.messages.emplace_back(kOutsideBaseDirMessage);
    change.refused.push_back({Utf8FromPath(file), std::string(kOutsideReason)});
    return change;
  }
  std::error_code error;
  const fs::path source = file.is_absolute() ? file : baseDir_ / file;
  if (!File::OpenForReading(source, error)) {
    change.refused.push_back({Utf8FromPath(file), Reason("cannot read the file", error)});
    return change;
  }
  if (!EndsWithIgnoreCaseAscii(*entry, kSdfSuffix) && Admit(*entry, file, source, change)) {
    ++change.added;
  }
  return change;
}

ListChange FileList::AddSelection(const fs::path& directory,
                                  const std::vector<std::string>& names) {
  ListChange change;
  // The trailing separator has the directory resolved as a whole.
  const std::optional<std::string> relativeDir = RelativeToBase(directory / "");
  if (!relativeDir) {
    change.messages.emplace_back(kOutsideBaseDirMessage);
    for (const std::string& name : names) {
      change.refused.push_back(
          {Utf8FromPath(directory / PathFromUtf8(name)), std::string(kOutsideReason)});
    }
    return change;
  }
  const fs::path realDir = relativeDir->empty() ? baseDir_ : baseDir_ / PathFromUtf8(*relativeDir);
  const std::string prefix = relativeDir->empty() ? "" : *relativeDir + kPathSeparator;
  for (const std::string& name : names) {
    // The names are bare file names; one that could climb out of the directory is refused.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(kPathSeparators) != std::string::npos) {
      change.refused.push_back({Utf8FromPath(directory / PathFromUtf8(name)), "not a file name"});
      continue;
    }
    std::error_code error;
    if (!File::OpenForReading(realDir / PathFromUtf8(name), error)) {
      change.refused.push_back(
          {Utf8FromPath(directory / PathFromUtf8(name)), Reason("cannot read the file", error)});
      continue;
    }
    std::string entry = prefix + name;
    if (!EndsWithIgnoreCaseAscii(entry, kSdfSuffix) &&
        Admit(std::move(entry), directory / PathFromUtf8(name), realDir / PathFromUtf8(name),
              change)) {
      ++change.added;
    }
  }
  return change;
}

ListChange FileList::AddDroppedItems(const std::vector<fs::path>& items) {
  ListChange change;
  for (const fs::path& item : items) {
    const fs::path absolute = item.is_absolute() ? item : baseDir_ / item;
    std::error_code openError;
    const bool isFile = File::OpenForReading(absolute, openError).has_value();
    std::error_code statError;
    if (!isFile && IsDirectory(absolute, statError)) {
      ListChange tree = AddDirectoryTree(absolute);
      change.added += tree.added;
      for (auto& message : tree.messages) change.messages.push_back(std::move(message));
      for (auto& problem : tree.refused) change.refused.push_back(std::move(problem));
      for (auto& problem : tree.beyondLimits) change.beyondLimits.push_back(std::move(problem));
      for (auto& variant : tree.caseVariants) change.caseVariants.push_back(std::move(variant));
      continue;
    }
    const std::optional<std::string> entry = RelativeToBase(absolute);
    if (!entry) {
      change.messages.emplace_back(kOutsideBaseDirMessage);
      change.refused.push_back({Utf8FromPath(item), std::string(kOutsideReason)});
    } else if (!isFile) {
      change.refused.push_back(
          {Utf8FromPath(item),
           Reason("neither a readable file nor a directory", openError ? openError : statError)});
    } else if (!EndsWithIgnoreCaseAscii(Utf8FromPath(item), kSdfSuffix) &&
               Admit(*entry, item, absolute, change)) {
      ++change.added;
    }
  }
  return change;
}

ListChange FileList::AddDirectoryTree(const fs::path& directory) {
  ListChange change;
  const fs::path absolute = directory.is_absolute() ? directory : baseDir_ / directory;
  const std::optional<std::string> relativeDir = RelativeToBase(absolute / "");
  if (!relativeDir) {
    change.messages.emplace_back(kOutsideBaseDirMessage);
    change.refused.push_back({Utf8FromPath(directory), std::string(kOutsideReason)});
    return change;
  }

  // The walk goes through the resolved directory and never through a link to a directory, so
  // every path below it is inside the base directory and its entry is the prefix plus the name.
  struct Pending {
    std::shared_ptr<ListingPrefetch::Slot> listing;
    std::string prefix;
  };
  ListingPrefetch prefetch(ListingThreads());
  std::vector<Pending> pending;
  pending.push_back(
      {prefetch.Start(relativeDir->empty() ? baseDir_ : baseDir_ / PathFromUtf8(*relativeDir)),
       relativeDir->empty() ? "" : *relativeDir + kPathSeparator});
  while (!pending.empty()) {
    const Pending dir = std::move(pending.back());
    pending.pop_back();
    const fs::path& dirPath = dir.listing->path;
    ListingPrefetch::Listing listing = prefetch.Take(dir.listing);
    if (listing.error) {
      change.refused.push_back(
          {Utf8FromPath(dirPath), Reason("cannot read the directory", listing.error)});
    }
    // Whether this directory is a run's work directory, asked once for all its files.
    std::optional<bool> ownWorkDirectory;
    for (std::size_t i = 0; i < listing.items.size(); ++i) {
      const DirectoryItem& item = listing.items[i];
      const std::string& name = item.name;
      const auto path = [&] { return dirPath / PathFromUtf8(name); };
      if (item.isDirectory && !item.isSymbolicLink) {
        // A run's work directory, proven ours, holds no input.
        if (!IsOwnWorkFile(dirPath, name)) {
          pending.push_back({listing.children[i] ? std::move(listing.children[i])
                                                 : prefetch.Start(path()),
                             dir.prefix + name + kPathSeparator});
        }
        continue;
      }
      // A link is judged by where it leads, whatever its name: one out of the base directory
      // is named in the report.
      if (item.isSymbolicLink && LeadsOutOfBase(path())) {
        change.refused.push_back({Utf8FromPath(path()), std::string(kLinkOutReason)});
        continue;
      }
      if (name.size() <= 4 || EndsWithIgnoreCaseAscii(name, kSdfSuffix)) continue;
      if (item.isDirectory) continue;  // a link to a directory inside the base is not followed
      if (IsOwnWorkFile(dirPath, name)) continue;  // proven ours: a build's work, not an input
      if (!item.isRegularFile) {
        // A dangling link, a socket or a device: the build could not read it.
        change.refused.push_back({Utf8FromPath(path()), std::string("not a regular file")});
        continue;
      }
      if (!ownWorkDirectory) {
        ownWorkDirectory = IsOwnWorkFile(DirectoryPart(dirPath), Utf8FromPath(dirPath.filename()));
      }
      // A link's listing may tell of the link itself (Windows does): the file it leads to counts.
      std::error_code sizeError;
      const std::uint64_t size =
          item.isSymbolicLink ? RegularFileSize(path(), sizeError).value_or(0) : item.size;
      if (AdmitWalked(dir.prefix + name, path, size, *ownWorkDirectory, change)) {
        ++change.added;
      }
    }
  }
  return change;
}

void FileList::DeleteEntries(const std::vector<std::size_t>& selected) {
  entries();  // the indexes are those of the display order
  std::vector<bool> doomed(entries_.size(), false);
  for (std::size_t index : selected) {
    if (index < doomed.size()) doomed[index] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (doomed[i]) {
      if (auto listed = keys_->map.find(std::string_view(ToUpperAscii(entries_[i])));
          listed != keys_->map.end()) {
        keys_->map.erase(listed);
      }
    } else {
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
  }
  entries_.resize(kept);
}

}  // namespace sdf
