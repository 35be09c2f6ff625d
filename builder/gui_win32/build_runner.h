// Runs one build on a worker thread behind the modal progress dialog (template 130), so the
// window keeps painting and takes no command while archives are written. The dialog's Cancel
// button, Escape and its close box stop the build; so does Cancel() from the owner, e.g. when
// the main window is closed.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/build_archives.h"

namespace sdf::win32 {

// What a build is: BuildArchives unless a test puts something slower in its place.
using BuildFunction =
    std::function<BuildReport(std::string_view archiveName, const std::vector<std::string>& entries,
                              const std::filesystem::path& baseDir, const BuildOptions& options)>;

class BuildRunner {
 public:
  // Blocks in the progress dialog's modal loop until the worker has finished, and returns
  // what it built. The build gets its own copy of the entries.
  BuildReport Run(HWND owner, const std::string& archiveName, std::vector<std::string> entries,
                  const std::filesystem::path& baseDir, const BuildFunction& build);

  // Asks the running build, if any, to stop. Safe from the window's thread at any time.
  void Cancel();
  // The progress dialog while a build runs, else nullptr.
  HWND progressWindow() const { return progressWindow_; }

 private:
  static INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleProgressMessage(HWND dialog, UINT message, WPARAM wParam);
  void ShowProgress(HWND dialog);
  void RequestCancel();

  struct Job {
    std::string archiveName;
    std::vector<std::string> entries;
    std::filesystem::path baseDir;
    const BuildFunction* build = nullptr;
    BuildReport report;
  };

  Job* job_ = nullptr;
  // Set (and notified) by Cancel, the Cancel button, Escape and the close box.
  std::atomic<bool> cancel_{false};
  std::jthread worker_;
  HWND progressWindow_ = nullptr;
  std::wstring labels_[2];
  // What the worker last reported, read by the dialog's timer.
  std::atomic<std::size_t> archive_{0};
  std::atomic<std::uint64_t> bytesDone_{0}, bytesTotal_{0};
  std::mutex fileMutex_;
  std::string file_;  // the file that input came from last, as listed
};

}  // namespace sdf::win32
