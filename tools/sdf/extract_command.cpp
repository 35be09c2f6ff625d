// `sdf extract`: writes an archive's files back into a directory tree. Names are checked one
// component at a time and existing symbolic links are never followed, so whatever an archive
// holds, nothing is written outside the target directory. Both layouts go through the same
// writing; they differ only in how the tree is read and how a file's bytes are obtained.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/packed_block.h"
#include "platform/dir_handle.h"
#include "platform/path_text.h"
#include "platform/replacing_file.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/layout_b_archive.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
  std::string archive;
  std::string directory = ".";
  bool quiet = false;
  bool verbose = false;  // each file's path on stdout once it is written
  LayoutBOptions layoutB;
};

// One entry to extract, whichever layout it was read from. The entries come depth first, each
// directory followed by its contents.
struct EntryToExtract {
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;  // own name as stored
  std::uint32_t depth = 0;
  bool isDirectory = false;
  std::string refusal = {};  // a file that is not to be written, with the reason
};

// Streams a file's bytes to `sink`; false with the reason (without the entry's path), or with
// an empty reason when the sink stopped it.
using StreamEntryData = std::function<bool(const ByteSink& sink, std::string& reason)>;

std::string Shown(const fs::path& path) {
  return PrintableName(Utf8FromPath(path));
}

// Everything goes through directory handles, each directory opened once and held while its
// contents are written: a directory swapped for a link by someone else during the run is not
// followed, the files keep going into the directory that was opened.
class Extractor {
 public:
  Extractor(const ExtractOptions& options, DirHandle target) : options_(options) {
    levels_.emplace_back();
    levels_.back().dir = std::move(target);
  }

  // `stream` is asked only for a file that is going to be written.
  void Extract(const EntryToExtract& entry, const StreamEntryData& stream) {
    levels_.resize(std::size_t{entry.depth} + 1);
    if (!entry.isDirectory) ++files_;
    Level& parent = levels_.back();
    if (!parent.dir) {
      if (entry.isDirectory) levels_.emplace_back();  // below a refused directory: reported
      return;
    }
    try {
      if (entry.isDirectory) {
        auto made = MakeDirectory(parent, entry);
        levels_.emplace_back();
        levels_.back().dir = std::move(made);
      } else {
        ExtractFile(parent, entry, stream);
      }
    } catch (const std::bad_alloc&) {
      if (entry.isDirectory && levels_.size() == std::size_t{entry.depth} + 1) {
        levels_.emplace_back();
      }
      Refuse(entry,
             OutOfMemory(entry.isDirectory ? "extract this directory" : "extract this file"));
    }
  }

  // A problem of the archive as a whole, such as a tree that could not be read to its end.
  void FailArchive(const std::string& reason) {
    PrintError(PrintableName(options_.archive), reason);
    ++problems_;
  }

  // One flush of everything written, instead of one per file.
  void Sync() {
    std::error_code error;
    if (!levels_.front().dir->SyncFileSystem(error)) {
      PrintError(Shown(PathFromUtf8(options_.directory)), "cannot flush to disk (" + error.message() + ")");
      ++problems_;
    }
  }

  bool Summarize() const {
    const std::string archive = PrintableName(options_.archive);
    const std::string into = PrintableName(options_.directory);
    std::fflush(stderr);
    if (problems_ == 0) {
      if (options_.quiet) return true;
      std::printf("%s: %zu %s and %zu %s extracted into %s\n", archive.c_str(), extracted_,
                  extracted_ == 1 ? "file" : "files", directories_,
                  directories_ == 1 ? "directory" : "directories", into.c_str());
      return true;
    }
    std::printf("%s: FAILED, %zu of %zu files extracted into %s, %zu %s\n", archive.c_str(),
                extracted_, files_, into.c_str(), problems_,
                problems_ == 1 ? "problem" : "problems");
    return false;
  }

 private:
  // One directory on the way down: its handle (none below a refused directory) and the
  // files already written into it.
  struct Level {
    std::optional<DirHandle> dir;
    std::unordered_set<std::string> written;
  };

