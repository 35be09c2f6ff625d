// `sdf verify`: checks that an archive reads back whole, every data block decoding, and with
// --against that every file equals its namesake in a directory tree on disk. Both layouts go
// through the same checks; every file is decoded and compared as it streams.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "builder/file_list.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/layout_b_archive.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct VerifyOptions {
  std::string archive;
  std::string against;
  bool hasAgainst = false;
  bool quiet = false;
  LayoutBOptions layoutB;
};

// What the verifier needs of an entry, whichever layout it was read from.
struct EntryToVerify {
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;
  std::uint32_t depth = 0;
  bool isDirectory = false;
};

// Streams a file's original bytes to `sink`; false with the reason (without the entry's
// path), or with an empty reason when the sink stopped it.
using StreamEntryData = std::function<bool(const ByteSink& sink, std::string& reason)>;

// A file entry's data: the length they must have, or why that cannot be known, and how to
// stream them.
struct FileData {
  std::optional<std::uint64_t> size;
  std::string problem;  // when `size` is nullopt, or the entry is refused as it stands
  StreamEntryData stream;
};

// One archive directory on the way down from the root.
struct Frame {
  std::optional<fs::path> disk;          // its directory under --against; nullopt when not there
  std::vector<std::string> names;        // what that directory holds, sorted
  std::unordered_set<std::string> seen;  // its entries' names so far, upper-cased
};

std::string Shown(const fs::path& path) {
  return PrintableName(Utf8FromPath(path));
}

