// `sdf extract`: writes an archive's files back into a directory tree. Names are checked one
// component at a time and existing symbolic links are never followed, so whatever an archive
// holds, nothing is written outside the target directory. A name that is free is created in
// place; an existing file is kept unless --overwrite is given, and even then a read-only file
// and another user's file in a sticky directory are kept, as the writers keep them.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dir_handle.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_selection.h"
#include "tools/sdf/entry_source.h"
#include "tools/sdf/layout_b_archive.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
  std::string archive;
  std::string directory = ".";
  std::vector<std::string> patterns;  // extract only the entries they select
  bool toStdout = false;              // -p: the files' bytes on stdout, nothing else
  bool quiet = false;
  bool verbose = false;  // each file's path on stdout once it is written
  bool overwrite = false;
  std::optional<std::uint64_t> maxOutput;
  LayoutBOptions layoutB;
};

// Windows sees one file where names differ only in letter case or in trailing dots and
// spaces, and drops those trailing characters from every name it is given.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

bool EndsInDotOrSpace(std::string_view name) {
  return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

// The name Windows would create for `name`, up to letter case.
std::string WindowsFileKey(std::string_view name) {
  while (EndsInDotOrSpace(name)) name.remove_suffix(1);
  return ToUpperAscii(name);
}

// Why entries are not extracted on Windows, by their place in the visiting order: names that
// Windows would change, and every group of entries of one directory that would land on one
// file there. Found before anything is written, so that none of them is written over another.
std::unordered_map<std::size_t, std::string> WindowsNameRefusals(const EntrySource& source) {
  std::unordered_map<std::size_t, std::string> refusals;
  // Per directory on the way down: Windows name -> the entries (place, name) that land on it.
  using Groups = std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::string>>>;
  std::vector<Groups> levels(1);
  const auto close = [&](const Groups& groups) {
    for (const auto& group : groups) {
      // Not a structured binding: clang 14 cannot capture one in the lambda below.
      const auto& members = group.second;
      // One spelling twice is the archive's own duplicate, refused as on every system.
      const bool oneSpelling = std::all_of(members.begin(), members.end(), [&](const auto& m) {
        return m.second == members.front().second;
      });
      if (oneSpelling) continue;
      for (const auto& [at, name] : members) {
        std::string others;
        for (const auto& other : members) {
          if (other.first == at) continue;
          others += (others.empty() ? "" : ", ") + PrintableName(other.second);
        }
        refusals.emplace(at, "is one file name on Windows with " + others +
                                 " (letter case and trailing dots and spaces do not count), "
                                 "none of them extracted");
      }
    }
  };
  std::size_t place = 0;
  source.ForEachEntry([&](const SourceEntry& entry) {
    while (levels.size() > std::size_t{entry.depth} + 1) {
      close(levels.back());
      levels.pop_back();
    }
    const std::size_t at = place++;
    // A name refused on every system keeps that reason.
    const bool safe = !UnsafeNameReason(entry.name);
    if (safe && EndsInDotOrSpace(entry.name)) {
      refusals.emplace(at, "name ends in a dot or a space, which Windows drops, refused");
    } else if (safe) {
      levels.back()[WindowsFileKey(entry.name)].emplace_back(at, std::string(entry.name));
    }
    if (entry.isDirectory) levels.emplace_back();
  });
  while (!levels.empty()) {
    close(levels.back());
    levels.pop_back();
  }
  return refusals;
}

// Flushes the file system on a thread of its own every so many bytes written, so that the
// device writes while the extraction goes on instead of all at once at the end, where the
// last flush then waits only for the rest. The first error of any flush is kept for the end.
class BackgroundFlush {
 public:
  static constexpr std::uint64_t kEvery = std::uint64_t{8} << 20;

  explicit BackgroundFlush(const DirHandle& dir) : dir_(dir), thread_([this] { Run(); }) {}
  ~BackgroundFlush() { Stop(); }
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  void Written(std::uint64_t bytes) {
    sinceLast_ += bytes;
    if (sinceLast_ < kEvery) return;
    sinceLast_ = 0;
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }

  // Ends the thread after a flush under way; the first error a flush met, if any.
  std::optional<std::error_code> Stop() {
    if (thread_.joinable()) {
      {
        // Under the lock: a thread about to wait must not miss it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    return error_;
  }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
      }
      std::error_code error;
      if (!dir_.SyncFileSystem(error) && !error_) error_ = error;
    }
  }

  const DirHandle& dir_;
  std::uint64_t sinceLast_ = 0;  // the extracting thread's own
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::optional<std::error_code> error_;  // the flushing thread's until it is joined
  std::jthread thread_;  // last: starts once the rest is there
};

