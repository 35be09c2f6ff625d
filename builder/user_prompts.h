// What a desktop shell asks of the user: files to add, the archive name, and messages. The
// shells call this interface instead of opening windows themselves, so tests answer it without
// blocking. Texts and paths are UTF-8; the owner is the shell's native window (an HWND on
// Windows), passed through untouched. The Qt shell has its own Qt-typed twin in builder/gui/.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sdf {

using WindowHandle = void*;

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;

  // Full paths of the existing files the user picked; empty when cancelled.
  virtual std::vector<std::string> AskFilesToAdd(WindowHandle owner) = 0;
  // The archive name as typed; nullopt when the prompt was not accepted.
  virtual std::optional<std::string> AskArchiveName(WindowHandle owner) = 0;
  // A message box with one OK button and no icon.
  virtual void ShowMessage(WindowHandle owner, const std::string& text,
                           const std::string& caption) = 0;
};

}  // namespace sdf
