#include "builder/build_archives.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/dir_table.h"
#include "builder/archive_file_image.h"
#include "builder/file_input.h"
#include "builder/rebuild_index.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/path_text.h"
#include "platform/replacing_file.h"

namespace sdf {

bool BuildReport::ok() const {
  return !cancelled &&
         std::none_of(archives.begin(), archives.end(), [](const ArchiveReport& archive) {
           return archive.status == ArchiveReport::Status::kFailed;
         });
}

std::string ArchiveBaseName(std::string_view archiveName) {
  if (EndsWithIgnoreCaseAscii(archiveName, ".SDF")) archiveName.remove_suffix(4);
  return std::string(archiveName);
}

bool IsStoredClass(std::string_view entry) {
  return EndsWithIgnoreCaseAscii(entry, ".MPD") || EndsWithIgnoreCaseAscii(entry, ".BNK");
}

namespace {

// A complete archive waiting for its commit, and the lock of its name, held until then. The
// output goes first when both are released.
struct PendingArchive {
  std::optional<FileLock> lock;
  std::optional<ArchiveFileOutput> output;
  std::unique_ptr<RebuildSession> rebuild;  // records the archive once it is committed
};

// Why the file at `target` must not be replaced by an archive: it exists and is neither empty
// nor an archive that the reader accepts, so it is the user's work, not an older build.
std::optional<std::string> WhyNotReplaced(const std::filesystem::path& target) {
  std::error_code error;
  const std::optional<std::filesystem::path> resolved = ReplacementTarget(target, error);
  if (!resolved) return "cannot write: " + error.message();
  const std::optional<std::uint64_t> size = RegularFileSize(*resolved, error);
  if (!size || *size == 0) return std::nullopt;  // nothing there, or the writer will say why
  const OpenedArchive opened = OpenArchiveFile(*resolved);
  if (opened.reader) return std::nullopt;
  return "is there and is not an SDF archive (" + opened.problem->reason + "): it is not replaced";
}

// Fills `table` with the files of `entries` by the sizes the rebuild session measured; when one
// could not be looked at, the usual way, which says why.
std::vector<Problem> AddMeasuredFiles(DirTable& table, const std::filesystem::path& baseDir,
                                      const std::vector<std::string>& entries,
                                      const RebuildSession& rebuild, unsigned jobs) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!rebuild.MeasuredSize(i)) return AddFilesFromDisk(table, baseDir, entries, jobs);
  }
  std::vector<Problem> refused;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto problem = table.AddFileEntry(entries[i], *rebuild.MeasuredSize(i))) {
      refused.push_back(std::move(*problem));
    }
  }
  return refused;
}

// Everything of BuildArchive but the commit: a complete archive waits in `pending`.
ArchiveReport PrepareArchive(const std::filesystem::path& target, ArchiveType type,
                             const std::vector<std::string>& entries,
                             const std::filesystem::path& baseDir, const BuildOptions& options,
                             std::size_t reportIndex, PendingArchive& pending) {
  std::optional<ArchiveFileOutput>& output = pending.output;
  ArchiveReport report;
  report.path = target;
  report.type = type;
  if (entries.empty()) return report;

  // Two builds of one archive would each replace it with a whole archive, but the user could
  // not tell whose list the result holds: the second one stops.
  std::error_code lockError;
  std::optional<FileLock> lock = FileLock::TryAcquire(target, lockError);
  if (!lock) {
    report.status = ArchiveReport::Status::kFailed;
    report.problems.push_back({Utf8FromPath(target), FileLock::FailureReason(target, lockError)});
    return report;
  }
  pending.lock.emplace(std::move(*lock));
  auto rebuild = std::make_unique<RebuildSession>(target, type, baseDir, entries,
                                                  options.reusePrevious, options.jobs);
  // An archive that its index describes is one this program wrote: replaceable without
  // reading its directory again.
  if (!options.replaceAnyFile && !rebuild->indexUsed()) {
    if (std::optional<std::string> reason = WhyNotReplaced(target)) {
      report.status = ArchiveReport::Status::kFailed;
      report.problems.push_back({Utf8FromPath(target), std::move(*reason)});
      return report;
    }
  }
  report.indexUsed = rebuild->indexUsed();
  report.indexNote = rebuild->note();
  if (rebuild->upToDate()) {
    report.status = ArchiveReport::Status::kWritten;
    report.upToDate = true;
    report.fileCount = static_cast<std::uint32_t>(entries.size());
    report.bytesIn = rebuild->bytesIn();
    report.bytesOut = rebuild->archiveSize();
    return report;
  }

  DirTable table;
  report.problems = AddMeasuredFiles(table, baseDir, entries, *rebuild, options.jobs);
  if (!report.problems.empty()) {
    report.status = ArchiveReport::Status::kFailed;
    return report;
  }
  table.SortDirEntries();

  std::error_code error;
  auto made = ArchiveFileOutput::Create(target, error);
  if (!made) {
    report.status = ArchiveReport::Status::kFailed;
    report.problems.push_back({Utf8FromPath(target), "cannot write: " + error.message()});
    return report;
  }
  output.emplace(std::move(*made));
  WriteOptions writeOptions;
  writeOptions.debug = options.debug;
  writeOptions.jobs = options.jobs;
  writeOptions.cancel = options.cancel;
  if (options.progress) {
    writeOptions.progress = [&](const WriteProgress& progress) {
      options.progress(reportIndex, progress);
    };
  }
  if (options.inputProgress) {
    writeOptions.inputProgress = [&](const std::string& file, std::uint64_t bytes) {
      options.inputProgress(reportIndex, file, bytes);
    };
  }
  report.reuseOffered = options.reusePrevious && IsCompressed(type);
  writeOptions.ledger = rebuild.get();
  WriteResult written = WriteArchiveFileInto(table, *output, type, baseDir, writeOptions,
                                             report.reuseOffered ? &report.previous : nullptr);
  if (written.ok && !written.cancelled && output->Flush(error) &&
      rebuild->Seal(table, output->file())) {
    pending.rebuild = std::move(rebuild);
  }
  if (rebuild) rebuild->ClosePrevious();
  if (pending.rebuild) pending.rebuild->ClosePrevious();
  if (!written.ok) output.reset();
  report.status = written.ok ? ArchiveReport::Status::kWritten : ArchiveReport::Status::kFailed;
  if (written.cancelled) report.status = ArchiveReport::Status::kSkipped;
  report.fileCount = written.fileCount;
  report.bytesIn = written.bytesIn;
  report.bytesOut = written.bytesOut;
  report.filesReused = written.filesReused;
  report.bytesReused = written.bytesReused;
  report.filesVouched = written.filesVouched;
  report.problems = std::move(written.problems);
  return report;
}

