// The desktop program's window on Windows: dialog template 102 with the file list and its
// buttons, a view over DialogModel. It forwards clicks, drops and the close box to the model
// and draws what the model says; the progress window (template 130) is modeless, so that the
// main window's close box still reaches the model during a build and cancels it.
#pragma once

// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "builder/dialog_model.h"
#include "desktop/win32/win32_prompts.h"

namespace sdf::win32 {

class MainWindow : private DialogView {
 public:
  // Asks the user through `prompts`, or through the Win32 dialogs when none is given.
  explicit MainWindow(const std::filesystem::path& baseDir, UserPrompts* prompts = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window (modeless, not yet shown); false when the template cannot be loaded.
  bool Create(HWND parent = nullptr);
  HWND hwnd() const { return hwnd_; }
  DialogModel& model() { return model_; }
  const FileList& fileList() const { return model_.list(); }
  bool busy() const { return model_.busy(); }
  // The progress window while a build runs, else nullptr.
  HWND progressWindow() const { return progress_; }

  // Runs the messages of this thread until the window is gone.
  void RunMessageLoop();

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Initialise();
  void TakeDrop(HDROP drop);
  std::vector<std::size_t> SelectedRows() const;
  void UpdateProgress();

  // DialogView
  void Post(std::function<void()> task) override;
  void ListChanged() override;
  void BusyChanged(bool busy) override;
  void ShowProgress(bool shown) override;
  void CloseWindow() override;

  Win32Prompts win32Prompts_;
  DialogModel model_;
  HWND hwnd_ = nullptr;
  HWND listBox_ = nullptr;
  HWND progress_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  bool waitCursor_ = false;
  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  HWND taskWindow_ = nullptr;  // where Post wakes the loop; under tasksMutex_
};

}  // namespace sdf::win32
