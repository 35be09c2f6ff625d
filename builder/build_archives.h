// The build command without a window: splits the list into its two classes and writes one
// archive per class, NAME0.SDF (every file but .MPD and .BNK, compressed and scrambled) and
// NAME1.SDF (.MPD and .BNK files, stored). An archive whose class is empty is not written, and
// an older file of its name stays as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/format.h"
#include "platform/problem.h"
#include "builder/archive_file.h"
#include "platform/debug_output.h"

namespace sdf {

struct ArchiveReport {
  enum class Status { kWritten, kSkipped, kFailed };

  std::filesystem::path path;  // the archive file
  ArchiveType type = ArchiveType::kStored;
  Status status = Status::kSkipped;
  std::uint32_t fileCount = 0;
  std::uint64_t bytesIn = 0;      // file bytes packed
  std::uint64_t bytesOut = 0;     // size of the archive
  std::vector<Problem> problems;  // why it failed: every file refused, every write problem
  // Reuse of the blocks of the archive it replaced: whether it was offered (a compressed type,
  // BuildOptions::reusePrevious), what became of that archive, and what was taken from it.
  bool reuseOffered = false;
  PreviousArchiveReport previous;
  std::uint32_t filesReused = 0;
  std::uint64_t bytesReused = 0;  // stored bytes copied
  // The rebuild index (builder/rebuild_index.h): of filesReused, those taken on its word,
  // without reading the file; whether it was used, and why not when it was not.
  std::uint32_t filesVouched = 0;
  bool indexUsed = false;
  std::string indexNote;
  // kWritten without writing anything: the archive there is what this build would write.
  bool upToDate = false;
};

struct BuildReport {
  std::vector<ArchiveReport> archives;
  // Stopped through BuildOptions::cancel: no archive was replaced, none is kWritten.
  bool cancelled = false;
  // Every archive was written or rightly skipped.
  bool ok() const;
};

struct BuildOptions {
  DebugOutput debug;
  // Progress of the archive being written (its index in the report), after every file.
  std::function<void(std::size_t archive, const WriteProgress&)> progress;
  unsigned jobs = 0;  // encoding threads; 0 means one per core
  // As WriteOptions::cancel, for the whole build. The archives are replaced together at the
  // end, so a cancelled build replaces none of them.
  const std::atomic<bool>* cancel = nullptr;
  // As WriteOptions::inputProgress, with the archive's index in the report.
  std::function<void(std::size_t archive, const std::string& file, std::uint64_t bytes)>
      inputProgress;
  // Take the blocks of unchanged files from the compressed archive being replaced (the bytes
  // are the same as a full build's), trust the rebuild index, and leave an archive that is up
  // to date as it is; false compresses every file again.
  bool reusePrevious = true;
  // Replace whatever file has an archive's name. By default only an archive that the reader
  // accepts, or an empty file, is replaced: anything else there is the user's, and the archive
  // fails without touching it.
  bool replaceAnyFile = false;
};

// The name as typed with one ".SDF" suffix (any case) removed.
std::string ArchiveBaseName(std::string_view archiveName);

// True for the second class: the entry's last four characters are ".MPD" or ".BNK" in any case.
bool IsStoredClass(std::string_view entry);

// Writes one archive of `type` at `target` from `entries` (paths relative to `baseDir`, in
// order). Any entry the tree refuses fails the archive: nothing is written then, as when a file
// that is no archive is at `target` (see BuildOptions::replaceAnyFile). While it runs it holds
// the lock of `target`; when another build holds it, the archive fails with "another build of
// NAME is running" and nothing is written.
ArchiveReport BuildArchive(const std::filesystem::path& target, ArchiveType type,
                           const std::vector<std::string>& entries,
                           const std::filesystem::path& baseDir, const BuildOptions& options = {},
                           std::size_t reportIndex = 0);

// The build command: NAME0.SDF and NAME1.SDF in `baseDir` from the list in display order.
// Both are written before either replaces an older file.
BuildReport BuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                          const std::filesystem::path& baseDir, const BuildOptions& options = {});

}  // namespace sdf
