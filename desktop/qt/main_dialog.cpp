#include "desktop/qt/main_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QPushButton>

#include "desktop/qt/build_progress_dialog.h"
#include "desktop/qt/command_blocker.h"
#include "desktop/qt/dialog_units.h"
#include "desktop/qt/file_list_box.h"
#include "platform/path_text.h"

namespace sdf::gui {

MainDialog::MainDialog(const std::filesystem::path& baseDir, UserPrompts* prompts,
                       QWidget* parent)
    : QDialog(parent), model_(baseDir, prompts ? *prompts : qtPrompts_, *this) {
  setObjectName(QStringLiteral("mainDialog"));
  setProperty("id", 102);
  setWindowTitle(QStringLiteral("Bundlesmith"));
  QIcon icon(QStringLiteral(":/bundlesmith/bundlesmith-32.png"));
  icon.addFile(QStringLiteral(":/bundlesmith/bundlesmith-16.png"));
  setWindowIcon(icon);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());

  QPushButton* addFiles = AddButton(QStringLiteral("&Add files"), kAddFilesId, "addFilesButton",
                                    units.Rect(319, 7, 88, 14));
  QPushButton* deleteFiles = AddButton(QStringLiteral("&Delete files"), kDeleteFilesId,
                                       "deleteFilesButton", units.Rect(319, 28, 88, 14));
  listBox_ = new FileListBox(this);
  listBox_->setObjectName(QStringLiteral("fileListBox"));
  listBox_->setProperty("id", kFileListBoxId);
  listBox_->setGeometry(units.Rect(7, 7, 309, 349));
  listModel_ = new FileListModel(model_, listBox_);
  listBox_->setModel(listModel_);
  QPushButton* createSdf = AddButton(QStringLiteral("&Create SDF"), kCreateSdfId, "createSdfButton",
                                     units.Rect(319, 49, 88, 14));
  QPushButton* addDirectories = AddButton(QStringLiteral("Add directories"), kAddDirectoriesId,
                                          "addDirectoriesButton", units.Rect(319, 70, 88, 14));
  addDirectories->setVisible(false);
  addDirectories->setEnabled(false);
  qtPrompts_.SetOwners(this, listBox_);

  setTabOrder(addFiles, deleteFiles);
  setTabOrder(deleteFiles, listBox_);
  setTabOrder(listBox_, createSdf);
  setTabOrder(createSdf, addDirectories);
  addFiles->setDefault(true);
  addFiles->setFocus();

  connect(addFiles, &QPushButton::clicked, this, [this] { model_.AddFiles(); });
  connect(deleteFiles, &QPushButton::clicked, this,
          [this] { model_.DeleteEntries(listBox_->SelectedRows()); });
  connect(createSdf, &QPushButton::clicked, this, [this] { model_.CreateSdf(); });
  connect(listBox_, &FileListBox::PathsDropped, this, [this](const QStringList& paths) {
    std::vector<std::filesystem::path> items;
    for (const QString& path : paths) items.push_back(PathFromUtf8(path.toStdString()));
    model_.Drop(std::move(items));
  });
  AddListActions();
  // The template's size is the least; a larger window gives the room to the list, and the
  // buttons keep their place at the top right.
  setMinimumSize(units.Size(414, 370));
  resize(minimumSize());
  buttonsFromRight_ = width() - addFiles->x();
  listMargins_ = QSize(width() - listBox_->geometry().right(),
                       height() - listBox_->geometry().bottom());
}

void MainDialog::AddListActions() {
  const auto add = [this](const QString& text, QKeySequence key, auto slot) {
    auto* action = new QAction(text, listBox_);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    listBox_->addAction(action);
  };
  add(QStringLiteral("&Delete files"), QKeySequence::Delete,
      [this] { model_.DeleteEntries(listBox_->SelectedRows()); });
  add(QStringLiteral("Select &all"), QKeySequence::SelectAll, [this] { listBox_->selectAll(); });
  add(QStringLiteral("&Remove missing files"), QKeySequence(Qt::CTRL | Qt::Key_R),
      [this] { model_.RemoveMissingEntries(); });
  add(QStringLiteral("&Show in folder"), QKeySequence(), [this] {
    const QModelIndex current = listBox_->currentIndex();
    if (!current.isValid()) return;
    const std::filesystem::path file =
        model_.list().baseDir() / PathFromUtf8(current.data().toString().toStdString());
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(Utf8FromPath(file.parent_path()))));
  });
  listBox_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (buttonsFromRight_ == 0) return;  // still being made
  for (auto* button : findChildren<QPushButton*>()) button->move(width() - buttonsFromRight_, button->y());
  const QRect list = listBox_->geometry();
  listBox_->resize(width() - listMargins_.width() - list.x() + 1,
                   height() - listMargins_.height() - list.y() + 1);
}

MainDialog::~MainDialog() = default;

QPushButton* MainDialog::AddButton(const QString& text, ControlId id, const char* name,
                                   QRect geometry) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("id", static_cast<int>(id));
  button->setGeometry(geometry);
  // Alt and the underlined letter press it, also where the platform's theme turns automatic
  // mnemonics off.
  const qsizetype amp = text.indexOf('&');
  if (amp >= 0) button->setShortcut(QKeySequence(Qt::ALT | QKeySequence(text.at(amp + 1))[0].key()));
  return button;
}

void MainDialog::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainDialog::ListChanged() {
  listModel_->Refresh();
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

void MainDialog::reject() {
  model_.Escape();
}

void MainDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  model_.RequestClose();
}

}  // namespace sdf::gui
