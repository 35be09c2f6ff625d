// The desktop program's window on Windows: dialog template 102 with the file list and its
// buttons. Every rule it applies lives in builder/ (FileList, BuildArchives); the window
// gathers input, asks the user through UserPrompts and shows the results, as the Qt shell does.
//
// From the moment a command is accepted until its last message is closed the window takes no
// other command: clicks, keys and drops are ignored, and a close cancels a running build and
// ends the window once the build has stopped.
#pragma once

// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <functional>
#include <vector>

#include "builder/file_list.h"
#include "builder/gui_win32/build_runner.h"
#include "builder/user_prompts.h"

namespace sdf::win32 {

// Posted to the window after a drop, so that the drop itself returns at once.
inline constexpr UINT kProcessDrops = WM_APP + 10;

class MainWindow {
 public:
  MainWindow(const std::filesystem::path& baseDir, UserPrompts& prompts);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window (modeless, not yet shown); false when the template cannot be loaded.
  bool Create(HWND parent = nullptr);
  HWND hwnd() const { return hwnd_; }
  const FileList& fileList() const { return list_; }

  // Runs the messages of this thread until the window is gone.
  void RunMessageLoop();

  // For tests: what a build runs, and the progress dialog while it does.
  void SetBuildFunction(BuildFunction build) { build_ = std::move(build); }
  HWND progressWindow() const { return runner_.progressWindow(); }
  // Called on the worker thread that walks dropped items, before it starts.
  void SetDropWorkHook(std::function<void()> hook) { dropWorkHook_ = std::move(hook); }
  bool busy() const { return busy_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Initialise();

  void AddFiles();
  void AddPickedFiles(const std::vector<std::string>& picked);
  void DeleteFiles();
  void CreateSdf();
  void TakeDrop(HDROP drop);
  void ProcessDrops();
  // Runs `work` on a worker thread while this thread goes on dispatching messages, so the
  // window paints during a long walk; `busy_` keeps every command out meanwhile.
  ListChange RunWhilePainting(const std::function<ListChange()>& work);
  void Close();
  // After a command: ends the window if a close came meanwhile, else takes waiting drops.
  void FinishCommand();

  // Refreshes the list box and shows each message of the change, owned by `messageOwner`.
  void Apply(const ListChange& change, HWND messageOwner);
  void RefillListBox();

  UserPrompts& prompts_;
  FileList list_;
  BuildFunction build_;
  BuildRunner runner_;
  HWND hwnd_ = nullptr;
  HWND listBox_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  std::function<void()> dropWorkHook_;
  bool busy_ = false;
  bool waitCursor_ = false;  // over the window while a walk or a build runs
  bool closeRequested_ = false;
  std::vector<std::vector<std::filesystem::path>> pendingDrops_;
};

}  // namespace sdf::win32
