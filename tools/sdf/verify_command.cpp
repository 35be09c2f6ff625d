// `sdf verify`: checks that an archive reads back whole, every data block decoding, and with
// --against that every file equals its namesake in a directory tree on disk, and what that tree
// holds that the archive lacks. Both layouts go through the same checks; every file is decoded
// and compared as it streams, and every name is found on disk by one hash lookup.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builder/build_archives.h"
#include "builder/file_list.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_source.h"
#include "tools/sdf/layout_b_archive.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct VerifyOptions {
  std::string archive;
  std::string against;
  bool hasAgainst = false;
  bool strict = false;  // files on disk that the archive lacks are problems too
  bool quiet = false;
  LayoutBOptions layoutB;
};

// One archive directory on the way down from the root, and its namesake on disk.
struct Frame {
  std::optional<fs::path> disk;      // its directory under --against; nullopt when not there
  std::string entryPrefix;           // its path as a list entry, with a separator; "" for DIR
  std::vector<DirectoryItem> items;  // what that directory holds, sorted by name
  // Upper-cased name -> the item an entry of that name is compared with: among names that
  // differ only by case, the one a build of that directory would have packed, the first in the
  // file list's order.
  std::unordered_map<std::string, std::size_t> byName;
  std::vector<bool> matched;             // items[i] was compared with an entry
  std::unordered_set<std::string> seen;  // its entries' names so far, upper-cased
};

// Fills `frame` with what the directory at `dir` holds; false when it cannot be read.
bool ReadDiskDirectory(const fs::path& dir, Frame& frame, std::error_code& error) {
  auto items = ListDirectoryItems(dir, error);
  if (!items || error) return false;
  std::sort(items->begin(), items->end(),
            [](const DirectoryItem& a, const DirectoryItem& b) { return a.name < b.name; });
  frame.disk = dir;
  frame.items = std::move(*items);
  frame.matched.assign(frame.items.size(), false);
  frame.byName.reserve(frame.items.size());
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    auto [at, added] = frame.byName.emplace(ToUpperAscii(frame.items[i].name), i);
    if (!added && CompareListEntries(frame.items[i].name, frame.items[at->second].name) < 0) {
      at->second = i;
    }
  }
  return true;
}

// Decodes the entry's data and, with a disk file given, compares them as they stream, without
// holding either whole. Returns what is wrong, or nullopt when all holds.
std::optional<std::string> CheckFile(const EntrySource& source, const SourceEntry& entry,
                                     const std::optional<fs::path>& disk) {
  std::string reason;
  const auto expectedSize = source.OriginalSize(entry, reason);
  if (!expectedSize) return "cannot decode (" + reason + ")";
  if (auto refusal = source.Refusal(entry)) return refusal;
  const auto stream = [&](const ByteSink& sink) { return source.ReadFile(entry, sink, reason); };
  const auto decodes = [&]() -> std::optional<std::string> {
    if (stream([](std::span<const std::byte>) { return true; })) return std::nullopt;
    return "cannot decode (" + reason + ")";
  };
  if (!disk) return decodes();
  const fs::path& path = *disk;
  std::error_code error;
  auto file = File::OpenForReading(path, error);
  if (!file) {
    if (error == std::errc::is_a_directory)
      return "is a file, but " + ShownPath(path) + " is a directory";
    return "cannot read " + ShownPath(path) + " (" + error.message() + ")";
  }
  auto size = file->Size(error);
  if (!size) return "cannot read " + ShownPath(path) + " (" + error.message() + ")";
  if (*size != *expectedSize) {
    // The data must still decode: a damaged block is the graver problem.
    if (auto damaged = decodes()) return damaged;
    return "different size (" + std::to_string(*expectedSize) + " bytes in the archive, " +
           std::to_string(*size) + " in " + ShownPath(path) + ")";
  }
  std::vector<std::byte> theirs;
  std::uint64_t compared = 0;
  std::optional<std::string> difference;
  const bool read = stream([&](std::span<const std::byte> ours) {
    theirs.resize(ours.size());
    auto got = file->Read(theirs, error);
    if (!got) {
      difference = "cannot read " + ShownPath(path) + " (" + error.message() + ")";
      return false;
    }
    if (*got != ours.size()) {
      difference = "different size (" + ShownPath(path) + " changed while it was read)";
      return false;
    }
    const auto at = std::mismatch(ours.begin(), ours.end(), theirs.begin()).first;
    if (at != ours.end()) {
      difference = "different content from " + ShownPath(path) + " (first difference at byte " +
                   std::to_string(compared + static_cast<std::uint64_t>(at - ours.begin())) + ")";
      return false;
    }
    compared += ours.size();
    return true;
  });
  if (difference) return difference;
  if (!read) return "cannot decode (" + reason + ")";
  std::byte more[1];
  auto extra = file->Read(more, error);
  if (extra && *extra != 0)
    return "different size (" + ShownPath(path) + " changed while it was read)";
  return std::nullopt;
}

