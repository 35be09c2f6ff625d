#include "desktop/qt/main_dialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include "desktop/qt/build_progress_dialog.h"
#include "desktop/qt/command_blocker.h"
#include "desktop/qt/dialog_units.h"
#include "desktop/qt/file_list_box.h"
#include "platform/path_text.h"

namespace sdf::gui {

MainDialog::MainDialog(const std::filesystem::path& baseDir, UserPrompts* prompts, QWidget* parent)
    : QDialog(parent), model_(baseDir, prompts ? *prompts : qtPrompts_, *this) {
  setObjectName(QStringLiteral("mainDialog"));
  setProperty("id", 102);
  setWindowTitle(Text(kWindowCaption));
  QIcon icon(QStringLiteral(":/bundlesmith/bundlesmith-32.png"));
  icon.addFile(QStringLiteral(":/bundlesmith/bundlesmith-16.png"));
  setWindowIcon(icon);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());

  listBox_ = new FileListBox(model_, this);
  listBox_->setObjectName(QStringLiteral("fileListBox"));
  listBox_->setProperty("id", kFileListId);
  listBox_->setGeometry(units.Rect(7, 7, 309, 349));
  qtPrompts_.SetOwners(this, listBox_);
  // The template's buttons, one below the other at the top right.
  std::vector<QPushButton*> buttons;
  for (const DialogCommand command : kButtonCommands) {
    const DialogCommandInfo& info = InfoOf(command);
    const int top = 7 + 21 * static_cast<int>(buttons.size());
    buttons.push_back(TemplateButton(this, info.label, info.id, units.Rect(319, top, 88, 14)));
    connect(buttons.back(), &QPushButton::clicked, listBox_,
            [this, command] { listBox_->Give(command); });
  }
  QPushButton* addDirectories =
      TemplateButton(this, kAddDirectoriesLabel, kAddDirectoriesId, units.Rect(319, 70, 88, 14));
  addDirectories->setVisible(false);
  addDirectories->setEnabled(false);
  // In the tab order the list comes between Delete files and Create SDF.
  setTabOrder(buttons[1], listBox_);
  buttons[0]->setDefault(true);
  buttons[0]->setFocus();

  // The template's size is the least; a larger window gives the room to the list, and the
  // buttons keep their place at the top right.
  setMinimumSize(units.Size(414, 370));
  resize(minimumSize());
  buttonsFromRight_ = width() - buttons[0]->x();
  listMargins_ =
      QSize(width() - listBox_->geometry().right(), height() - listBox_->geometry().bottom());
}

MainDialog::~MainDialog() = default;

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (buttonsFromRight_ == 0) return;  // still being made
  for (auto* button : findChildren<QPushButton*>())
    button->move(width() - buttonsFromRight_, button->y());
  const QRect list = listBox_->geometry();
  listBox_->resize(width() - listMargins_.width() - list.x() + 1,
                   height() - listMargins_.height() - list.y() + 1);
}

void MainDialog::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainDialog::ListChanged() {
  listBox_->Refresh();
  setWindowTitle(QString::fromStdString(model_.Title()));
}

void MainDialog::BusyChanged(bool busy) {
  if (busy) {
    // In place before the event loop runs again.
    blocker_ = std::make_unique<CommandBlocker>(this);
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
    blocker_.reset();
  }
}

void MainDialog::ShowProgress(bool shown) {
  if (shown) {
    progress_ = new BuildProgressDialog(model_, this);
    blocker_ = std::make_unique<CommandBlocker>(this, progress_);
    progress_->show();
  } else if (progress_) {
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
  }
}

void MainDialog::CloseWindow() {
  QDialog::reject();
}

void MainDialog::SelectAll() {
  listBox_->selectAll();
}

// The file's folder: a file manager cannot be told portably which file to select.
void MainDialog::ShowInFolder(const std::filesystem::path& file) {
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(Utf8FromPath(file.parent_path()))));
}

void MainDialog::reject() {
  model_.Escape();
}

void MainDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  model_.RequestClose();
}

}  // namespace sdf::gui
