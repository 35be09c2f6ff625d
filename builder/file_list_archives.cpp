// SDF archives as a way into the list: a user rebuilds a level by dropping the archives of its
// last build, and the files they were made of come back onto the list. The archive is outside
// input, so each of its entries is looked up one name at a time in directories listed from
// disk: a name that could climb out of the base directory is never joined to a path, and the
// cost stays linear in the archive's entries plus the directories it leads into.
#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "archive/dir_table.h"
#include "builder/archive_file_image.h"
#include "builder/file_list.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "platform/printable_name.h"

namespace sdf {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSdfSuffix = ".SDF";
constexpr std::size_t kGoneShown = 10;

// NAME1.SDF beside NAME0.SDF and the other way round, spelled as the build spells them; nullopt
// for a name that is not one of a pair.
std::optional<fs::path> PartnerOf(const fs::path& archive) {
  std::string name = Utf8FromPath(archive.filename());
  if (!EndsWithIgnoreCaseAscii(name, "0.SDF") && !EndsWithIgnoreCaseAscii(name, "1.SDF")) {
    return std::nullopt;
  }
  char& digit = name[name.size() - kSdfSuffix.size() - 1];
  digit = digit == '0' ? '1' : '0';
  return archive.parent_path() / PathFromUtf8(name);
}

// Where a file is, as a key that tells two archives apart only when they are two files.
std::string FileKey(const fs::path& path) {
  std::error_code error;
  std::string key = Utf8FromPath(ResolvedPath(path, error).value_or(path));
#ifdef _WIN32
  key = ToUpperAscii(key);
#endif
  return key;
}

// The directories an archive's entries lead into, each listed once, with its items grouped by
// upper-cased name in display order: archive names are upper case, the files on disk need not
// be.
class CaseBlindDirectories {
 public:
  const std::vector<DirectoryItem>& Find(const fs::path& directory, std::string_view name) {
    auto [listed, inserted] = listed_.try_emplace(directory.native());
    if (inserted) {
      std::error_code error;
      std::vector<DirectoryItem> items =
          ListDirectoryItems(directory, error).value_or(std::vector<DirectoryItem>());
      std::sort(items.begin(), items.end(), [](const DirectoryItem& a, const DirectoryItem& b) {
        return CompareListEntries(a.name, b.name) < 0;
      });
      for (DirectoryItem& item : items) {
        listed->second[ToUpperAscii(item.name)].push_back(std::move(item));
      }
    }
    const auto found = listed->second.find(ToUpperAscii(name));
    return found == listed->second.end() ? none_ : found->second;
  }

