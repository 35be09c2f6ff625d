// bundlesmith.exe: opens the main dialog on the current directory; closing it ends the
// program. --help and --version answer on the console the program was started from, or in a
// message box when there is none; any other argument is refused with the usage (exit code 2).
// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/win32/main_window.h"
#include "desktop/win32/wide_text.h"

namespace {

constexpr wchar_t kUsage[] =
    L"Usage: bundlesmith [--help] [--version]\n\n"
    L"Collect files below the current directory in a window and pack them into NAME0.SDF "
    L"(compressed and scrambled) and NAME1.SDF (the .MPD and .BNK files, stored).";

bool HasStream(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// On the program's own stream when it has one (redirected, or under wine), else on the console
// it was started from, else in a message box.
void Tell(const std::wstring& text, bool error) {
  const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE out = GetStdHandle(which);
  if (!HasStream(out) && AttachConsole(ATTACH_PARENT_PROCESS)) out = GetStdHandle(which);
  if (HasStream(out)) {
    const std::string utf8 = sdf::win32::Narrow(text + L"\n");
    DWORD written = 0;
    WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    return;
  }
  MessageBoxW(nullptr, text.c_str(), L"Bundlesmith", MB_OK | (error ? MB_ICONERROR : 0));
}

std::vector<std::wstring> Arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return arguments;
}

std::wstring CurrentDirectory() {
  std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
  directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
  return directory;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  for (const std::wstring& argument : Arguments()) {
    if (argument == L"--help" || argument == L"-h") {
      Tell(kUsage, false);
      return 0;
    }
    if (argument == L"--version") {
      Tell(L"bundlesmith " SDF_VERSION_W, false);
      return 0;
    }
    Tell(L"bundlesmith: unknown argument " + argument + L"\n" + kUsage, true);
    return 2;
  }
  const std::wstring baseDir = CurrentDirectory();
  if (baseDir.empty()) {
    Tell(L"bundlesmith: cannot read the current directory", true);
    return 1;
  }
  sdf::win32::MainWindow window{std::filesystem::path(baseDir)};
  if (!window.Create()) {
    Tell(L"bundlesmith: cannot create the window", true);
    return 1;
  }
  ShowWindow(window.hwnd(), show);
  window.RunMessageLoop();
  return 0;
}
