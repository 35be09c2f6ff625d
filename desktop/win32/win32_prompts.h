// The Win32 answers to UserPrompts: the system's file-open dialog, NameDialog from template
// 129, Yes/No and message boxes, each owned by the main window or its list.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "builder/user_prompts.h"

namespace sdf::win32 {

class Win32Prompts : public UserPrompts {
 public:
  void SetOwners(HWND window, HWND list) {
    window_ = window;
    list_ = list;
  }

  std::vector<std::string> AskFilesToAdd() override;
  std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request) override;
  bool AskYesNo(const std::string& question, const std::string& caption) override;
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageOwner owner) override;

 private:
  HWND window_ = nullptr;
  HWND list_ = nullptr;
};

// The full paths in a multi-select file-open result: one path, or a directory followed by
// names, each ended by a NUL and the whole by a second NUL.
std::vector<std::wstring> SplitOpenFileResult(std::wstring_view result);

}  // namespace sdf::win32