 private:
  std::unordered_map<fs::path::string_type,
                     std::unordered_map<std::string, std::vector<DirectoryItem>>>
      listed_;
  const std::vector<DirectoryItem> none_{};
};

// What one archive gave.
struct ArchiveOutcome {
  std::string name;  // the archive's file name, printable
  std::optional<std::string> unreadable;
  std::size_t files = 0;
  std::size_t gone = 0;
  // The first kGoneShown, as the archive names them, with the list's separator.
  std::vector<std::string> goneShown;
  std::size_t unusable = 0;  // names that cannot be a file below the base directory
};

// True when the entry's own name could become one component of a path below a directory and
// its whole path fits in an archive. Checked without building anything longer than an archive
// path may be, so a tree nested as deep as the file allows costs no more than its size.
bool IsUsableEntry(const ArchiveEntryView& entry) {
  if (entry.depth > kMaxTreeSeparators || entry.path.size() > kMaxTreePathLength) return false;
  const std::string_view name = entry.name;
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
  return !CheckTreePath(entry.path).has_value();
}

// Walks the entries depth first, keeping for each depth the directory on disk that holds the
// entries of that depth, and hands every file found to `admit` with its list entry (the names
// as the disk spells them), its path, and whether a link is on the way to it: without one the
// path is below the (resolved) base directory by its names alone.
void FindArchivedFiles(
    const ArchiveReader& reader, const fs::path& baseDir, CaseBlindDirectories& directories,
    ArchiveOutcome& outcome,
    const std::function<void(std::string entry, const fs::path& file, bool throughLink)>& admit) {
  enum class State { kFound, kGone, kUnusable };
  struct Level {
    State state = State::kFound;
    fs::path directory;
    std::string prefix;  // the list entry of the directory, with a separator after it
    bool throughLink = false;
  };
  // At most kMaxTreeSeparators + 2 levels: deeper entries are unusable whatever their parents.
  std::vector<Level> levels(1, Level{State::kFound, baseDir, "", false});
  std::unordered_set<std::string> seen;  // the upper-cased paths of the files met
  reader.ForEachEntry([&](const ArchiveEntryView& entry) {
    const bool usable = IsUsableEntry(entry) && entry.depth < levels.size();
    // A file the archive holds twice (the writer never does) counts once.
    if (usable && !entry.isDirectory && !seen.insert(ToUpperAscii(entry.path)).second) return true;
    if (!entry.isDirectory) ++outcome.files;
    const State parent = usable ? levels[entry.depth].state : State::kUnusable;
    State state = parent;
    Level found;
    if (usable && parent == State::kFound) {
      const Level& at = levels[entry.depth];
      state = State::kGone;
      for (const DirectoryItem& item : directories.Find(at.directory, entry.name)) {
        if (entry.isDirectory != item.isDirectory) continue;
        if (!entry.isDirectory && !item.isRegularFile) continue;
        state = State::kFound;
        if (entry.isDirectory) {
          // Of two directories equal but for case, the first in display order, as a walk
          // keeps the first of two such files.
          found = {State::kFound, at.directory / PathFromUtf8(item.name),
                   at.prefix + item.name + kPathSeparator, at.throughLink || item.isSymbolicLink};
          break;
        }
        std::string listed = at.prefix + item.name;
        if (EndsWithIgnoreCaseAscii(listed, kSdfSuffix)) continue;  // never listed
        // Every spelling on disk goes to the list's rules, which name the case variants.
        admit(std::move(listed), at.directory / PathFromUtf8(item.name),
              at.throughLink || item.isSymbolicLink);
      }
    }
    if (entry.isDirectory) {
      if (entry.depth <= kMaxTreeSeparators) {
        found.state = state;
        levels.resize(std::size_t{entry.depth} + 2);
        levels[entry.depth + 1] = std::move(found);
      }
      return true;
    }
    if (state == State::kUnusable) {
      ++outcome.unusable;
    } else if (state == State::kGone) {
      if (outcome.goneShown.size() < kGoneShown) {
        // A usable name holds no slash: every one is a separator of the path.
        std::string shown = PrintableName(entry.path);
        std::replace(shown.begin(), shown.end(), '/', kPathSeparator);
        outcome.goneShown.push_back(std::move(shown));
      }
      ++outcome.gone;
    }
    return true;
  });
}

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string ShownList(const ArchiveOutcome& outcome) {
  std::string text;
  for (const std::string& name : outcome.goneShown) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  if (outcome.gone > outcome.goneShown.size()) {
    text += " and " + std::to_string(outcome.gone - outcome.goneShown.size()) + " more";
  }
  return text;
}

// What the user is told of one archive; empty when all went well.
std::string DescribeOutcome(const ArchiveOutcome& outcome, const std::string& base) {
  if (outcome.unreadable) {
    return outcome.name + " cannot be read as an SDF archive: " + *outcome.unreadable;
  }
  if (outcome.files == 0) return outcome.name + " holds no files.";
  std::string text;
  if (outcome.gone == outcome.files) {
    text = outcome.gone == 1 ? "The one file of " + outcome.name + " is no longer in " + base
                             : "None of the " + std::to_string(outcome.files) + " files of " +
                                   outcome.name + " is still in " + base;
    text += ": " + ShownList(outcome);
  } else if (outcome.gone > 0) {
    text = Plural(outcome.gone, "file of ", "files of ") + outcome.name +
           (outcome.gone == 1 ? " is" : " are") + " no longer in " + base + ": " +
           ShownList(outcome);
  }
  if (outcome.unusable > 0) {
    if (!text.empty()) text += "\n";
    text += Plural(outcome.unusable, "file of ", "files of ") + outcome.name + " " +
            (outcome.unusable == 1 ? "has a name" : "have names") + " that cannot lie in " + base +
            " (leading out of it, too deep or too long)" + " and " +
            (outcome.unusable == 1 ? "was" : "were") + " not looked for.";
  }
  return text;
}

}  // namespace

bool FileList::IsArchiveItem(const fs::path& item) const {
  if (!EndsWithIgnoreCaseAscii(Utf8FromPath(item.filename()), kSdfSuffix)) return false;
  std::error_code error;
  return RegularFileSize(item.is_absolute() ? item : baseDir_ / item, error).has_value();
}

ListChange FileList::AddArchiveEntries(const std::vector<fs::path>& archives) {
  ListChange change;
  // Each archive once, however often it was dropped or reached as a partner; a pair in the
  // order the build writes it.
  std::vector<fs::path> order;
  std::unordered_set<std::string> taken;
  for (const fs::path& archive : archives) {
    const fs::path absolute = archive.is_absolute() ? archive : baseDir_ / archive;
    std::vector<fs::path> pair{absolute};
    if (std::optional<fs::path> partner = PartnerOf(absolute); partner && IsArchiveItem(*partner)) {
      const bool partnerFirst = EndsWithIgnoreCaseAscii(Utf8FromPath(absolute.filename()), "1.SDF");
      pair.insert(partnerFirst ? pair.begin() : pair.end(), *partner);
    }
    for (fs::path& path : pair) {
      if (taken.insert(FileKey(path)).second) order.push_back(std::move(path));
    }
  }

  const std::string base = PrintableName(Utf8FromPath(baseDir_));
  CaseBlindDirectories directories;
  std::string message;
  for (const fs::path& archive : order) {
    ArchiveOutcome outcome;
    outcome.name = PrintableName(Utf8FromPath(archive.filename()));
    try {
      const OpenedArchive opened = OpenArchiveFile(archive);
      if (const std::optional<ArchiveReader>& reader = opened.reader) {
        FindArchivedFiles(*reader, baseDir_, directories, outcome,
                          [&](std::string entry, const fs::path& file, bool throughLink) {
                            if (Admit(std::move(entry), file, file, change, throughLink)) {
                              ++change.added;
                            }
                          });
      } else {
        outcome.unreadable = opened.problem->reason;
      }
    } catch (const std::bad_alloc&) {
      outcome.unreadable = "not enough memory to list its entries";
    }
    if (outcome.unreadable) {
      change.refused.push_back(
          {Utf8FromPath(archive), "cannot be read as an SDF archive: " + *outcome.unreadable});
    }
    const std::string text = DescribeOutcome(outcome, base);
    if (text.empty()) continue;
    if (!message.empty()) message += "\n\n";
    message += text;
  }
  if (!message.empty()) change.messages.push_back(std::move(message));
  return change;
}

}  // namespace sdf
