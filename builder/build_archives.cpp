#include "builder/build_archives.h"

#include <algorithm>

#include "archive/dir_table.h"
#include "platform/ascii.h"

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

ArchiveReport BuildArchive(const std::filesystem::path& target, ArchiveType type,
                           const std::vector<std::string>& entries,
                           const std::filesystem::path& baseDir, const BuildOptions& options,
                           std::size_t reportIndex) {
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

  WriteOptions writeOptions;
  writeOptions.debug = options.debug;
  writeOptions.jobs = options.jobs;
  writeOptions.cancel = options.cancel;
  if (options.progress) {
    writeOptions.progress = [&](const WriteProgress& progress) {
      options.progress(reportIndex, progress);
    };
  }
  WriteResult written = WriteArchive(table, target, type, writeOptions);
  report.status = written.ok ? ArchiveReport::Status::kWritten : ArchiveReport::Status::kFailed;
  if (written.cancelled) report.status = ArchiveReport::Status::kSkipped;
  report.fileCount = written.fileCount;
  report.bytesIn = written.bytesIn;
  report.bytesOut = written.bytesOut;
  report.problems = std::move(written.problems);
  return report;
}

BuildReport BuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                          const std::filesystem::path& baseDir, const BuildOptions& options) {
  const std::string baseName = ArchiveBaseName(archiveName);
  std::vector<std::string> compressed, stored;
  for (const std::string& entry : entries)
    (IsStoredClass(entry) ? stored : compressed).push_back(entry);

  const auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  BuildReport report;
  const std::pair<ArchiveType, const std::vector<std::string>*> classes[] = {
      {ArchiveType::kCompressedScrambled, &compressed}, {ArchiveType::kStored, &stored}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto target = baseDir / (baseName + (i == 0 ? "0.SDF" : "1.SDF"));
    ArchiveReport archive;
    if (cancelled()) {
      archive.path = target;
      archive.type = classes[i].first;
    } else {
      archive = BuildArchive(target, classes[i].first, *classes[i].second, baseDir, options, i);
    }
    // A class with files is skipped only when the build was stopped.
    if (archive.status == ArchiveReport::Status::kSkipped && !classes[i].second->empty()) {
      report.cancelled = true;
    }
    report.archives.push_back(std::move(archive));
  }
  return report;
}

}  // namespace sdf
