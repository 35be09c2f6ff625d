#include "builder/gui/build_job.h"

#include <QStringList>
#include <system_error>

#include "platform/file.h"

#include "platform/path_text.h"

namespace sdf::gui {

BuildJob::BuildJob(std::string archiveName, std::vector<std::string> entries,
                   std::filesystem::path baseDir, InputHook hook, QObject* parent)
    : QObject(parent),
      archiveName_(std::move(archiveName)),
      entries_(std::move(entries)),
      baseDir_(std::move(baseDir)),
      hook_(std::move(hook)) {}

BuildJob::~BuildJob() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void BuildJob::Start() {
  worker_ = std::jthread([this] { Run(); });
}

void BuildJob::Cancel() {
  cancel_ = true;
}

BuildSnapshot BuildJob::Snapshot() const {
  BuildSnapshot snapshot;
  snapshot.archive = archive_;
  snapshot.bytesDone = bytesDone_;
  snapshot.bytesTotal = bytesTotal_;
  snapshot.cancelling = cancel_;
  std::lock_guard lock(fileMutex_);
  snapshot.file = QString::fromStdString(file_);
  return snapshot;
}

void BuildJob::Run() {
  // The whole list's size, so that the bar runs once over both archives. A file that cannot
  // be measured counts 0 here; the writer reports it.
  std::uint64_t total = 0;
  for (const std::string& entry : entries_) {
    std::error_code error;
    if (auto size = RegularFileSize(baseDir_ / entry, error)) total += *size;
    if (cancel_) break;
  }
  bytesTotal_ = total;

  BuildOptions options;
  options.cancel = &cancel_;
  options.inputProgress = [this](std::size_t archive, const std::string& file,
                                 std::uint64_t bytes) {
    archive_ = archive;
    bytesDone_ += bytes;
    {
      // The file that input came from last: with several encoded at once, the ones still
      // being worked on, not merely the last one started.
      std::lock_guard lock(fileMutex_);
      if (file_ != file) file_ = file;
    }
    if (hook_) hook_(cancel_);
  };
  report_ = BuildArchives(archiveName_, entries_, baseDir_, options);
  QMetaObject::invokeMethod(
      this, [this] { emit Finished(report_); }, Qt::QueuedConnection);
}

namespace {

QString FileName(const ArchiveReport& archive) {
  return QString::fromStdString(Utf8FromPath(archive.path.filename()));
}

}  // namespace

BuildMessage DescribeBuild(const BuildReport& report, int maxProblems) {
  if (report.cancelled) {
    return {QStringLiteral("The build was cancelled; nothing was replaced."),
            QStringLiteral("Error")};
  }
  QStringList lines;
  bool written = false;
  int shown = 0, hidden = 0;
  for (std::size_t i = 0; i < report.archives.size(); ++i) {
    const ArchiveReport& archive = report.archives[i];
    const QString name = FileName(archive);
    switch (archive.status) {
      case ArchiveReport::Status::kWritten:
        written = true;
        lines << QStringLiteral("%1 written: %2 %3, %4 bytes")
                     .arg(name)
                     .arg(archive.fileCount)
                     .arg(archive.fileCount == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                     .arg(archive.bytesOut);
        break;
      case ArchiveReport::Status::kSkipped: {
        QString line =
            IsCompressed(archive.type)
                ? QStringLiteral("%1 not written: no file but .MPD and .BNK files listed")
                : QStringLiteral("%1 not written: no .MPD or .BNK file listed");
        line = line.arg(name);
        std::error_code error;
        if (std::filesystem::exists(archive.path, error)) {
          line += QStringLiteral("; the older %1 was left as it was").arg(name);
        }
        lines << line;
        break;
      }
      case ArchiveReport::Status::kFailed:
        lines << QStringLiteral("%1 was not written:").arg(name);
        for (const Problem& problem : archive.problems) {
          if (shown++ < maxProblems) {
            lines << QStringLiteral("  ") + QString::fromStdString(problem.Describe());
          } else {
            ++hidden;
          }
        }
        if (hidden > 0) lines << QStringLiteral("  ... and %1 more").arg(hidden);
        hidden = 0;
        break;
    }
  }
  if (written) lines.prepend(QStringLiteral("SDF(s) created."));
  return {lines.join(QLatin1Char('\n')),
          report.ok() ? QStringLiteral("Success") : QStringLiteral("Error")};
}

}  // namespace sdf::gui