// PrepareArchive under the guard of a build's unit of work, one archive: running out of memory
// anywhere in it (the file list's tree, the archive found at the target, the rebuild index, the
// writer) fails that archive by name, its temporary file and lock released.
ArchiveReport PrepareArchiveGuarded(const std::filesystem::path& target, ArchiveType type,
                                    const std::vector<std::string>& entries,
                                    const std::filesystem::path& baseDir,
                                    const BuildOptions& options, std::size_t reportIndex,
                                    PendingArchive& pending) {
  try {
    return PrepareArchive(target, type, entries, baseDir, options, reportIndex, pending);
  } catch (const std::bad_alloc&) {
    pending.output.reset();  // removes the temporary file
    pending.rebuild.reset();
    pending.lock.reset();
    ArchiveReport report;
    report.path = target;
    report.type = type;
    report.status = ArchiveReport::Status::kFailed;
    report.problems.push_back({Utf8FromPath(target), "not enough memory to build the archive"});
    return report;
  }
}

void CommitArchive(ArchiveReport& report, PendingArchive& pending) {
  std::optional<ArchiveFileOutput>& output = pending.output;
  if (output) {
    std::error_code error;
    if (!output->Commit(error)) {
      report.status = ArchiveReport::Status::kFailed;
      report.problems.push_back(
          {Utf8FromPath(report.path), "cannot save (" + error.message() + ")"});
    } else if (pending.rebuild) {
      pending.rebuild->Save();
    }
    output.reset();
  }
  pending.rebuild.reset();
  pending.lock.reset();
}

}  // namespace

ArchiveReport BuildArchive(const std::filesystem::path& target, ArchiveType type,
                           const std::vector<std::string>& entries,
                           const std::filesystem::path& baseDir, const BuildOptions& options,
                           std::size_t reportIndex) {
  PendingArchive pending;
  ArchiveReport report =
      PrepareArchiveGuarded(target, type, entries, baseDir, options, reportIndex, pending);
  CommitArchive(report, pending);
  return report;
}

BuildReport BuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                          const std::filesystem::path& baseDir, const BuildOptions& options) {
  const std::string baseName = ArchiveBaseName(archiveName);
  // A list of one class, the usual case, is taken as it is, not copied path by path.
  const std::vector<std::string> none;
  std::vector<std::string> compressed, stored;
  const auto storedCount =
      static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), IsStoredClass));
  const std::vector<std::string>* compressedEntries = &entries;
  const std::vector<std::string>* storedEntries = &none;
  if (storedCount == entries.size()) {
    std::swap(compressedEntries, storedEntries);
  } else if (storedCount != 0) {
    for (const std::string& entry : entries)
      (IsStoredClass(entry) ? stored : compressed).push_back(entry);
    compressedEntries = &compressed;
    storedEntries = &stored;
  }

  const struct {
    std::string suffix;
    ArchiveType type;
    const std::vector<std::string>& entries;
  } plan[] = {{"0.SDF", ArchiveType::kCompressedScrambled, *compressedEntries},
              {"1.SDF", ArchiveType::kStored, *storedEntries}};
  BuildReport report;
  PendingArchive outputs[2];
  auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  for (std::size_t i = 0; i < 2; ++i) {
    if (cancelled()) {
      ArchiveReport& skipped = report.archives.emplace_back();
      skipped.path = baseDir / PathFromUtf8(baseName + plan[i].suffix);
      skipped.type = plan[i].type;
      continue;
    }
    report.archives.push_back(
        PrepareArchiveGuarded(baseDir / PathFromUtf8(baseName + plan[i].suffix), plan[i].type,
                              plan[i].entries, baseDir, options, i, outputs[i]));
  }
  if (cancelled()) {
    report.cancelled = true;
    for (std::size_t i = 0; i < 2; ++i) {
      outputs[i].output.reset();  // removes the temporary file
      outputs[i].lock.reset();
      report.archives[i].status = ArchiveReport::Status::kSkipped;
    }
    return report;
  }
  // Both replaced, or, when an interrupt comes, neither.
  const InterruptsHeldBack together;
  for (std::size_t i = 0; i < 2; ++i) CommitArchive(report.archives[i], outputs[i]);
  return report;
}

}  // namespace sdf
