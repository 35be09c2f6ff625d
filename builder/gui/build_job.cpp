#include "builder/gui/build_job.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/path_text.h"

namespace sdf::gui {
namespace {

// What the worker last reported; read by the dialog's timer on the window's thread.
struct SharedProgress {
  std::atomic<std::size_t> archive{0};
  std::atomic<std::uint64_t> filesDone{0}, filesTotal{0}, bytesDone{0}, bytesTotal{0};
  std::atomic<bool> finished{false};
};

}  // namespace

BuildReport RunBuildWithProgress(QWidget* owner, const std::string& archiveName,
                                 const std::vector<std::string>& entries,
                                 const std::filesystem::path& baseDir) {
  const std::string base = ArchiveBaseName(archiveName);
  const QString labels[] = {QString::fromStdString(base + "0.SDF"),
                            QString::fromStdString(base + "1.SDF")};
  QProgressDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("buildProgress"));
  dialog.setWindowTitle(QStringLiteral("Create SDF"));
  dialog.setCancelButton(nullptr);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setRange(0, 1000);
  dialog.setMinimumDuration(300);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setLabelText(QStringLiteral("Packing %1").arg(labels[0]));

  SharedProgress shared;
  BuildReport report;
  QEventLoop loop;
  BuildOptions options;
  options.progress = [&shared](std::size_t archive, const WriteProgress& progress) {
    shared.archive = archive;
    shared.filesDone = progress.filesDone;
    shared.filesTotal = progress.filesTotal;
    shared.bytesDone = progress.bytesDone;
    shared.bytesTotal = progress.bytesTotal;
  };
  std::jthread worker([&] {
    report = BuildArchives(archiveName, entries, baseDir, options);
    shared.finished = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
    const std::uint64_t total = shared.bytesTotal;
    dialog.setLabelText(QStringLiteral("Packing %1: %2 of %3 files")
                            .arg(labels[shared.archive.load() ? 1 : 0])
                            .arg(shared.filesDone.load())
                            .arg(shared.filesTotal.load()));
    dialog.setValue(total ? int(1000 * shared.bytesDone / total) : 0);
  });
  timer.start(100);
  if (!shared.finished) loop.exec();
  worker.join();
  return report;
}

QString DescribeFailedBuild(const BuildReport& report, int maxProblems) {
  QStringList lines;
  int shown = 0, hidden = 0;
  for (const ArchiveReport& archive : report.archives) {
    if (archive.status != ArchiveReport::Status::kFailed) continue;
    lines << QStringLiteral("%1 was not written:")
                 .arg(QString::fromStdString(Utf8FromPath(archive.path.filename())));
    for (const Problem& problem : archive.problems) {
      if (shown++ < maxProblems) {
        lines << QStringLiteral("  ") + QString::fromStdString(problem.Describe());
      } else {
        ++hidden;
      }
    }
  }
  if (hidden > 0) lines << QStringLiteral("  ... and %1 more").arg(hidden);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace sdf::gui
