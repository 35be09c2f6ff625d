/*
 * Each prompt blocks its caller in a nested event loop until the user answers, and texts cross
 * between UTF-8 strings and QString here. Backing out yields an empty list, nullopt or false.
 */
#include "desktop/qt/qt_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "desktop/qt/name_dialog.h"

namespace sdf::gui {

std::vector<std::string> QtPrompts::AskFilesToAdd() {
  std::vector<std::string> paths;
  // The archives of a build, whose entries a pick of one lists; the filters ignore case.
  const QString filters = QStringLiteral("All (*);;SDF archives (*.SDF)");
  for (const QString& path :
       QFileDialog::getOpenFileNames(window_, QString(), QString(), filters)) {
    paths.push_back(path.toStdString());
  }
  return paths;
}

std::optional<std::string> QtPrompts::AskArchiveName(const ArchiveNameRequest& request) {
  NameDialog dialog(window_, request);
  // OK on an empty field returns an empty string, which is distinct from the nullopt of a cancel.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.name().toStdString();
}

bool QtPrompts::AskYesNo(const std::string& question, const std::string& caption) {
  // Escape or the close box counts as No.
  return QMessageBox::question(window_, QString::fromStdString(caption),
                               QString::fromStdString(question)) == QMessageBox::Yes;
}

void QtPrompts::ShowMessage(const std::string& text, const std::string& caption,
                            MessageOwner owner) {
  // Without a living owner the box opens with no parent.
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok,
                  owner == MessageOwner::kFileList ? list_ : window_);
  box.exec();
}

}  // namespace sdf::gui
