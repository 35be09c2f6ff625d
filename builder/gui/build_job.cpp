#include "builder/gui/build_job.h"

#include "builder/build_messages.h"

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

BuildMessage DescribeBuild(const BuildReport& report, int maxProblems) {
  const ShellMessage message = DescribeBuildEnd(report, static_cast<std::size_t>(maxProblems));
  return {QString::fromStdString(message.text), QString::fromStdString(message.caption)};
}

}  // namespace sdf::gui
