/*
 * Puts the model's questions to the user in modal dialogs and returns the answers as UTF-8; each
 * call blocks until its dialog closes. The name dialog works on a NamePrompt on AskArchiveName's
 * stack, which reaches the dialog procedure as the creation parameter and then stays in the
 * window's user data. For files and names, a cancel and a dialog that fails look alike to the
 * caller: an empty list or nullopt.
 */
#include "desktop/win32/win32_prompts.h"

// windows.h must come before the other system headers.
// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on

#include <filesystem>

#include "desktop/win32/resource_ids.h"
#include "desktop/win32/wide_text.h"

namespace sdf::win32 {
namespace {

// Room for a long multiple selection; one that does not fit fails as the dialog reports.
constexpr DWORD kOpenFileBufferChars = 1 << 16;

struct NamePrompt {
  const ArchiveNameRequest& request;
  std::wstring name;
};

std::wstring FieldText(HWND edit) {
  // The length leaves out the closing NUL, which GetWindowTextW writes too; the resize then trims
  // the string to the characters really copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

void ShowNameHelp(HWND dialog, const NamePrompt& prompt) {
  if (!prompt.request.help) return;
  const std::string help =
      prompt.request.help(Narrow(FieldText(GetDlgItem(dialog, IDC_ARCHIVE_NAME))));
  SetDlgItemTextW(dialog, IDC_NAME_HELP, Widen(help).c_str());
}

INT_PTR CALLBACK NameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* prompt = reinterpret_cast<NamePrompt*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG: {
      // Stored before the edit's text is set, because an EN_CHANGE sent during that call comes
      // back into this procedure and needs the prompt.
      SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      prompt = reinterpret_cast<NamePrompt*>(lParam);
      HWND edit = GetDlgItem(dialog, IDC_ARCHIVE_NAME);
      SetWindowTextW(edit, Widen(prompt->request.initialName).c_str());
      SendMessageW(edit, EM_SETSEL, 0, -1);  // typing replaces the name offered
      ShowNameHelp(dialog, *prompt);
      // The typed name must land in the field: the focus starts there, and OK stays the
      // dialog's default command, so Enter accepts what was typed.
      SetFocus(edit);
      return FALSE;
    }
    case WM_COMMAND:
      // Messages can arrive before WM_INITDIALOG has stored the prompt, while the pointer is still
      // null.
      if (LOWORD(wParam) == IDC_ARCHIVE_NAME && HIWORD(wParam) == EN_CHANGE && prompt) {
        ShowNameHelp(dialog, *prompt);
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        prompt->name = FieldText(GetDlgItem(dialog, IDC_ARCHIVE_NAME));
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::wstring> SplitOpenFileResult(std::wstring_view result) {
  std::vector<std::wstring> parts;
  for (std::size_t start = 0; start < result.size();) {
    // Without a closing NUL, find gives npos and the part runs to the end of the view.
    const std::size_t end = std::min(result.find(L'\0', start), result.size());
    if (end == start) break;  // the second NUL ends the list
    parts.emplace_back(result.substr(start, end - start));
    start = end + 1;
  }
  // A lone part is already a full path. The parts C:\in, a.txt and b.txt become C:\in\a.txt and
  // C:\in\b.txt.
  if (parts.size() <= 1) return parts;
  const std::filesystem::path directory(parts.front());
  std::vector<std::wstring> paths;
  for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back((directory / parts[i]).native());
  return paths;
}

std::vector<std::string> Win32Prompts::AskFilesToAdd() {
  std::wstring buffer(kOpenFileBufferChars, L'\0');
  OPENFILENAMEW request{};
  request.lStructSize = sizeof(request);
  request.hwndOwner = window_;
  // The archives of a build, whose entries a pick of one lists (Windows matches case-blind).
  request.lpstrFilter = L"All\0*.*\0SDF archives (*.SDF)\0*.SDF\0";
  request.nFilterIndex = 1;
  request.lpstrFile = buffer.data();
  request.nMaxFile = kOpenFileBufferChars;
  request.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  // False for a cancel and also for an error, such as a selection too long for the buffer; either
  // way nothing is added.
  if (!GetOpenFileNameW(&request)) return {};
  std::vector<std::string> paths;
  for (const std::wstring& path : SplitOpenFileResult(buffer)) paths.push_back(Narrow(path));
  return paths;
}

std::optional<std::string> Win32Prompts::AskArchiveName(const ArchiveNameRequest& request) {
  NamePrompt prompt{request, {}};
  const INT_PTR result =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_NAME_DIALOG), window_,
                      NameDialogProc, reinterpret_cast<LPARAM>(&prompt));
  // A dialog that could not be made returns 0 or -1, which counts as a cancel. OK on an empty
  // field still gives a name, the empty string.
  if (result != IDOK) return std::nullopt;
  return Narrow(prompt.name);
}

bool Win32Prompts::AskYesNo(const std::string& question, const std::string& caption) {
  // A box that cannot be shown returns 0, so failure counts as No.
  return MessageBoxW(window_, Widen(question).c_str(), Widen(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Win32Prompts::ShowMessage(const std::string& text, const std::string& caption,
                               MessageOwner owner) {
  MessageBoxW(owner == MessageOwner::kFileList ? list_ : window_, Widen(text).c_str(),
              Widen(caption).c_str(), MB_OK);
}

}  // namespace sdf::win32
