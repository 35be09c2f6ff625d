/*
 * Answers the prompts with real modal dialogs. Each call returns only when the user is done, and
 * the dialog's event loop goes on delivering timers and queued calls meanwhile, so callers must
 * expect their state to change.
 */
#include "builder/gui/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "builder/gui/name_dialog.h"

namespace sdf::gui {

QStringList DialogPrompts::AskFilesToAdd(QWidget* owner) {
  return QFileDialog::getOpenFileNames(owner, QString(), QString(), QStringLiteral("All (*)"));
}

std::optional<QString> DialogPrompts::AskArchiveName(QWidget* owner) {
  NameDialog dialog(owner);  // a fresh, empty field every time
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.name();
}

void DialogPrompts::ShowMessage(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace sdf::gui