  std::string OnDisk(const EntryToExtract& entry) const {
    return Shown(PathFromUtf8(options_.directory) / PathFromUtf8(entry.path));
  }

  std::optional<DirHandle> MakeDirectory(Level& parent, const EntryToExtract& entry) {
    if (auto unsafe = UnsafeNameReason(entry.name)) {
      Refuse(entry, *unsafe + ", refused");
      return std::nullopt;
    }
    bool created = false;
    std::error_code error;
    auto made = parent.dir->MakeOrOpenChild(entry.name, created, error);
    if (made) {
      ++directories_;
      return made;
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
      Refuse(entry, OnDisk(entry) + " is a symbolic link, not followed");
    } else if (error == std::errc::not_a_directory) {
      Refuse(entry, OnDisk(entry) + " exists and is not a directory");
    } else {
      Refuse(entry, "cannot create " + OnDisk(entry) + " (" + error.message() + ")");
    }
    return std::nullopt;
  }

  void ExtractFile(Level& parent, const EntryToExtract& entry, const StreamEntryData& stream) {
    if (auto unsafe = UnsafeNameReason(entry.name)) return Refuse(entry, *unsafe + ", refused");
    if (!entry.refusal.empty()) return Refuse(entry, entry.refusal);
    // Two entries of one name would otherwise overwrite each other without a word.
    if (!parent.written.insert(std::string(entry.name)).second) {
      return Refuse(entry, "appears twice in the archive, the second copy was not extracted");
    }
    std::error_code error;
    const auto kind = parent.dir->KindOf(entry.name, error);
    if (!kind)
      return Refuse(entry, "cannot examine " + OnDisk(entry) + " (" + error.message() + ")");
    if (*kind == DirHandle::Kind::kSymbolicLink) {
      return Refuse(entry, OnDisk(entry) + " is a symbolic link, not followed");
    }
    if (*kind != DirHandle::Kind::kMissing && *kind != DirHandle::Kind::kRegularFile) {
      return Refuse(entry, OnDisk(entry) + " exists and is not a regular file");
    }
    // Written under a temporary name and renamed over the target, so that a failure leaves
    // no partial file under the real name.
    std::string temporary;
    auto out = parent.dir->CreateTemporaryFile(temporary, error);
    if (!out) return Refuse(entry, "cannot create " + OnDisk(entry) + " (" + error.message() + ")");
    std::string reason;
    std::optional<std::string> writeError;
    const bool read = stream(
        [&](std::span<const std::byte> piece) {
          if (out->Write(piece, error)) return true;
          writeError = "cannot write " + OnDisk(entry) + " (" + error.message() + ")";
          return false;
        },
        reason);
    bool ok = read && out->Close(error);
    if (read && !ok) writeError = "cannot write " + OnDisk(entry) + " (" + error.message() + ")";
    ok = ok && parent.dir->Rename(temporary, entry.name, error);
    if (read && !writeError && !ok) {
      writeError = "cannot write " + OnDisk(entry) + " (" + error.message() + ")";
    }
    if (!ok) {
      std::error_code ignored;
      parent.dir->RemoveFile(temporary, ignored);
      return Refuse(entry, writeError ? *writeError : "cannot decode (" + reason + ")");
    }
    ++extracted_;
    if (options_.verbose) {
      ClearShownProgressLine();
      std::printf("%s\n", PrintableName(entry.path).c_str());
      std::fflush(stdout);
    }
  }

  void Refuse(const EntryToExtract& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry.path, reason);
    ++problems_;
  }

  const ExtractOptions& options_;
  // levels_[d] is where the entries of depth d go.
  std::vector<Level> levels_;
  std::size_t files_ = 0, extracted_ = 0, directories_ = 0, problems_ = 0;
};

// The target itself is the user's choice, so a link there is followed like any path given.
std::optional<std::string> MakeTargetDirectory(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return std::nullopt;
  if (fs::exists(dir, error)) return "exists and is not a directory";
  fs::create_directories(dir, error);
  if (!error) return std::nullopt;
  return "cannot create the directory (" + error.message() + ")";
}

