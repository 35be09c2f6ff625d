// What the Windows dialog tests share: a message pump, the list box's texts, and a drop as
// the shell makes it.
#pragma once

// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/win32/main_window.h"
#include "desktop/win32/wide_text.h"

namespace sdf::win32::test_support {

// Under wine the dialogs need an X display: without one no window can be made.
inline constexpr const char* kNoWindowHint =
    "cannot create the dialog; under wine, set DISPLAY to an X server (e.g. Xvfb)";

// Runs every message waiting for this thread, as the program's loop does.
inline void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) MainWindow::Dispatch(message);
}

// Runs the messages, waiting for the next, until `done` holds; false when a minute passes
// without it (a hang, not a slow machine).
inline bool PumpUntil(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    PumpMessages();
  }
  return true;
}

// The key with Ctrl held, as the keyboard sends it to `window`, and the messages it makes run.
inline void PressWithCtrl(HWND window, WORD key) {
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_CONTROL] = 0x80;
  SetKeyboardState(state);
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PumpMessages();
  state[VK_CONTROL] = 0;
  SetKeyboardState(state);
}

inline std::vector<std::string> ListBoxTexts(HWND list) {
  std::vector<std::string> texts;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    texts.push_back(Narrow(text));
  }
  return texts;
}

// A DROPFILES block of wide paths, as the shell hands it over with WM_DROPFILES. The receiver
// frees it with DragFinish.
inline HDROP MakeDrop(const std::vector<std::filesystem::path>& paths) {
  std::wstring list;
  for (const auto& path : paths) list += path.native() + L'\0';
  list += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

}  // namespace sdf::win32::test_support