std::optional<std::vector<std::string>> ListNames(const fs::path& dir, std::error_code& error) {
  auto items = ListDirectoryItems(dir, error);
  if (!items || error) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(items->size());
  for (DirectoryItem& item : *items) names.push_back(std::move(item.name));
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes the entry's data and, with a disk file given, compares them as they stream, without
// holding either whole. Returns what is wrong, or nullopt when all holds.
std::optional<std::string> CheckFile(const FileData& data, const std::optional<fs::path>& disk) {
  if (!data.size || !data.problem.empty()) return data.problem;
  std::string reason;
  const auto decodes = [&]() -> std::optional<std::string> {
    if (data.stream([](std::span<const std::byte>) { return true; }, reason)) return std::nullopt;
    return "cannot decode (" + reason + ")";
  };
  if (!disk) return decodes();
  const fs::path& path = *disk;
  std::error_code error;
  auto file = File::OpenForReading(path, error);
  if (!file) {
    if (error == std::errc::is_a_directory)
      return "is a file, but " + Shown(path) + " is a directory";
    return "cannot read " + Shown(path) + " (" + error.message() + ")";
  }
  auto size = file->Size(error);
  if (!size) return "cannot read " + Shown(path) + " (" + error.message() + ")";
  if (*size != *data.size) {
    // The data must still decode: a damaged block is the graver problem.
    if (auto damaged = decodes()) return damaged;
    return "different size (" + std::to_string(*data.size) + " bytes in the archive, " +
           std::to_string(*size) + " in " + Shown(path) + ")";
  }
  std::vector<std::byte> theirs;
  std::uint64_t compared = 0;
  std::optional<std::string> difference;
  const bool read = data.stream(
      [&](std::span<const std::byte> ours) {
        theirs.resize(ours.size());
        auto got = file->Read(theirs, error);
        if (!got) {
          difference = "cannot read " + Shown(path) + " (" + error.message() + ")";
          return false;
        }
        if (*got != ours.size()) {
          difference = "different size (" + Shown(path) + " changed while it was read)";
          return false;
        }
        const auto at = std::mismatch(ours.begin(), ours.end(), theirs.begin()).first;
        if (at != ours.end()) {
          difference = "different content from " + Shown(path) + " (first difference at byte " +
                       std::to_string(compared + static_cast<std::uint64_t>(at - ours.begin())) +
                       ")";
          return false;
        }
        compared += ours.size();
        return true;
      },
      reason);
  if (difference) return difference;
  if (!read) return "cannot decode (" + reason + ")";
  std::byte more[1];
  auto extra = file->Read(more, error);
  if (extra && *extra != 0) return "different size (" + Shown(path) + " changed while it was read)";
  return std::nullopt;
}

class Verifier {
 public:
  explicit Verifier(const VerifyOptions& options) : options_(options), frames_(1) {}

  bool StartAgainst() {
    std::error_code error;
    auto names = ListNames(PathFromUtf8(options_.against), error);
    if (!names) {
      PrintError(PrintableName(options_.against),
                 "cannot read the directory (" + error.message() + ")");
      return false;
    }
    frames_[0].disk = PathFromUtf8(options_.against);
    frames_[0].names = std::move(*names);
    return true;
  }

  // `data` is asked only for a file entry.
  void Check(const EntryToVerify& entry, const std::function<FileData()>& data) {
    frames_.resize(std::size_t{entry.depth} + 1);
    ++(entry.isDirectory ? directories_ : files_);
    try {
      CheckEntry(entry, data);
    } catch (const std::bad_alloc&) {
      if (entry.isDirectory && frames_.size() == std::size_t{entry.depth} + 1) {
        frames_.emplace_back();
      }
      Report(entry, OutOfMemory(entry.isDirectory ? "check this directory" : "check this file"));
    }
  }

  // The one-line summary on stdout; true when nothing was wrong.
  bool Summarize() const {
    const std::string counts =
        std::to_string(files_) + (files_ == 1 ? " file and " : " files and ") +
        std::to_string(directories_) + (directories_ == 1 ? " directory" : " directories");
    const std::string archive = PrintableName(options_.archive);
    std::fflush(stderr);
    if (problems_ == 0) {
      if (options_.quiet) return true;
      const std::string what = options_.hasAgainst ? "all match " + PrintableName(options_.against)
                                                   : std::string("every data block decodes");
      std::printf("%s: OK, %s, %s\n", archive.c_str(), counts.c_str(), what.c_str());
      return true;
    }
    std::printf("%s: FAILED, %zu %s in %s\n", archive.c_str(), problems_,
                problems_ == 1 ? "problem" : "problems", counts.c_str());
    return false;
  }

  // A problem of the archive as a whole, such as a tree that could not be read to its end.
  void FailArchive(const std::string& reason) {
    PrintError(PrintableName(options_.archive), reason);
    ++problems_;
  }

 private:
  void CheckEntry(const EntryToVerify& entry, const std::function<FileData()>& data) {
    Frame& parent = frames_.back();
    if (!parent.seen.insert(ToUpperAscii(entry.name)).second) {
      Report(entry, "appears twice in its directory (names compared case-blind)");
    }
    const auto unsafe = UnsafeNameReason(entry.name);
    if (unsafe) Report(entry, *unsafe + ", cannot be extracted");
    // Below a directory missing on disk nothing more is said: its own line covers the rest.
    std::optional<fs::path> path;
    if (parent.disk && !unsafe) path = FindOnDisk(parent, entry);
    if (!entry.isDirectory) {
      // A missing disk file was reported; the data must still decode.
      const bool compare = parent.disk && !unsafe && path;
      if (auto problem = CheckFile(data(), compare ? path : std::nullopt)) {
        Report(entry, *problem);
      }
      return;
    }
    Frame self;
    if (path) {
      std::error_code error;
      if (auto names = ListNames(*path, error)) {
        self.disk = std::move(*path);
        self.names = std::move(*names);
      } else if (error == std::errc::not_a_directory) {
        Report(entry, "is a directory, but " + Shown(*path) + " is not");
      } else {
        Report(entry, "cannot read " + Shown(*path) + " (" + error.message() + ")");
      }
    }
    frames_.push_back(std::move(self));
  }

  void Report(const EntryToVerify& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry.path, reason);
    ++problems_;
  }

  // The name in the parent's directory that matches the entry's case-blind, or nullopt after
  // saying that there is none. Among names that differ only by case, the one a build of that
  // directory would have packed: the first in the file list's order.
  std::optional<fs::path> FindOnDisk(const Frame& parent, const EntryToVerify& entry) {
    const std::string* best = nullptr;
    for (const std::string& name : parent.names) {
      if (!EqualsIgnoreCaseAscii(name, entry.name)) continue;
      if (best == nullptr || CompareListEntries(name, *best) < 0) best = &name;
    }
    if (best != nullptr) return *parent.disk / *best;
    Report(entry, "missing on disk (nothing in " + Shown(*parent.disk) + " has that name)");
    return std::nullopt;
  }

  const VerifyOptions& options_;
  std::vector<Frame> frames_;  // frames_[d] is the directory holding the entries of depth d
  std::size_t files_ = 0, directories_ = 0, problems_ = 0;
};

