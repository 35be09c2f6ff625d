// The build command on a worker thread: the window stays painted and answers Cancel while
// archives are written. The job owns its copy of the list, so the window may go on showing
// its own. Progress is kept in atomics that the window polls; the end comes as a signal on the
// window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/build_archives.h"

namespace sdf::gui {

struct BuildSnapshot {
  std::size_t archive = 0;       // 0 or 1: the archive being written
  std::uint64_t bytesDone = 0;   // input bytes taken in, both archives together
  std::uint64_t bytesTotal = 0;  // input bytes of the whole list (0 until measured)
  QString file;                  // the file being packed, as listed
  bool cancelling = false;
};

class BuildJob : public QObject {
  Q_OBJECT

 public:
  // Test seam: called on the worker each time input is taken in (as a file starts and after
  // every chunk), with the cancel flag; a test holds the build here to make it slow.
  using InputHook = std::function<void(const std::atomic<bool>& cancel)>;

  BuildJob(std::string archiveName, std::vector<std::string> entries, std::filesystem::path baseDir,
           InputHook hook = {}, QObject* parent = nullptr);
  ~BuildJob() override;  // cancels and waits for the worker

  void Start();
  void Cancel();
  BuildSnapshot Snapshot() const;

 signals:
  void Finished(const sdf::BuildReport& report);

 private:
  void Run();

  const std::string archiveName_;
  const std::vector<std::string> entries_;
  const std::filesystem::path baseDir_;
  const InputHook hook_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::size_t> archive_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
  std::atomic<std::uint64_t> bytesTotal_{0};
  mutable std::mutex fileMutex_;
  std::string file_;
  BuildReport report_;
  std::jthread worker_;
};

// The text of the closing message and its caption ("Success" or "Error"): "SDF(s) created."
// when an archive was written, then one line for each archive: written, not written because
// its class was empty (naming an older file of its name left as it was), or failed, with its
// problems (at most `maxProblems` lines of them).
struct BuildMessage {
  QString text;
  QString caption;
};
BuildMessage DescribeBuild(const BuildReport& report, int maxProblems = 20);

}  // namespace sdf::gui
