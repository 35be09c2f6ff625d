/*
 * Runs the packing window on one thread: DialogProc finds the MainWindow stored with the dialog
 * and hands messages to HandleMessage, which starts the commands. Adding, dropping and deleting
 * change list_, which is then copied into the list box; building passes list_ to the runner.
 * Prompts, builds and drop walks dispatch messages while they wait, so busy_ is what stops a
 * second command from starting inside the first. A close that comes meanwhile is kept in
 * closeRequested_, and FinishCommand acts on it once the command is over.
 */
#include "builder/gui_win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "builder/build_messages.h"
#include "builder/gui_win32/resource_ids.h"
#include "builder/gui_win32/wide_text.h"
#include "platform/path_text.h"

namespace sdf::win32 {
namespace {

constexpr UINT_PTR kListBoxSubclass = 1;

// Marks the window busy, with the wait cursor, for the length of one command.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy), cursor_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {
    busy_ = true;
  }
  ~BusyScope() {
    busy_ = false;
    SetCursor(cursor_);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
  HCURSOR cursor_;
};


std::vector<std::filesystem::path> DroppedPaths(HDROP drop) {
  std::vector<std::filesystem::path> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length comes without the NUL, so one character more is reserved and cut off again: for
    // C:\ab the buffer holds 6, the copy returns 5 and the path is resized to 5.
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    if (!path.empty()) paths.emplace_back(std::move(path));
  }
  return paths;
}

BuildReport RunBuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                             const std::filesystem::path& baseDir, const BuildOptions& options) {
  return BuildArchives(archiveName, entries, baseDir, options);
}

}  // namespace

MainWindow::MainWindow(const std::filesystem::path& baseDir, UserPrompts& prompts)
    : prompts_(prompts), list_(baseDir), build_(RunBuildArchives) {}

MainWindow::~MainWindow() {
  // Destroying the window sends WM_NCDESTROY through DialogProc, which still uses this object; the
  // icons go after the window that shows them.
  if (hwnd_) DestroyWindow(hwnd_);
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

bool MainWindow::Create(HWND parent) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), parent,
                            DialogProc, reinterpret_cast<LPARAM>(this)) != nullptr;
}

void MainWindow::RunMessageLoop() {
  MSG message;
  // No WM_QUIT is posted when the window goes: DialogProc clears hwnd_ during a dispatch and the
  // loop ends on that. The > 0 test also ends it on WM_QUIT (0) and on an error (-1).
  while (hwnd_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(hwnd_, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

INT_PTR CALLBACK MainWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* window = reinterpret_cast<MainWindow*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    window->hwnd_ = dialog;
  }
  // Messages that come before WM_INITDIALOG find no pointer yet and are left to the default
  // handling.
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (!window) return FALSE;
  const INT_PTR handled = window->HandleMessage(message, wParam, lParam);
  // The last message a window gets. Clearing hwnd_ here ends RunMessageLoop and keeps the
  // destructor from destroying the window a second time.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
    window->hwnd_ = nullptr;
    window->listBox_ = nullptr;
  }
  return handled;
}

// The list control takes the drops (it has the accept-files style from the template) and
// hands them to the window.
LRESULT CALLBACK MainWindow::ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
  if (message == WM_DROPFILES) {
    reinterpret_cast<MainWindow*>(data)->TakeDrop(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(list, ListBoxProc, kListBoxSubclass);
  return DefSubclassProc(list, message, wParam, lParam);
}

INT_PTR MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Initialise();
      return TRUE;  // the focus goes to the first tab stop, "Add files"
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED && LOWORD(wParam) != IDCANCEL) return FALSE;
      switch (LOWORD(wParam)) {
        case IDC_ADD_FILES:
          AddFiles();
          return TRUE;
        case IDC_DELETE_FILES:
          DeleteFiles();
          return TRUE;
        case IDC_CREATE_SDF:
          CreateSdf();
          return TRUE;
        case IDCANCEL:  // Escape
          Close();
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      Close();
      return TRUE;
    case WM_DROPFILES:
      TakeDrop(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case kProcessDrops:
      ProcessDrops();
      return TRUE;
    case WM_SETCURSOR:
      if (!waitCursor_) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      // A dialog procedure's return value only says that the message was handled; the TRUE that
      // keeps the cursor from being set again has to go through DWLP_MSGRESULT.
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    default:
      return FALSE;
  }
}