// Everything goes through directory handles, each directory opened once and held while its
// contents are written: a directory swapped for a link by someone else during the run is not
// followed, the files keep going into the directory that was opened.
class Extractor {
 public:
  Extractor(const ExtractOptions& options, const EntrySource& source, DirHandle target)
      : options_(options), source_(source) {
    levels_.emplace_back();
    levels_.back().dir = std::move(target);
    flush_.emplace(*levels_.front().dir);
    limit_ = options.maxOutput ? options.maxOutput : source.DefaultOutputBound();
    if (kWindowsNames) windowsRefusals_ = WindowsNameRefusals(source);
  }

  // An entry left out by the patterns, counted for the places of the visiting order.
  void Skip() { ++place_; }

  void Extract(const SourceEntry& entry) {
    const std::size_t place = place_++;
    levels_.resize(std::size_t{entry.depth} + 1);
    if (!entry.isDirectory) ++files_;
    Level& parent = levels_.back();
    if (!parent.dir) {
      if (entry.isDirectory) levels_.emplace_back();  // below a refused directory: reported
      return;
    }
    std::optional<std::string> refusal = source_.Refusal(entry);
    if (refusal) *refusal += ", refused";
    if (auto windows = windowsRefusals_.find(place); windows != windowsRefusals_.end()) {
      refusal = windows->second;
    }
    const bool done =
        RunGuarded(options_.archive, entry.path,
                   entry.isDirectory ? "extract this directory" : "extract this file", [&] {
                     if (entry.isDirectory) {
                       std::optional<DirHandle> made;
                       if (refusal) {
                         Refuse(entry, *refusal);
                       } else {
                         made = MakeDirectory(parent, entry);
                       }
                       levels_.emplace_back();
                       levels_.back().dir = std::move(made);
                     } else {
                       ExtractFile(parent, entry, refusal);
                     }
                   });
    if (done) return;
    ++problems_;
    if (entry.isDirectory && levels_.size() == std::size_t{entry.depth} + 1) levels_.emplace_back();
  }

  // A problem of the archive as a whole, such as a tree that could not be read to its end.
  void FailArchive(const std::string& reason) {
    PrintError(ShownPath(options_.archive), reason);
    ++problems_;
  }

  // One flush of everything written, instead of one per file.
  void Sync() {
    std::error_code error;
    const std::optional<std::error_code> earlier = flush_->Stop();
    if (!levels_.front().dir->SyncFileSystem(error) || earlier) {
      if (earlier) error = *earlier;
      PrintError(ShownPath(PathFromUtf8(options_.directory)),
                 "cannot flush to disk (" + error.message() + ")");
      ++problems_;
    }
  }

