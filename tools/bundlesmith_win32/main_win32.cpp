// bundlesmith.exe: opens the main dialog on the folder it is given (as a "Send to" shortcut
// gives it), or on the current directory (with --choose-folder, on one the user picks in the
// folder chooser); closing it ends the program. --help and --version answer on the console the
// program was started from, or in a message box when there is none; an unknown argument or a
// folder that is not one is refused there (exit code 2).
// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "builder/program_start.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/wide_text.h"
#include "platform/file_system.h"

namespace {

std::wstring Usage() {
  return L"Usage: bundlesmith [--help] [--version] [--choose-folder] [DIR]\n\n" +
         sdf::win32::Widen(sdf::kBundlesmithSummary) + L"\n\n--choose-folder: " +
         sdf::win32::Widen(sdf::kChooseFolderHelp) + L".";
}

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

std::wstring SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return message;
}

enum class Chosen { kFolder, kCancelled, kFailed };

// The system's folder chooser, opening in `from`.
Chosen ShowFolderChooser(const std::wstring& from, std::wstring& folder, HRESULT& failure) {
  IFileOpenDialog* dialog = nullptr;
  failure = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
  if (FAILED(failure)) return Chosen::kFailed;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(sdf::win32::Widen(sdf::kChooseFolderTitle).c_str());
  IShellItem* start = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(from.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&start)))) {
    dialog->SetFolder(start);
    start->Release();
  }
  Chosen chosen = Chosen::kFailed;
  failure = dialog->Show(nullptr);
  IShellItem* result = nullptr;
  if (failure == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    chosen = Chosen::kCancelled;
  } else if (SUCCEEDED(failure) && SUCCEEDED(failure = dialog->GetResult(&result))) {
    wchar_t* path = nullptr;
    if (SUCCEEDED(failure = result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      folder = path;
      CoTaskMemFree(path);
      chosen = Chosen::kFolder;
    }
    result->Release();
  }
  dialog->Release();
  return chosen;
}

// The file dialog is a COM object in a single-threaded apartment, needed for it alone.
Chosen ChooseFolder(const std::wstring& from, std::wstring& folder, HRESULT& failure) {
  failure = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(failure)) return Chosen::kFailed;
  const Chosen chosen = ShowFolderChooser(from, folder, failure);
  CoUninitialize();
  return chosen;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  std::vector<std::wstring> folders;
  bool chooseFolder = false;
  for (const std::wstring& argument : Arguments()) {
    if (argument == L"--help" || argument == L"-h") {
      Tell(Usage(), false);
      return 0;
    }
    if (argument == L"--version") {
      Tell(L"bundlesmith " SDF_VERSION_W, false);
      return 0;
    }
    if (argument == L"--choose-folder") {
      chooseFolder = true;
    } else if (argument.starts_with(L"-")) {
      Tell(L"bundlesmith: unknown argument " + argument + L"\n" + Usage(), true);
      return 2;
    } else {
      folders.push_back(argument);
    }
  }
  // "Send to" with several folders selected passes them all; one base directory is opened.
  if (folders.size() > 1) {
    Tell(L"bundlesmith: one folder at a time (also given: " + folders[1] + L")\n" + Usage(), true);
    return 2;
  }
  std::filesystem::path baseDir;
  if (!folders.empty()) {
    sdf::FolderArgument checked = sdf::CheckFolderArgument(sdf::win32::Narrow(folders[0]));
    if (!checked.error.empty()) {
      Tell(L"bundlesmith: " + sdf::win32::Widen(checked.error), true);
      return 2;
    }
    baseDir = std::move(checked.folder);
  } else {
    std::error_code error;
    const std::optional<std::filesystem::path> current = sdf::CurrentDirectory(error);
    if (!current) {
      Tell(L"bundlesmith: cannot read the current directory (" +
               sdf::win32::Widen(error.message()) + L")",
           true);
      return 1;
    }
    baseDir = *current;
  }
  if (folders.empty() && chooseFolder) {
    std::wstring picked;
    HRESULT failure = S_OK;
    switch (ChooseFolder(baseDir.native(), picked, failure)) {
      case Chosen::kFolder:
        baseDir = picked;
        break;
      case Chosen::kCancelled:
        return 0;  // nothing to do
      case Chosen::kFailed:
        Tell(L"bundlesmith: cannot show the folder chooser (" +
                 SystemMessage(static_cast<DWORD>(failure)) + L")",
             true);
        return 1;
    }
  }
  sdf::win32::MainWindow window{baseDir};
  if (!window.Create()) {
    Tell(L"bundlesmith: cannot create the window", true);
    return 1;
  }
  ShowWindow(window.hwnd(), show);
  window.RunMessageLoop();
  return 0;
}
