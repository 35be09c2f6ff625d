#include "builder/build_archives.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "archive/dir_table.h"
#include "platform/ascii.h"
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

// Everything of BuildArchive but the commit: a complete archive waits in `output`.
ArchiveReport PrepareArchive(const std::filesystem::path& target, ArchiveType type,
                             const std::vector<std::string>& entries,
                             const std::filesystem::path& baseDir, const BuildOptions& options,
                             std::size_t reportIndex, std::optional<ReplacingFile>& output) {
  ArchiveReport report;
  report.path = target;
  report.type = type;
  if (entries.empty()) return report;

  DirTable table(baseDir);
  for (const std::string& entry : entries) {
    if (auto problem = table.AddFileEntry(entry)) report.problems.push_back(std::move(*problem));
  }
  if (!report.problems.empty()) {
    report.status = ArchiveReport::Status::kFailed;
    return report;
  }
  table.SortDirEntries();

  std::error_code error;
  auto made = ReplacingFile::Create(target, error);
  if (!made) {
    report.status = ArchiveReport::Status::kFailed;
    report.problems.push_back({target.string(), "cannot create (" + error.message() + ")"});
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
  WriteResult written = WriteArchiveInto(table, *output, type, writeOptions);
  if (!written.ok) output.reset();
  report.status = written.ok ? ArchiveReport::Status::kWritten : ArchiveReport::Status::kFailed;
  if (written.cancelled) report.status = ArchiveReport::Status::kSkipped;
  report.fileCount = written.fileCount;
  report.bytesIn = written.bytesIn;
  report.bytesOut = written.bytesOut;
  report.problems = std::move(written.problems);
  return report;
}

void CommitArchive(ArchiveReport& report, std::optional<ReplacingFile>& output) {
  if (!output) return;
  std::error_code error;
  if (!output->Commit(error)) {
    report.status = ArchiveReport::Status::kFailed;
    report.problems.push_back({report.path.string(), "cannot save (" + error.message() + ")"});
  }
  output.reset();
}

}  // namespace

ArchiveReport BuildArchive(const std::filesystem::path& target, ArchiveType type,
                           const std::vector<std::string>& entries,
                           const std::filesystem::path& baseDir, const BuildOptions& options,
                           std::size_t reportIndex) {
  std::optional<ReplacingFile> output;
  ArchiveReport report =
      PrepareArchive(target, type, entries, baseDir, options, reportIndex, output);
  CommitArchive(report, output);
  return report;
}

BuildReport BuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                          const std::filesystem::path& baseDir, const BuildOptions& options) {
  const std::string baseName = ArchiveBaseName(archiveName);
  std::vector<std::string> compressed, stored;
  for (const std::string& entry : entries)
    (IsStoredClass(entry) ? stored : compressed).push_back(entry);

  const struct {
    std::string suffix;
    ArchiveType type;
    const std::vector<std::string>& entries;
  } plan[] = {{"0.SDF", ArchiveType::kCompressedScrambled, compressed},
              {"1.SDF", ArchiveType::kStored, stored}};
  BuildReport report;
  std::optional<ReplacingFile> outputs[2];
  auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  for (std::size_t i = 0; i < 2; ++i) {
    if (cancelled()) {
      ArchiveReport& skipped = report.archives.emplace_back();
      skipped.path = baseDir / (baseName + plan[i].suffix);
      skipped.type = plan[i].type;
      continue;
    }
    report.archives.push_back(PrepareArchive(baseDir / (baseName + plan[i].suffix), plan[i].type,
                                             plan[i].entries, baseDir, options, i, outputs[i]));
  }
  if (cancelled()) {
    report.cancelled = true;
    for (std::size_t i = 0; i < 2; ++i) {
      outputs[i].reset();  // removes the temporary file
      report.archives[i].status = ArchiveReport::Status::kSkipped;
    }
    return report;
  }
  for (std::size_t i = 0; i < 2; ++i) CommitArchive(report.archives[i], outputs[i]);
  return report;
}

}  // namespace sdf
