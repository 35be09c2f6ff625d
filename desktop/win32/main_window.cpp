#include "desktop/win32/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/win32/resource_ids.h"
#include "desktop/win32/wide_text.h"
#include "platform/path_text.h"

namespace sdf::win32 {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT_PTR kListBoxSubclass = 1;
constexpr UINT_PTR kProgressTimer = 1;

std::vector<std::filesystem::path> DroppedPaths(HDROP drop) {
  std::vector<std::filesystem::path> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    if (!path.empty()) paths.emplace_back(std::move(path));
  }
  return paths;
}

// Where `control` sits in the client area of its dialog.
RECT PlaceOf(HWND control) {
  RECT place;
  GetWindowRect(control, &place);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The row of `list` at `at` (client coordinates), if any.
std::optional<std::size_t> RowAt(HWND list, POINT at) {
  const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
  if (HIWORD(hit) != 0) return std::nullopt;
  return static_cast<std::size_t>(LOWORD(hit));
}

// The keys of the command table ("Del", or "Ctrl+" and a capital letter, which is its own
// virtual key), once for every main window of the process.
HACCEL CommandKeys() {
  static const HACCEL keys = [] {
    std::vector<ACCEL> table;
    for (const DialogCommandInfo& info : kDialogCommands) {
      ACCEL key{FVIRTKEY, 0, static_cast<WORD>(info.id)};
      if (info.shortcut == "Del") {
        key.key = VK_DELETE;
      } else if (info.shortcut.size() == 6 && info.shortcut.starts_with("Ctrl+")) {
        key.fVirt |= FCONTROL;
        key.key = static_cast<WORD>(info.shortcut[5]);
      } else {
        continue;
      }
      table.push_back(key);
    }
    return CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
  }();
  return keys;
}

HICON LoadAppIcon(int width, int height) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_BUNDLESMITH),
                                       IMAGE_ICON, width, height, 0));
}

}  // namespace

template <INT_PTR (MainWindow::*Handle)(HWND, UINT, WPARAM, LPARAM)>
INT_PTR CALLBACK MainWindow::Forward(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  return window ? (window->*Handle)(dialog, message, wParam, lParam) : FALSE;
}

MainWindow::MainWindow(const std::filesystem::path& baseDir, UserPrompts* prompts)
    : model_(baseDir, prompts ? *prompts : win32Prompts_, *this) {}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

bool MainWindow::Create(HWND parent) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN_DIALOG), parent,
                            Forward<&MainWindow::HandleMessage>,
                            reinterpret_cast<LPARAM>(this)) != nullptr;
}

