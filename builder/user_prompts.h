// What the desktop program asks of the user: files to add, the archive name, a yes-or-no
// question, and messages. The dialog model calls this interface instead of opening windows
// itself, so tests answer it from a script; each shell has a small adapter that opens its own
// toolkit's dialogs. Texts and paths are UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sdf {

// Which window a message box belongs to: the main window, or its list (the drop messages).
enum class MessageOwner { kWindow, kFileList };

// What the name prompt shows besides its field.
struct ArchiveNameRequest {
  std::string initialName;  // the field's text at first (selected, so typing replaces it)
  // The help line for the name as typed so far: "Writes NAME0.SDF and NAME1.SDF in BASE".
  std::function<std::string(const std::string& typed)> help;
};

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;

  // Full paths of the existing files the user picked; empty when cancelled.
  virtual std::vector<std::string> AskFilesToAdd() = 0;
  // The archive name as typed; nullopt when the prompt was not accepted.
  virtual std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& question, const std::string& caption) = 0;
  // A message box with one OK button and no icon.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageOwner owner = MessageOwner::kWindow) = 0;
};

}  // namespace sdf