// Which of the files a build lists go into the archive: `sdf pack NAME` writes NAME0.SDF of
// the first class and NAME1.SDF of the second, so the name says which; any other archive may
// hold every file.
enum class ArchiveClass { kEveryFile, kFirst, kSecond };

ArchiveClass ClassOfArchive(const VerifyOptions& options) {
  if (options.layoutB.enabled) return ArchiveClass::kEveryFile;
  const std::string name = Utf8FromPath(PathFromUtf8(options.archive).filename());
  if (EndsWithIgnoreCaseAscii(name, "0.SDF")) return ArchiveClass::kFirst;
  if (EndsWithIgnoreCaseAscii(name, "1.SDF")) return ArchiveClass::kSecond;
  return ArchiveClass::kEveryFile;
}

// The list entries under `dir` that a build of the archive's class from there would pack,
// and every directory on their way, by the rules of `sdf pack` (the file list's walk, then the
// split by class). A case variant counts: it is a file the user has that the archive lacks,
// and pack says so too. What the list leaves out (.SDF archives, our own work files, what no
// archive can hold) and the other class's files are not the archive's to hold.
std::unordered_set<std::string> FilesToHold(const fs::path& dir, ArchiveClass archiveClass) {
  FileList list(dir);
  const ListChange change = list.AddDroppedItems({list.baseDir()});
  std::unordered_set<std::string> held;
  const auto hold = [&](const std::string& entry) {
    if (archiveClass != ArchiveClass::kEveryFile &&
        IsStoredClass(entry) != (archiveClass == ArchiveClass::kSecond)) {
      return;
    }
    held.insert(entry);
    for (std::size_t at = entry.find(kPathSeparator); at != std::string::npos;
         at = entry.find(kPathSeparator, at + 1)) {
      held.insert(entry.substr(0, at));
    }
  };
  for (const std::string& entry : list.entries()) hold(entry);
  for (const CaseVariant& variant : change.caseVariants) hold(variant.entry);
  return held;
}

class Verifier {
 public:
  Verifier(const VerifyOptions& options, const EntrySource& source)
      : options_(options), source_(source), frames_(1) {}

  bool StartAgainst() {
    std::error_code error;
    if (!ReadDiskDirectory(PathFromUtf8(options_.against), frames_[0], error)) {
      PrintError(ShownPath(options_.against),
                 "cannot read the directory (" + error.message() + ")");
      return false;
    }
    toHold_ = FilesToHold(PathFromUtf8(options_.against), ClassOfArchive(options_));
    return true;
  }

  void Check(const SourceEntry& entry) {
    LeaveDirectoriesUpTo(entry.depth);
    ++(entry.isDirectory ? directories_ : files_);
    CheckEntry(entry);
  }

  // What the archive lacks of the last directories, then the one-line summary on stdout;
  // true when nothing was wrong.
  bool Finish() {
    LeaveDirectoriesUpTo(0);
    ReportNotInArchive(frames_[0]);
    const std::string counts =
        std::to_string(files_) + (files_ == 1 ? " file and " : " files and ") +
        std::to_string(directories_) + (directories_ == 1 ? " directory" : " directories");
    const std::string archive = ShownPath(options_.archive);
    std::fflush(stderr);
    if (problems_ == 0) {
      if (options_.quiet) return true;
      std::string what = options_.hasAgainst ? "all match " + ShownPath(options_.against)
                                             : std::string("every data block decodes");
      if (notInArchive_ > 0) {
        what += " (" + std::to_string(notInArchive_) + " more on disk, not in the archive)";
      }
      sdf::PrintText(stdout, "%s: OK, %s, %s\n", archive.c_str(), counts.c_str(), what.c_str());
      return true;
    }
    sdf::PrintText(stdout, "%s: FAILED, %zu %s in %s\n", archive.c_str(), problems_,
                   problems_ == 1 ? "problem" : "problems", counts.c_str());
    return false;
  }

  // A problem of the archive as a whole, such as a tree that could not be read to its end.
  void FailArchive(const std::string& reason) {
    PrintError(ShownPath(options_.archive), reason);
    ++problems_;
  }

 private:
  // The entries of `depth` come next: the directories deeper than that are done.
  void LeaveDirectoriesUpTo(std::uint32_t depth) {
    while (frames_.size() > std::size_t{depth} + 1) {
      ReportNotInArchive(frames_.back());
      frames_.pop_back();
    }
    frames_.resize(std::size_t{depth} + 1);  // a source's depths never skip; should one, no disk
  }