void MainWindow::Initialise() {
  listBox_ = GetDlgItem(hwnd_, IDC_FILE_LIST);
  SetWindowSubclass(listBox_, ListBoxProc, kListBoxSubclass, reinterpret_cast<DWORD_PTR>(this));
  DragAcceptFiles(listBox_, TRUE);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Loaded without LR_SHARED, so this object owns both icons and its destructor must free them.
  bigIcon_ =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_BUNDLESMITH), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_BUNDLESMITH),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  if (bigIcon_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  if (smallIcon_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

void MainWindow::Close() {
  if (busy_) {
    // A build stops and the window ends once its message has been read; any other command
    // ends first.
    closeRequested_ = true;
    runner_.Cancel();
    return;
  }
  DestroyWindow(hwnd_);
}

void MainWindow::Apply(const ListChange& change, HWND messageOwner) {
  if (change.added > 0) RefillListBox();
  for (const std::string& message : ListChangeMessages(change)) {
    prompts_.ShowMessage(messageOwner, message, std::string(kErrorCaption));
  }
}

// The list box shows FileList's display order, entry i at index i, so that both shells list
// (and build) in the same order whatever the control's own collation would do.
void MainWindow::RefillListBox() {
  const std::vector<std::string>& entries = list_.entries();
  SendMessageW(listBox_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(listBox_, LB_RESETCONTENT, 0, 0);
  // An estimate of 32 bytes of text an entry, 3200 for 100 entries, to save repeated growth; it is
  // no limit.
  SendMessageW(listBox_, LB_INITSTORAGE, entries.size(), entries.size() * 32);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::wstring text = Widen(entries[i]);
    // LB_INSERTSTRING keeps the given index even in a sorting list box, where LB_ADDSTRING would
    // not; DeleteFiles relies on row i being entry i.
    SendMessageW(listBox_, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(listBox_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(listBox_, nullptr, TRUE);
}

void MainWindow::AddFiles() {
  if (busy_) return;
  {
    // The file dialog runs its own message loop, so the window must be busy before it opens. The
    // scope closes before FinishCommand, which may destroy the window.
    BusyScope busy(busy_);
    AddPickedFiles(prompts_.AskFilesToAdd(hwnd_));
  }
  FinishCommand();
}

void MainWindow::AddPickedFiles(const std::vector<std::string>& picked) {
  if (picked.empty()) return;
  // Each file by its own full path; the files of one directory go together, so that a
  // directory outside the base directory is named once.
  std::vector<std::filesystem::path> directories;
  // The map sorts its keys, so `directories` keeps the order of first appearance: picking D:\b\x,
  // D:\a\y and D:\b\z gives the directories b, a, with the names x, z under b.
  std::map<std::filesystem::path, std::vector<std::string>> names;
  for (const std::string& file : picked) {
    const std::filesystem::path path = PathFromUtf8(file);
    auto& group = names[path.parent_path()];
    if (group.empty()) directories.push_back(path.parent_path());
    group.push_back(Utf8FromPath(path.filename()));
  }
  ListChange change;
  if (picked.size() == 1) {
    change = list_.AddSelection(PathFromUtf8(picked.front()));
  } else {
    for (const auto& directory : directories)
      MergeChange(change, list_.AddSelection(directory, names[directory]));
  }
  Apply(change, hwnd_);
}

void MainWindow::DeleteFiles() {
  // Nothing below prompts or waits in a message loop, so no other command can start midway and
  // busy_ stays unset.
  if (busy_) return;
  const LRESULT count = SendMessageW(listBox_, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return;
  std::vector<int> selected(static_cast<std::size_t>(count));
  const LRESULT got = SendMessageW(listBox_, LB_GETSELITEMS, selected.size(),
                                   reinterpret_cast<LPARAM>(selected.data()));
  std::vector<std::size_t> indexes;
  // A failed LB_GETSELITEMS gives -1, and then no index is collected.
  for (LRESULT i = 0; i < got; ++i) indexes.push_back(static_cast<std::size_t>(selected[i]));
  list_.DeleteEntries(indexes);
  RefillListBox();
}

void MainWindow::CreateSdf() {
  if (busy_) return;
  {
    BusyScope busy(busy_);
    // An empty list is said at once: there is nothing to name.
    const std::optional<std::string> name =
        list_.size() == 0 ? std::nullopt : prompts_.AskArchiveName(hwnd_);
    if (list_.size() == 0) {
      prompts_.ShowMessage(hwnd_, std::string(kEmptyListMessage), std::string(kErrorCaption));
    } else if (name && !closeRequested_) {
      // Cancelling the name prompt ends the command quietly, and a close made while the prompt was
      // open must not start a build.
      waitCursor_ = true;
      const BuildReport report =
          runner_.Run(hwnd_, *name, list_.entries(), list_.baseDir(), build_);
      waitCursor_ = false;
      const ShellMessage message = DescribeBuildEnd(report);
      prompts_.ShowMessage(hwnd_, message.text, message.caption);
    }
  }
  FinishCommand();
}

void MainWindow::FinishCommand() {
  if (closeRequested_) {
    DestroyWindow(hwnd_);
  } else if (!pendingDrops_.empty()) {
    // ProcessDrops ignores a kProcessDrops that arrives while a command is busy, so it is posted
    // again here; otherwise the recorded drop would lie waiting until some later command or drop.
    PostMessageW(hwnd_, kProcessDrops, 0, 0);
  }
}

// Records the dropped items and returns, so the drag ends at once; the work and any message
// follow from the message loop. A drop while a command runs is refused.
void MainWindow::TakeDrop(HDROP drop) {
  // The paths are copied first because DragFinish frees the drop's memory; it is called for
  // refused drops too.
  std::vector<std::filesystem::path> paths = DroppedPaths(drop);
  DragFinish(drop);
  if (busy_ || paths.empty()) return;
  pendingDrops_.push_back(std::move(paths));
  PostMessageW(hwnd_, kProcessDrops, 0, 0);
}

void MainWindow::ProcessDrops() {
  // One pass can empty the queue, so the message of a second drop may find nothing left to do.
  if (busy_ || pendingDrops_.empty()) return;
  {
    BusyScope busy(busy_);
    while (!pendingDrops_.empty() && !closeRequested_) {
      const std::vector<std::filesystem::path> items = std::move(pendingDrops_.front());
      pendingDrops_.erase(pendingDrops_.begin());
      waitCursor_ = true;
      // The work changes list_ on the worker thread. This thread leaves list_ alone until the call
      // returns, as busy_ refuses the commands that use it.
      const ListChange change = RunWhilePainting([&] {
        if (dropWorkHook_) dropWorkHook_();
        return list_.AddDroppedItems(items);
      });
      waitCursor_ = false;
      Apply(change, listBox_);
    }
  }
  FinishCommand();
}

ListChange MainWindow::RunWhilePainting(const std::function<ListChange()>& work) {
  ListChange change;
  std::atomic<bool> done{false};
  HWND window = hwnd_;
  // The worker holds references to `change`, `done` and `work`, so this function must not return
  // before it has ended.
  std::jthread worker([&] {
    change = work();
    // Set before the post: if the wake-up came first, the loop could find `done` still false and
    // block again with nothing left to wake it.
    done = true;
    PostMessageW(window, WM_NULL, 0, 0);  // wakes the loop below
  });
  MSG message;
  const auto dispatch = [&] {
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  };
  bool quit = false;
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
      quit = true;
      break;
    }
    dispatch();
  }
  // Makes `change` final before it is returned. After a quit or an error this waits out the rest
  // of the work without painting.
  worker.join();
  // What arrived while the work ran is answered now, while the window is still busy: a click
  // queued behind the work's end must not act once the window takes commands again.
  while (!quit && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    dispatch();
  }
  return change;
}

}  // namespace sdf::win32