  bool Summarize() const {
    const std::string archive = ShownPath(options_.archive);
    const std::string into = ShownPath(options_.directory);
    std::fflush(stderr);
    if (problems_ == 0) {
      if (options_.quiet) return true;
      sdf::PrintText(stdout, "%s: %zu %s and %zu %s extracted into %s\n", archive.c_str(),
                     extracted_, extracted_ == 1 ? "file" : "files", directories_,
                     directories_ == 1 ? "directory" : "directories", into.c_str());
      return true;
    }
    sdf::PrintText(stdout, "%s: FAILED, %zu of %zu files extracted into %s, %zu %s\n",
                   archive.c_str(), extracted_, files_, into.c_str(), problems_,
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

  std::string OnDisk(const SourceEntry& entry) const {
    return ShownPath(PathFromUtf8(options_.directory) / PathFromUtf8(entry.path));
  }

  std::optional<DirHandle> MakeDirectory(Level& parent, const SourceEntry& entry) {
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

  void ExtractFile(Level& parent, const SourceEntry& entry,
                   const std::optional<std::string>& refusal) {
    if (auto unsafe = UnsafeNameReason(entry.name)) return Refuse(entry, *unsafe + ", refused");
    if (refusal) return Refuse(entry, *refusal);
    // Two entries of one name would otherwise overwrite each other without a word.
    if (!parent.written.insert(std::string(entry.name)).second) {
      return Refuse(entry, "appears twice in the archive, the second copy was not extracted");
    }
    std::uint64_t size = 0;
    if (limit_) {
      std::string reason;
      const auto original = source_.OriginalSize(entry, reason);
      if (!original) return Refuse(entry, "cannot decode (" + reason + ")");
      size = *original;
      if (size > *limit_ - std::min(*limit_, output_)) {
        return Refuse(entry, "not extracted: it would take the files written past " +
                                 std::to_string(*limit_) + " bytes (" + LimitOrigin() + ")");
      }
    }
    // A name that is free has nothing to protect: the file is made there at once, exclusively,
    // and removed again should its writing fail.
    std::error_code error;
    if (auto out = parent.dir->CreateFile(entry.name, error)) {
      if (!WriteData(parent, entry, *out, entry.name)) return;
    } else if (error != std::errc::file_exists && !NameTaken(parent, entry.name)) {
      return Refuse(entry, "cannot create " + OnDisk(entry) + " (" + error.message() + ")");
    } else if (!Replace(parent, entry)) {
      return;
    }
    output_ += size;
    ++extracted_;
    if (options_.verbose) {
      ClearShownProgressLine();
      sdf::PrintText(stdout, "%s\n", PrintableName(entry.path).c_str());
      std::fflush(stdout);
    }
  }

  // Whether something lies under `name`, for systems that refuse an exclusive create over a
  // directory with another reason than that the name exists.
  static bool NameTaken(const Level& parent, std::string_view name) {
    std::error_code error;
    const auto kind = parent.dir->KindOf(name, error);
    return kind && *kind != DirHandle::Kind::kMissing;
  }

  // An existing name: replaced only when asked to and as the writers replace, under a
  // temporary name that is renamed over it, so that a failure leaves it as it was.
  bool Replace(Level& parent, const SourceEntry& entry) {
    std::error_code error;
    const auto kind = parent.dir->KindOf(entry.name, error);
    if (!kind) {
      Refuse(entry, "cannot examine " + OnDisk(entry) + " (" + error.message() + ")");
      return false;
    }
    if (*kind == DirHandle::Kind::kSymbolicLink) {
      Refuse(entry, OnDisk(entry) + " is a symbolic link, not followed");
      return false;
    }
    if (*kind != DirHandle::Kind::kRegularFile) {
      Refuse(entry, OnDisk(entry) + " exists and is not a regular file");
      return false;
    }
    if (!options_.overwrite) {
      Refuse(entry, OnDisk(entry) + " exists, not replaced (--overwrite replaces it)");
      return false;
    }
    const auto keep = parent.dir->KeepRule(entry.name, error);
    if (!keep) {
      Refuse(entry, "cannot examine " + OnDisk(entry) + " (" + error.message() + ")");
      return false;
    }
    if (*keep == DirHandle::Keep::kReadOnly) {
      Refuse(entry, OnDisk(entry) + " is read-only, kept");
      return false;
    }
    if (*keep == DirHandle::Keep::kOtherUsersFile) {
      Refuse(entry, OnDisk(entry) + " is another user's in a shared directory, kept");
      return false;
    }
    std::string temporary;
    auto out = parent.dir->CreateTemporaryFile(temporary, error);
    if (!out) {
      Refuse(entry, "cannot create " + OnDisk(entry) + " (" + error.message() + ")");
      return false;
    }
    if (!WriteData(parent, entry, *out, temporary)) return false;
    if (parent.dir->Rename(temporary, entry.name, error)) return true;
    Refuse(entry, "cannot write " + OnDisk(entry) + " (" + error.message() + ")");
    std::error_code ignored;
    parent.dir->RemoveFile(temporary, ignored);  // ours, closed just now: see WriteData
    return false;
  }

  // Streams the entry's data into `out`, made as `name` in the parent, and closes it. On
  // failure the file is removed and the entry refused.
  bool WriteData(Level& parent, const SourceEntry& entry, File& out, std::string_view name) {
    std::error_code error;
    std::string reason;
    std::optional<std::string> writeError;
    const bool read = source_.ReadFile(
        entry,
        [&](std::span<const std::byte> piece) {
          if (out.Write(piece, error)) {
            flush_->Written(piece.size());
            return true;
          }
          writeError = "cannot write " + OnDisk(entry) + " (" + error.message() + ")";
          return false;
        },
        reason);
    std::error_code ignored;
    if (!read) {
      parent.dir->RemoveOwnFile(name, out, ignored);
      Refuse(entry, writeError ? *writeError : "cannot decode (" + reason + ")");
      return false;
    }
    if (out.Close(error)) return true;
    // The name was made exclusively by this run in a directory it holds: in a sticky directory
    // nobody else can have moved it, and elsewhere whoever could may remove it anyway.
    parent.dir->RemoveFile(name, ignored);
    Refuse(entry, "cannot write " + OnDisk(entry) + " (" + error.message() + ")");
    return false;
  }

  std::string LimitOrigin() const {
    if (options_.maxOutput) return "--max-output";
    return std::to_string(kLayoutBOutputFactor) +
           " times the archive's size; --max-output sets another limit";
  }

  void Refuse(const SourceEntry& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry.path, reason);
    ++problems_;
  }

  const ExtractOptions& options_;
  const EntrySource& source_;
  // levels_[d] is where the entries of depth d go. A deque: the target's handle at the front
  // stays in place for the flushing thread while levels come and go behind it.
  std::deque<Level> levels_;
  std::unordered_map<std::size_t, std::string> windowsRefusals_;
  // After levels_: it flushes through the target's handle, and goes first.
  std::optional<BackgroundFlush> flush_;
  std::optional<std::uint64_t> limit_;  // of the file data written, when bounded
  std::uint64_t output_ = 0;
  std::size_t place_ = 0;  // of the next entry in the visiting order
  std::size_t files_ = 0, extracted_ = 0, directories_ = 0, problems_ = 0;
};

// The target itself is the user's choice, so a link there is followed like any path given.
std::optional<std::string> MakeTargetDirectory(const fs::path& dir) {
  std::error_code error;
  if (IsDirectory(dir, error)) return std::nullopt;
  if (PathExists(dir, error)) return "exists and is not a directory";
  if (MakeDirectories(dir, error)) return std::nullopt;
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
  if (problem) PrintError(ShownPath(dir), *problem);
  DirHandle::AllowManyOpenHandles();  // one handle per level of the tree
  return handle;
}

// -p: the selected files' bytes one after another on stdout, in the archive's order, as
// unzip -p and tar -xO give them; problems on stderr, and nothing else on stdout. Bounded by
// --max-output as extracting to disk is.
int ExtractToStdout(const ExtractOptions& options, const EntrySource& source,
                    const EntrySelection& selection) {
  bool ok = true, stdoutFailed = false;
  const auto limit = options.maxOutput ? options.maxOutput : source.DefaultOutputBound();
  std::uint64_t written = 0;
  std::size_t at = 0;
  source.ForEachEntry([&](const SourceEntry& entry) {
    const std::size_t index = at++;
    if (entry.isDirectory || !selection.Selected(index) || stdoutFailed) return;
    const auto refuse = [&](const std::string& reason) {
      ReportEntry(options.archive, entry.path, reason);
      ok = false;
    };
    if (auto refusal = source.Refusal(entry)) return refuse(*refusal + ", refused");
    std::string reason;
    const auto size = source.OriginalSize(entry, reason);
    if (!size) return refuse("cannot decode (" + reason + ")");
    if (limit && *size > *limit - std::min(*limit, written)) {
      return refuse("not written: it would take the output past " + std::to_string(*limit) +
                    " bytes (--max-output sets another limit)");
    }
    written += *size;
    const bool read = source.ReadFile(
        entry,
        [&](std::span<const std::byte> piece) {
          stdoutFailed = std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size();
          return !stdoutFailed;
        },
        reason);
    if (!read && !stdoutFailed) refuse("cannot decode (" + reason + ")");
    if (options.verbose) sdf::PrintText(stderr, "%s\n", PrintableName(entry.path).c_str());
  });
  if (std::fflush(stdout) != 0 || stdoutFailed) {
    PrintError("", "cannot write to standard output");
    ok = false;
  }
  for (const std::string& pattern : selection.Unmatched()) {
    ReportEntry(options.archive, pattern, "no entry matches");
    ok = false;
  }
  if (auto problem = source.Problem()) {
    PrintError(ShownPath(options.archive), *problem);
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

int Extract(const ExtractOptions& options) {
  auto source = OpenEntrySourceOrReport(options.archive, options.layoutB);
  if (!source) return kExitFailed;
  EntrySelection selection(options.patterns);
  if (!selection.everything()) {
    source->ForEachEntry([&](const SourceEntry& entry) { selection.Visit(entry.path, entry.depth); });
  }
  if (options.toStdout) return ExtractToStdout(options, *source, selection);
  auto target = OpenTargetOrReport(PathFromUtf8(options.directory));
  if (!target) return kExitFailed;
  Extractor extractor(options, *source, std::move(*target));
  EntryProgress progress(options.archive, source->EntryCount(), source->TotalSize(),
                         !options.quiet);
  std::size_t at = 0;
  source->ForEachEntry([&](const SourceEntry& entry) {
    if (selection.Wanted(at++)) {
      extractor.Extract(entry);
    } else {
      extractor.Skip();
    }
    progress.Advance(entry.storedSize);
  });
  progress.Clear();
  for (const std::string& pattern : selection.Unmatched()) {
    extractor.FailArchive(PrintableName(pattern) + ": no entry matches");
  }
  if (auto problem = source->Problem()) extractor.FailArchive(*problem);
  extractor.Sync();
  return extractor.Summarize() ? kExitOk : kExitFailed;
}

int RunExtract(const ExtractOptions& options) {
  int status = kExitFailed;
  RunGuarded(options.archive, {}, "extract the archive", [&] { status = Extract(options); });
  return status;
}

}  // namespace

void AddExtractCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write every file of an archive (with PATTERNs, the files they select) below DIR, under "
      "its name as stored, or with -p to stdout. Names that would "
      "leave DIR, existing symbolic links inside it and existing files (without --overwrite) "
      "are refused; the rest is still extracted, and the exit status is 1.");
  extract->add_option("ARCHIVE", options->archive, "the SDF archive to extract")
      ->required()
      ->type_name("FILE");
  extract
      ->add_option("-C,--directory", options->directory,
                   "extract into DIR, created when missing (default: the current directory)")
      ->type_name("DIR");
  extract->add_flag(
      "--overwrite", options->overwrite,
      "replace existing files, except read-only ones and other users' files in shared (sticky) "
      "directories");
  extract
      ->add_option("--max-output", options->maxOutput,
                   "write at most BYTES of file data; the files beyond are refused (default for "
                   "layout B: " +
                       std::to_string(kLayoutBOutputFactor) +
                       " times the archive's size; layout A: no limit beyond the format's)")
      ->type_name("BYTES");
  extract->add_option("PATTERN", options->patterns,
                      "extract only the entries that match (* ? [...], letter case ignored; "
                      "a directory's name takes all below it); quote it for the shell")
      ->type_name("");
  extract->add_flag("-p,--stdout", options->toStdout,
                    "write the files' bytes to stdout, one after another in the archive's "
                    "order, and nothing else (as unzip -p, tar -xO); no directory is made");
  extract->add_flag("-q,--quiet", options->quiet,
                    "print only problems: no summary, no progress line");
  extract->add_flag("-v,--verbose", options->verbose,
                    "print each file's path once it is written (on stderr with --stdout)");
  AddLayoutBOptions(*extract, options->layoutB);
  extract->callback([options, &run] { run = [options] { return RunExtract(*options); }; });
}

}  // namespace sdf::cli
