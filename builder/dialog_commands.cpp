/*
 * Looks commands up in the kDialogCommands table and carries them out for DialogModel. A shell
 * turns a control or menu id into a command with CommandOfId and passes it to Command, which drops
 * it while the model is busy.
 */
#include "builder/dialog_commands.h"

#include <algorithm>

#include "builder/dialog_model.h"
#include "platform/path_text.h"

namespace sdf {

const DialogCommandInfo& InfoOf(DialogCommand command) {
  // The result is dereferenced without a check for the end, so every DialogCommand value must have
  // a row in the table.
  return *std::find_if(
      kDialogCommands.begin(), kDialogCommands.end(),
      [command](const DialogCommandInfo& info) { return info.command == command; });
}

std::optional<DialogCommand> CommandOfId(int id) {
  const auto found = std::find_if(kDialogCommands.begin(), kDialogCommands.end(),
                                  [id](const DialogCommandInfo& info) { return info.id == id; });
  if (found == kDialogCommands.end()) return std::nullopt;
  return found->command;
}

void DialogModel::Command(DialogCommand command, const std::vector<std::size_t>& selected,
                          std::optional<std::size_t> current) {
  if (!Enabled(command)) return;
  switch (command) {
    case DialogCommand::kAddFiles:
      return AddFiles();
    case DialogCommand::kDeleteFiles:
      return DeleteEntries(selected);
    case DialogCommand::kCreateSdf:
      return CreateSdf();
    case DialogCommand::kSelectAll:
      return view_.SelectAll();
    case DialogCommand::kRemoveMissing:
      return RemoveMissingEntries();
    case DialogCommand::kShowInFolder:
      // `current` may be empty or point past the end of the list; then nothing is shown.
      if (current && *current < list_.size()) {
        view_.ShowInFolder(list_.baseDir() / PathFromUtf8(list_.entries()[*current]));
      }
      return;
  }
}

bool DialogModel::Enabled(DialogCommand) const {
  return !busy();
}

std::string DialogModel::EntryText(std::size_t index) const {
  if (index >= list_.size()) return {};
  // The mark is added to the returned text only; the entry in the list stays a plain path.
  return list_.entries()[index] + (IsMissing(index) ? std::string(kGoneMark) : std::string());
}

}  // namespace sdf
