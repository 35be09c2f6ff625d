#include "builder/build_archives.h"

#include <algorithm>

#include "archive/dir_table.h"
#include "platform/ascii.h"

namespace sdf {

bool BuildReport::ok() const {
  return std::none_of(archives.begin(), archives.end(), [](const ArchiveReport& archive) {
    return archive.status == ArchiveReport::Status::kFailed ||
           archive.status == ArchiveReport::Status::kCancelled;
  });
}

bool BuildReport::cancelled() const {
  return std::any_of(archives.begin(), archives.end(), [](const ArchiveReport& archive) {
    return archive.status == ArchiveReport::Status::kCancelled;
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
  if (options.stop.stop_requested()) {
    report.status = ArchiveReport::Status::kCancelled;
    return report;
  }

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
  writeOptions.stop = options.stop;
  if (options.progress) {
    writeOptions.progress = [&](const WriteProgress& progress) {
      options.progress(reportIndex, progress);
    };
  }
  WriteResult written = WriteArchive(table, target, type, writeOptions);
  report.status = written.ok          ? ArchiveReport::Status::kWritten
                  : written.cancelled ? ArchiveReport::Status::kCancelled
                                      : ArchiveReport::Status::kFailed;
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

  BuildReport report;
  report.archives.push_back(BuildArchive(baseDir / (baseName + "0.SDF"),
                                         ArchiveType::kCompressedScrambled, compressed, baseDir,
                                         options, 0));
  report.archives.push_back(BuildArchive(baseDir / (baseName + "1.SDF"), ArchiveType::kStored,
                                         stored, baseDir, options, 1));
  return report;
}

}  // namespace sdf