int VerifyLayoutA(const VerifyOptions& options) {
  auto reader = OpenArchiveOrReport(options.archive);
  if (!reader) return kExitFailed;
  Verifier verifier(options);
  if (options.hasAgainst && !verifier.StartAgainst()) return kExitFailed;
  EntryProgress progress(options.archive, reader->entryCount(), reader->totalSize(),
                         !options.quiet);
  reader->ForEachEntry([&](const ArchiveEntryView& entry) {
    verifier.Check({entry.path, entry.name, entry.depth, entry.isDirectory}, [&] {
      FileData data;
      std::string error;
      data.size = reader->OriginalSize(entry, error);
      // The reader names the entry in front; the line names it already.
      if (!data.size) data.problem = "cannot decode (" + error.substr(entry.path.size() + 2) + ")";
      data.stream = [&](const ByteSink& sink, std::string& reason) {
        return reader->ReadFile(entry, sink, reason);
      };
      return data;
    });
    progress.Advance(entry.isDirectory ? 0 : entry.size);
    return true;
  });
  progress.Clear();
  return verifier.Summarize() ? kExitOk : kExitFailed;
}

// As layout A, and entries whose data overlap another's are refused as extract refuses them.
int VerifyLayoutB(const VerifyOptions& options) {
  auto archive = LayoutBArchive::OpenOrReport(options.archive, options.layoutB.Settings());
  if (!archive) return kExitFailed;
  Verifier verifier(options);
  if (options.hasAgainst && !verifier.StartAgainst()) return kExitFailed;
  const auto overlapping = archive->OverlappingRuns();
  EntryProgress progress(options.archive, archive->entries().size(), archive->imageSize(),
                         !options.quiet);
  archive->ForEachEntry([&](const LayoutBEntryView& entry) {
    verifier.Check({entry.path, entry.name, entry.depth, entry.isDirectory}, [&] {
      FileData data;
      data.size = entry.entry.info.size;
      if (auto other = overlapping.find(entry.index); other != overlapping.end()) {
        data.problem = OverlapReason(archive->PathOf(other->second));
      }
      data.stream = [&](const ByteSink& sink, std::string& reason) {
        return archive->ReadFile(entry.entry, sink, reason);
      };
      return data;
    });
    progress.Advance(entry.isDirectory ? 0 : entry.entry.info.size);
  });
  progress.Clear();
  if (!archive->complete()) verifier.FailArchive(archive->problem());
  return verifier.Summarize() ? kExitOk : kExitFailed;
}

int RunVerify(const VerifyOptions& options) {
  try {
    return options.layoutB.enabled ? VerifyLayoutB(options) : VerifyLayoutA(options);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    PrintError(PrintableName(options.archive), OutOfMemory("verify the archive"));
    return kExitFailed;
  }
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Check an archive: its structure, that every data block decodes, and with --against that "
      "every file equals the file of the same path under DIR (names compared case-blind). Exits "
      "with 1 and one line per problem when anything does not hold. With --layout-b, entries "
      "whose data overlap another entry's are problems too, as extract refuses them.");
  verify->add_option("ARCHIVE", options->archive, "the SDF archive to check")
      ->required()
      ->type_name("FILE");
  CLI::Option* against =
      verify
          ->add_option("--against", options->against, "compare every file with the tree under DIR")
          ->type_name("DIR");
  verify->add_flag("-q,--quiet", options->quiet,
                   "print only problems: no OK line, no progress line");
  AddLayoutBOptions(*verify, options->layoutB);
  verify->callback([options, against, &run] {
    options->hasAgainst = against->count() > 0;
    run = [options] { return RunVerify(*options); };
  });
}

}  // namespace sdf::cli
