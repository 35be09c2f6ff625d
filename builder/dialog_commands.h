// The desktop window's commands and fixed texts, once for both shells: what each command is
// called (with the letter Alt presses), its key, where it appears, and the captions of the
// windows a shell builds. A shell maps its toolkit's clicks, keys and menu choices to a
// DialogCommand and hands it to DialogModel::Command; it decides none of this itself.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace sdf {

enum class DialogCommand {
  kAddFiles,
  kDeleteFiles,
  kCreateSdf,
  kSelectAll,
  kRemoveMissing,
  kShowInFolder,
};

struct DialogCommandInfo {
  DialogCommand command;
  // The button's control id in the main dialog template, or the menu item's id.
  int id;
  // '&' stands before the letter that Alt presses (and that the menu underlines).
  std::string_view label;
  // The key that gives the command in the main window, as menus spell it; empty when there
  // is none.
  std::string_view shortcut;
};

inline constexpr std::array<DialogCommandInfo, 6> kDialogCommands = {{
    {DialogCommand::kAddFiles, 1001, "&Add files", ""},
    {DialogCommand::kDeleteFiles, 1002, "&Delete files", "Del"},
    {DialogCommand::kCreateSdf, 1003, "&Create SDF", ""},
    {DialogCommand::kSelectAll, 2002, "Select &all", "Ctrl+A"},
    {DialogCommand::kRemoveMissing, 2003, "&Remove missing files", "Ctrl+R"},
    {DialogCommand::kShowInFolder, 2004, "&Show in folder", ""},
}};

// The main window's push buttons that give a command, in tab order (the list comes between
// Delete files and Create SDF).
inline constexpr std::array<DialogCommand, 3> kButtonCommands = {
    DialogCommand::kAddFiles, DialogCommand::kDeleteFiles, DialogCommand::kCreateSdf};

// The list's context menu, top to bottom.
inline constexpr std::array<DialogCommand, 4> kListMenuCommands = {
    DialogCommand::kDeleteFiles, DialogCommand::kSelectAll, DialogCommand::kRemoveMissing,
    DialogCommand::kShowInFolder};

const DialogCommandInfo& InfoOf(DialogCommand command);
// The command of a button or menu id; nullopt for any other id.
std::optional<DialogCommand> CommandOfId(int id);

// The main template's other controls: the list, and the button that is made hidden and
// disabled and never gives a command.
inline constexpr int kFileListId = 1000;
inline constexpr int kAddDirectoriesId = 1004;
inline constexpr std::string_view kAddDirectoriesLabel = "Add directories";

// What the list shows after an entry whose file a build found gone.
inline constexpr std::string_view kGoneMark = "  (gone)";

// The name prompt (template 129) and the progress window.
inline constexpr std::string_view kNamePromptCaption = "SDF name";
inline constexpr std::string_view kProgressCaption = "Create SDF";
inline constexpr std::string_view kOkLabel = "OK";
inline constexpr std::string_view kCancelLabel = "Cancel";
// How often the progress window reads DialogModel::Progress() again.
inline constexpr std::chrono::milliseconds kProgressRefreshInterval{100};

}  // namespace sdf
