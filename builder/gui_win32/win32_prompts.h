// The real answers to UserPrompts on Windows: the system's file-open dialog, NameDialog from
// template 129 and message boxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "builder/user_prompts.h"

namespace sdf::win32 {

class Win32Prompts : public UserPrompts {
 public:
  std::vector<std::string> AskFilesToAdd(WindowHandle owner) override;
  std::optional<std::string> AskArchiveName(WindowHandle owner) override;
  void ShowMessage(WindowHandle owner, const std::string& text,
                   const std::string& caption) override;
};

// The full paths in a multi-select file-open result: one path, or a directory followed by
// names, each ended by a NUL and the whole by a second NUL.
std::vector<std::wstring> SplitOpenFileResult(std::wstring_view result);

}  // namespace sdf::win32