void MainWindow::Dispatch(MSG& message) {
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  // The command keys work anywhere in a main window, not in the progress window or a prompt.
  const bool main = root && reinterpret_cast<DLGPROC>(GetWindowLongPtrW(root, DWLP_DLGPROC)) ==
                                &Forward<&MainWindow::HandleMessage>;
  if (main && TranslateAcceleratorW(root, CommandKeys(), &message)) return;
  // Each dialog (the main window, the progress window) gets its keys: Tab, Enter, Escape.
  if (!root || !IsDialogMessageW(root, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void MainWindow::RunMessageLoop() {
  MSG message;
  while (hwnd_ && GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
}

// The list control takes the drops (it has the accept-files style from the template) and
// hands them to the window.
LRESULT CALLBACK MainWindow::ListBoxProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
  auto* window = reinterpret_cast<MainWindow*>(data);
  if (message == WM_DROPFILES) {
    window->TakeDrop(reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  if (message == WM_MOUSEMOVE && window->tooltip_) {
    const auto row = RowAt(list, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (row != window->tooltipRow_) {
      window->tooltipRow_ = row;
      SendMessageW(window->tooltip_, TTM_POP, 0, 0);  // the next show asks for the new text
    }
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(list, ListBoxProc, kListBoxSubclass);
  return DefSubclassProc(list, message, wParam, lParam);
}

INT_PTR MainWindow::HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      hwnd_ = dialog;
      Initialise();
      return TRUE;  // the focus goes to the first tab stop, "Add files"
    case WM_COMMAND: {
      if (LOWORD(wParam) == IDCANCEL) {  // Escape
        model_.Escape();
        return TRUE;
      }
      // The buttons (BN_CLICKED), the list's menu items (0) and the command keys (1).
      const auto command = HIWORD(wParam) <= 1 ? CommandOfId(LOWORD(wParam)) : std::nullopt;
      if (command) Give(*command);
      return command.has_value();
    }
    case WM_CLOSE:  // the close box, Alt+F4, the system menu
      model_.RequestClose();
      return TRUE;
    case WM_NOTIFY: {
      // The tooltip asks for the text of the entry under the pointer: shown in full.
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info->hdr.hwndFrom != tooltip_ || info->hdr.code != TTN_GETDISPINFOW) return FALSE;
      POINT at;
      GetCursorPos(&at);
      ScreenToClient(listBox_, &at);
      tooltipText_ = Widen(model_.EntryText(RowAt(listBox_, at).value_or(model_.list().size())));
      info->lpszText = tooltipText_.data();
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wParam) != listBox_) return FALSE;
      ShowListMenu(lParam);
      return TRUE;
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = minimumSize_;
      return TRUE;
    case kRunTasks: {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(tasksMutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      return TRUE;
    }
    case WM_SETCURSOR:
      if (!waitCursor_) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = listBox_ = progress_ = nullptr;
      std::lock_guard lock(tasksMutex_);
      taskWindow_ = nullptr;
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void MainWindow::Initialise() {
  listBox_ = GetDlgItem(hwnd_, IDC_FILE_LIST);
  win32Prompts_.SetOwners(hwnd_, listBox_);
  {
    std::lock_guard lock(tasksMutex_);
    taskWindow_ = hwnd_;
  }
  SetWindowSubclass(listBox_, ListBoxProc, kListBoxSubclass, reinterpret_cast<DWORD_PTR>(this));
  DragAcceptFiles(listBox_, TRUE);
  AddTooltip();
  bigIcon_ = LoadAppIcon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  smallIcon_ = LoadAppIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  if (bigIcon_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  if (smallIcon_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  MakeResizableAndCentre();
}

// The template's frame is fixed; a sizing frame is added with the client area kept, the
// template's size becomes the least, and the window opens in the middle of its screen.
void MainWindow::MakeResizableAndCentre() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const RECT list = PlaceOf(listBox_);
  const RECT button = PlaceOf(GetDlgItem(hwnd_, IDC_ADD_FILES));
  listMargins_ = {client.right - list.right, client.bottom - list.bottom};
  buttonsFromRight_ = client.right - button.left;
  const LONG style = GetWindowLongW(hwnd_, GWL_STYLE) | WS_THICKFRAME;
  SetWindowLongW(hwnd_, GWL_STYLE, style);
  RECT frame = client;
  AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  minimumSize_ = {frame.right - frame.left, frame.bottom - frame.top};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - minimumSize_.x) / 2,
               area.top + (area.bottom - area.top - minimumSize_.y) / 2, minimumSize_.x,
               minimumSize_.y, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// One tool over the whole list; its text is the entry under the pointer (WM_NOTIFY), asked
// again whenever the pointer reaches another entry.
void MainWindow::AddTooltip() {
  tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(listBox_);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 2000);
}

// The list takes the room; the buttons keep their place at the top right.
void MainWindow::Layout() {
  if (!listBox_ || minimumSize_.x == 0) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  const RECT list = PlaceOf(listBox_);
  SetWindowPos(listBox_, nullptr, 0, 0, client.right - listMargins_.x - list.left,
               client.bottom - listMargins_.y - list.top, SWP_NOZORDER | SWP_NOMOVE);
  for (int id : {IDC_ADD_FILES, IDC_DELETE_FILES, IDC_CREATE_SDF, IDC_ADD_DIRECTORIES}) {
    HWND button = GetDlgItem(hwnd_, id);
    SetWindowPos(button, nullptr, client.right - buttonsFromRight_, PlaceOf(button).top, 0, 0,
                 SWP_NOZORDER | SWP_NOSIZE);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::ShowListMenu(LPARAM where) {
  POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the list's corner
    at = {0, 0};
    ClientToScreen(listBox_, &at);
  }
  HMENU menu = CreatePopupMenu();
  for (const DialogCommand command : kListMenuCommands) {
    const DialogCommandInfo& info = InfoOf(command);
    const std::wstring text =
        Widen(info.label) + (info.shortcut.empty() ? L"" : L"\t" + Widen(info.shortcut));
    AppendMenuW(menu, MF_STRING | (model_.Enabled(command) ? 0 : MF_GRAYED),
                static_cast<UINT_PTR>(info.id), text.c_str());
  }
  const int chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (const auto command = CommandOfId(chosen)) Give(*command);
}

void MainWindow::Give(DialogCommand command) {
  const LRESULT caret = SendMessageW(listBox_, LB_GETCARETINDEX, 0, 0);
  model_.Command(command, SelectedRows(),
                 caret >= 0 ? std::optional<std::size_t>(caret) : std::nullopt);
}

void MainWindow::SelectAll() {
  SendMessageW(listBox_, LB_SETSEL, TRUE, -1);
}

// Explorer opens the file's folder with the file selected.
void MainWindow::ShowInFolder(const std::filesystem::path& file) {
  const std::wstring select = L"/select,\"" + file.native() + L"\"";
  ShellExecuteW(hwnd_, nullptr, L"explorer.exe", select.c_str(), nullptr, SW_SHOWNORMAL);
}

// Hands the dropped items to the model and returns, so the drag ends at once. A drop the
// model refuses cannot come from the shell: the list takes no drops while the model is busy.
void MainWindow::TakeDrop(HDROP drop) {
  std::vector<std::filesystem::path> paths = DroppedPaths(drop);
  DragFinish(drop);
  model_.Drop(std::move(paths));
}

std::vector<std::size_t> MainWindow::SelectedRows() const {
  const LRESULT count = SendMessageW(listBox_, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return {};
  std::vector<int> selected(static_cast<std::size_t>(count));
  const LRESULT got = SendMessageW(listBox_, LB_GETSELITEMS, selected.size(),
                                   reinterpret_cast<LPARAM>(selected.data()));
  std::vector<std::size_t> rows;
  for (LRESULT i = 0; i < got; ++i) rows.push_back(static_cast<std::size_t>(selected[i]));
  return rows;
}

void MainWindow::Post(std::function<void()> task) {
  std::lock_guard lock(tasksMutex_);
  tasks_.push_back(std::move(task));
  if (taskWindow_) PostMessageW(taskWindow_, kRunTasks, 0, 0);
}

// The list box shows the model's display order, entry i at index i, so that both shells list
// (and build) in the same order whatever the control's own collation would do.
void MainWindow::ListChanged() {
  const std::vector<std::string>& entries = model_.list().entries();
  SendMessageW(listBox_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(listBox_, LB_RESETCONTENT, 0, 0);
  SendMessageW(listBox_, LB_INITSTORAGE, entries.size(), entries.size() * 32);
  // The horizontal scroll bar reaches the end of the longest entry.
  HDC dc = GetDC(listBox_);
  HGDIOBJ font =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(listBox_, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A file a build found gone is marked until it is taken off.
    const std::wstring text = Widen(model_.EntryText(i));
    SendMessageW(listBox_, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(text.c_str()));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    widest = std::max(widest, size.cx);
  }
  SelectObject(dc, font);
  ReleaseDC(listBox_, dc);
  SendMessageW(listBox_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
  SendMessageW(listBox_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(listBox_, nullptr, TRUE);
  SetWindowTextW(hwnd_, Widen(model_.Title()).c_str());
}

void MainWindow::BusyChanged(bool busy) {
  waitCursor_ = busy;
  // A busy list refuses drops: the file manager shows that nothing will be taken.
  DragAcceptFiles(listBox_, !busy);
  POINT cursor;
  if (GetCursorPos(&cursor) && WindowFromPoint(cursor) &&
      GetAncestor(WindowFromPoint(cursor), GA_ROOT) == hwnd_) {
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
  }
}

void MainWindow::ShowProgress(bool shown) {
  if (!shown) {
    if (progress_) DestroyWindow(progress_);
    progress_ = nullptr;
    return;
  }
  progress_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS_DIALOG),
                                 hwnd_, Forward<&MainWindow::HandleProgressMessage>,
                                 reinterpret_cast<LPARAM>(this));
  if (progress_) ShowWindow(progress_, SW_SHOW);
}

void MainWindow::CloseWindow() {
  DestroyWindow(hwnd_);
}

INT_PTR MainWindow::HandleProgressMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      progress_ = dialog;
      SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kProgressRange);
      UpdateProgress();
      SetTimer(dialog, kProgressTimer, static_cast<UINT>(kProgressRefreshInterval.count()),
               nullptr);
      // The focus stays off the Cancel button, so that an Enter meant for the name prompt (or
      // pressed twice) does not cancel; Escape and a click on Cancel do.
      SetFocus(GetDlgItem(dialog, IDC_PROGRESS_BAR));
      return FALSE;
    case WM_TIMER:
      if (wParam == kProgressTimer) UpdateProgress();
      return TRUE;
    case WM_COMMAND:
      // The Cancel button, Escape and the close box all arrive as IDCANCEL. The window stays
      // until the build has stopped; Enter does nothing.
      if (LOWORD(wParam) == IDCANCEL) {
        model_.CancelBuild();
        UpdateProgress();
      }
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, kProgressTimer);
      return FALSE;
    default:
      return FALSE;
  }
}

void MainWindow::UpdateProgress() {
  if (!progress_) return;
  const BuildProgress progress = model_.Progress();
  SetDlgItemTextW(progress_, IDC_PROGRESS_TEXT, Widen(progress.status).c_str());
  SetDlgItemTextW(progress_, IDC_PROGRESS_FILE, Widen(progress.file).c_str());
  SetDlgItemTextW(progress_, IDC_PROGRESS_AMOUNTS, Widen(progress.amounts).c_str());
  EnableWindow(GetDlgItem(progress_, IDCANCEL), !progress.cancelling);
  SendDlgItemMessageW(progress_, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(progress.bar),
                      0);
}

}  // namespace sdf::win32