  void CheckEntry(const SourceEntry& entry) {
    Frame& parent = frames_.back();
    if (!parent.seen.insert(ToUpperAscii(entry.name)).second) {
      Report(entry, "appears twice in its directory (names compared case-blind)");
    }
    const auto unsafe = UnsafeNameReason(entry.name);
    if (unsafe) Report(entry, *unsafe + ", cannot be extracted");
    // Below a directory missing on disk nothing more is said: its own line covers the rest.
    std::optional<std::size_t> item;
    if (parent.disk && !unsafe) item = FindOnDisk(parent, entry);
    std::optional<fs::path> path;
    if (item) path = *parent.disk / PathFromUtf8(parent.items[*item].name);
    if (!entry.isDirectory) {
      // A missing disk file was reported; the data must still decode.
      if (auto problem = CheckFile(source_, entry, path)) Report(entry, *problem);
      return;
    }
    Frame self;
    if (item) self.entryPrefix = parent.entryPrefix + parent.items[*item].name + kPathSeparator;
    if (path) {
      std::error_code error;
      if (!ReadDiskDirectory(*path, self, error)) {
        self = Frame();
        if (error == std::errc::not_a_directory) {
          Report(entry, "is a directory, but " + ShownPath(*path) + " is not");
        } else {
          Report(entry, "cannot read " + ShownPath(*path) + " (" + error.message() + ")");
        }
      }
    }
    frames_.push_back(std::move(self));
  }

  void Report(const SourceEntry& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry.path, reason);
    ++problems_;
  }

  // The item of the parent's directory that the entry is compared with, or nullopt after
  // saying that there is none.
  std::optional<std::size_t> FindOnDisk(Frame& parent, const SourceEntry& entry) {
    const auto found = parent.byName.find(ToUpperAscii(entry.name));
    if (found != parent.byName.end()) {
      parent.matched[found->second] = true;
      return found->second;
    }
    Report(entry, "missing on disk (nothing in " + ShownPath(*parent.disk) + " has that name)");
    return std::nullopt;
  }

  // One line for every item of the directory on disk that no entry was compared with and that
  // the archive should hold; a directory's own line covers what lies below it. Problems only
  // with --strict.
  void ReportNotInArchive(const Frame& frame) {
    if (!frame.disk) return;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      if (frame.matched[i]) continue;
      const DirectoryItem& item = frame.items[i];
      if (!toHold_.contains(frame.entryPrefix + item.name)) continue;
      PrintError(ShownPath(*frame.disk / PathFromUtf8(item.name)) + (item.isDirectory ? "/" : ""),
                 "not in the archive");
      ++(options_.strict ? problems_ : notInArchive_);
    }
  }

  const VerifyOptions& options_;
  const EntrySource& source_;
  std::vector<Frame> frames_;  // frames_[d] is the directory holding the entries of depth d
  std::unordered_set<std::string> toHold_;  // FilesToHold of --against
  std::size_t files_ = 0, directories_ = 0, problems_ = 0, notInArchive_ = 0;
};

int Verify(const VerifyOptions& options) {
  auto source = OpenEntrySourceOrReport(options.archive, options.layoutB);
  if (!source) return kExitFailed;
  Verifier verifier(options, *source);
  if (options.hasAgainst && !verifier.StartAgainst()) return kExitFailed;
  EntryProgress progress(options.archive, source->EntryCount(), source->TotalSize(),
                         !options.quiet);
  source->ForEachEntry([&](const SourceEntry& entry) {
    verifier.Check(entry);
    progress.Advance(entry.storedSize);
  });
  progress.Clear();
  if (auto problem = source->Problem()) verifier.FailArchive(*problem);
  return verifier.Finish() ? kExitOk : kExitFailed;
}

int RunVerify(const VerifyOptions& options) {
  int status = kExitFailed;
  RunGuarded(options.archive, {}, "verify the archive", [&] { status = Verify(options); });
  return status;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Check an archive: its structure, that every data block decodes, and with --against that "
      "every file equals the file of the same path under DIR (names compared case-blind), "
      "naming what lies under DIR but not in the archive: what sdf pack would put into it "
      "(of NAME0.SDF the files but .MPD and .BNK, of NAME1.SDF those; not .SDF files). Exits "
      "with 1 and one line per problem "
      "when anything does not hold. With --layout-b, entries whose data partly overlap another "
      "entry's are problems too, as extract refuses them.");
  verify->add_option("ARCHIVE", options->archive, "the SDF archive to check")
      ->required()
      ->type_name("FILE");
  CLI::Option* against =
      verify
          ->add_option("--against", options->against, "compare every file with the tree under DIR")
          ->type_name("DIR");
  verify
      ->add_flag("--strict", options->strict,
                 "with --against: files and directories under DIR that the archive lacks are "
                 "problems too")
      ->needs(against);
  verify->add_flag("-q,--quiet", options->quiet,
                   "print only problems: no OK line, no progress line");
  AddLayoutBOptions(*verify, options->layoutB);
  verify->callback([options, against, &run] {
    options->hasAgainst = against->count() > 0;
    run = [options] { return RunVerify(*options); };
  });
}

}  // namespace sdf::cli
