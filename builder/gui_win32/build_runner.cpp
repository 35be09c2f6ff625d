#include "builder/gui_win32/build_runner.h"

#include <commctrl.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "builder/gui_win32/resource_ids.h"
#include "builder/gui_win32/wide_text.h"
#include "platform/file.h"
#include "platform/path_text.h"

namespace sdf::win32 {
namespace {

constexpr UINT kBuildFinished = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressIntervalMs = 100;
constexpr int kBarRange = 1000;

}  // namespace

BuildReport BuildRunner::Run(HWND owner, const std::string& archiveName,
                             std::vector<std::string> entries, const std::filesystem::path& baseDir,
                             const BuildFunction& build) {
  Job job{archiveName, std::move(entries), baseDir, &build, {}};
  job_ = &job;
  cancel_ = false;
  archive_ = 0;
  bytesDone_ = bytesTotal_ = 0;
  file_.clear();
  const std::string base = ArchiveBaseName(archiveName);
  labels_[0] = Widen(base + "0.SDF");
  labels_[1] = Widen(base + "1.SDF");

  // The owner takes no input from here on, before the dialog exists; the worker starts once
  // the dialog is there to hear that it has finished.
  const bool ownerWasEnabled = owner && !EnableWindow(owner, FALSE);
  const INT_PTR result =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS_DIALOG), owner,
                      ProgressProc, reinterpret_cast<LPARAM>(this));
  if (worker_.joinable()) worker_.join();
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (result == -1 && job.report.archives.empty()) {
    // No dialog could be made: build without one rather than not at all.
    BuildOptions options;
    options.cancel = &cancel_;
    job.report = build(job.archiveName, job.entries, job.baseDir, options);
  }
  progressWindow_ = nullptr;
  job_ = nullptr;
  return std::move(job.report);
}

void BuildRunner::Cancel() {
  RequestCancel();
  if (progressWindow_) PostMessageW(progressWindow_, WM_COMMAND, IDCANCEL, 0);
}

void BuildRunner::RequestCancel() {
  cancel_ = true;
  cancel_.notify_all();
}

INT_PTR CALLBACK BuildRunner::ProgressProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  auto* runner = reinterpret_cast<BuildRunner*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  return runner ? runner->HandleProgressMessage(dialog, message, wParam) : FALSE;
}

INT_PTR BuildRunner::HandleProgressMessage(HWND dialog, UINT message, WPARAM wParam) {
  switch (message) {
    case WM_INITDIALOG: {
      progressWindow_ = dialog;
      SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kBarRange);
      ShowProgress(dialog);
      SetTimer(dialog, kProgressTimer, kProgressIntervalMs, nullptr);
      Job* job = job_;
      BuildOptions options;
      options.cancel = &cancel_;
      options.inputProgress = [this](std::size_t archive, const std::string& file,
                                     std::uint64_t bytes) {
        archive_ = archive;
        bytesDone_ += bytes;
        std::lock_guard lock(fileMutex_);
        if (file_ != file) file_ = file;
      };
      worker_ = std::jthread([this, job, options, dialog] {
        // The whole list's size, so that the bar runs once over both archives. A file that
        // cannot be measured counts 0 here; the writer reports it.
        std::uint64_t total = 0;
        for (const std::string& entry : job->entries) {
          std::error_code error;
          if (auto size = RegularFileSize(job->baseDir / PathFromUtf8(entry), error)) {
            total += *size;
          }
          if (cancel_) break;
        }
        bytesTotal_ = total;
        job->report = (*job->build)(job->archiveName, job->entries, job->baseDir, options);
        PostMessageW(dialog, kBuildFinished, 0, 0);
      });
      // The focus stays off the Cancel button, so that an Enter meant for the name prompt (or
      // pressed twice) does not cancel; Escape and a click on Cancel do.
      SetFocus(GetDlgItem(dialog, IDC_PROGRESS_BAR));
      return FALSE;
    }
    case WM_TIMER:
      if (wParam == kProgressTimer) ShowProgress(dialog);
      return TRUE;
    case WM_COMMAND:
      // The Cancel button, Escape and the close box all arrive as IDCANCEL. The dialog stays
      // until the worker has stopped and removed what it had begun.
      if (LOWORD(wParam) == IDOK) return TRUE;  // Enter
      if (LOWORD(wParam) == IDCANCEL) {
        RequestCancel();
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, L"Cancelling...");
        SetDlgItemTextW(dialog, IDC_PROGRESS_FILE, L"");
        return TRUE;
      }
      return FALSE;
    case kBuildFinished:
      KillTimer(dialog, kProgressTimer);
      EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

void BuildRunner::ShowProgress(HWND dialog) {
  if (cancel_) return;
  const std::wstring text = L"Packing " + labels_[archive_.load() ? 1 : 0];
  SetDlgItemTextW(dialog, IDC_PROGRESS_TEXT, text.c_str());
  {
    std::lock_guard lock(fileMutex_);
    SetDlgItemTextW(dialog, IDC_PROGRESS_FILE, Widen(file_).c_str());
  }
  const std::uint64_t total = bytesTotal_;
  const std::uint64_t done = std::min<std::uint64_t>(bytesDone_, total);
  SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS,
                      total ? static_cast<WPARAM>(kBarRange * done / total) : 0, 0);
}

}  // namespace sdf::win32
