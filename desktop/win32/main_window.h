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
#include <optional>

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
  // The tooltip of the list's entries.
  HWND tooltip() const { return tooltip_; }
  // The progress window while a build runs, else nullptr.
  HWND progressWindow() const { return progress_; }

  // Runs the messages of this thread until the window is gone.
  void RunMessageLoop();
  // One message of this thread, as that loop handles it.
  static void Dispatch(MSG& message);

 private:
  // The dialog procedure of a window whose creation parameter is this object.
  template <INT_PTR (MainWindow::*Handle)(HWND, UINT, WPARAM, LPARAM)>
  static INT_PTR CALLBACK Forward(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data);
  INT_PTR HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleProgressMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Initialise();
  void TakeDrop(HDROP drop);
  std::vector<std::size_t> SelectedRows() const;
  // Gives `command` to the model with the list's selection and its caret row.
  void Give(DialogCommand command);
  void UpdateProgress();
  void MakeResizableAndCentre();
  void AddTooltip();
  void Layout();
  // The list's context menu at `where` (screen coordinates, or -1,-1 from the keyboard).
  void ShowListMenu(LPARAM where);

  // DialogView
  void Post(std::function<void()> task) override;
  void ListChanged() override;
  void BusyChanged(bool busy) override;
  void ShowProgress(bool shown) override;
  void CloseWindow() override;
  void SelectAll() override;
  void ShowInFolder(const std::filesystem::path& file) override;

  Win32Prompts win32Prompts_;
  DialogModel model_;
  HWND hwnd_ = nullptr;
  HWND listBox_ = nullptr;
  HWND progress_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  bool waitCursor_ = false;
  HWND tooltip_ = nullptr;                 // shows a list entry in full
  std::optional<std::size_t> tooltipRow_;  // the entry it was last asked for
  std::wstring tooltipText_;               // what it shows now
  POINT minimumSize_{};                    // the template's window size
  POINT listMargins_{};  // from the list's right and bottom edges to the client area's
  LONG buttonsFromRight_ = 0;
  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  HWND taskWindow_ = nullptr;  // where Post wakes the loop; under tasksMutex_
};

}  // namespace sdf::win32