std::optional<DirHandle> OpenTargetOrReport(const fs::path& dir) {
  auto problem = MakeTargetDirectory(dir);
  std::error_code error;
  std::optional<DirHandle> handle;
  if (!problem) {
    handle = DirHandle::Open(dir, error);
    if (!handle) problem = "cannot open the directory (" + error.message() + ")";
  }
  if (problem) PrintError(Shown(dir), *problem);
  DirHandle::AllowManyOpenHandles();  // one handle per level of the tree
  return handle;
}

int ExtractLayoutA(const ExtractOptions& options) {
  auto reader = OpenArchiveOrReport(options.archive);
  if (!reader) return kExitFailed;
  auto target = OpenTargetOrReport(PathFromUtf8(options.directory));
  if (!target) return kExitFailed;
  Extractor extractor(options, std::move(*target));
  EntryProgress progress(options.archive, reader->entryCount(), reader->totalSize(),
                         !options.quiet);
  reader->ForEachEntry([&](const ArchiveEntryView& entry) {
    extractor.Extract({entry.path, entry.name, entry.depth, entry.isDirectory},
                      [&](const ByteSink& sink, std::string& reason) {
                        return reader->ReadFile(entry, sink, reason);
                      });
    progress.Advance(entry.isDirectory ? 0 : entry.size);
    return true;
  });
  progress.Clear();
  extractor.Sync();
  return extractor.Summarize() ? kExitOk : kExitFailed;
}

// The tree is read whole before anything is written, so settings that cannot read even the
// root leave the disk untouched; a walk that stopped later still gives what it read. Entries
// whose data overlap another's are refused: an archive as made never has them, and one that
// does could make many files out of the same bytes.
int ExtractLayoutB(const ExtractOptions& options) {
  auto archive = LayoutBArchive::OpenOrReport(options.archive, options.layoutB.Settings());
  if (!archive) return kExitFailed;
  auto target = OpenTargetOrReport(PathFromUtf8(options.directory));
  if (!target) return kExitFailed;
  Extractor extractor(options, std::move(*target));
  const auto overlapping = archive->OverlappingRuns();
  EntryProgress progress(options.archive, archive->entries().size(), archive->imageSize(),
                         !options.quiet);
  archive->ForEachEntry([&](const LayoutBEntryView& entry) {
    std::string refusal;
    if (auto other = overlapping.find(entry.index); other != overlapping.end()) {
      refusal = OverlapReason(archive->PathOf(other->second)) + ", refused";
    }
    extractor.Extract({entry.path, entry.name, entry.depth, entry.isDirectory, std::move(refusal)},
                      [&](const ByteSink& sink, std::string& reason) {
                        return archive->ReadFile(entry.entry, sink, reason);
                      });
    progress.Advance(entry.isDirectory ? 0 : entry.entry.info.size);
  });
  progress.Clear();
  if (!archive->complete()) extractor.FailArchive(archive->problem());
  extractor.Sync();
  return extractor.Summarize() ? kExitOk : kExitFailed;
}

int RunExtract(const ExtractOptions& options) {
  try {
    return options.layoutB.enabled ? ExtractLayoutB(options) : ExtractLayoutA(options);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    PrintError(PrintableName(options.archive), OutOfMemory("extract the archive"));
    return kExitFailed;
  }
}

}  // namespace

void AddExtractCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write every file of an archive below DIR, under its name as stored. Names that would "
      "leave DIR and existing symbolic links inside it are refused; the rest is still "
      "extracted, and the exit status is 1.");
  extract->add_option("ARCHIVE", options->archive, "the SDF archive to extract")
      ->required()
      ->type_name("FILE");
  extract
      ->add_option("-C,--directory", options->directory,
                   "extract into DIR, created when missing (default: the current directory)")
      ->type_name("DIR");
  extract->add_flag("-q,--quiet", options->quiet,
                    "print only problems: no summary, no progress line");
  extract->add_flag("-v,--verbose", options->verbose,
                    "print each file's path on stdout once it is written");
  AddLayoutBOptions(*extract, options->layoutB);
  extract->callback([options, &run] { run = [options] { return RunExtract(*options); }; });
}

}  // namespace sdf::cli
