/*
 * Lays out the window and runs its commands under one busy state. A drop is queued, walked by a
 * thread on a copy of the list, and brought back to the window's thread by FinishWalk. A build
 * goes from CreateSdf through the job's Finished signal to FinishBuild. Both hold busy_ and the
 * blocker until their messages are closed, then release them in EndBusy, which also carries out a
 * close that was held back.
 */
#include "builder/gui/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "builder/build_messages.h"
#include "builder/gui/build_progress_dialog.h"
#include "builder/gui/command_blocker.h"
#include "builder/gui/dialog_units.h"
#include "builder/gui/file_list_box.h"
#include "builder/gui/user_prompts.h"
#include "platform/path_text.h"

namespace sdf::gui {

// What the walk of one drop made, handed from the walking thread to the window's.
struct MainDialog::WalkResult {
  FileList list;
  ListChange change;
};

MainDialog::MainDialog(const std::filesystem::path& baseDir, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), list_(baseDir) {
  setObjectName(QStringLiteral("mainDialog"));
  setProperty("id", 102);
  setWindowTitle(QStringLiteral("Bundlesmith"));
  QIcon icon(QStringLiteral(":/bundlesmith/bundlesmith-32.png"));
  icon.addFile(QStringLiteral(":/bundlesmith/bundlesmith-16.png"));
  setWindowIcon(icon);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());

  QPushButton* addFiles = AddButton(QStringLiteral("Add files"), kAddFilesId, "addFilesButton",
                                    units.Rect(319, 7, 88, 14));
  QPushButton* deleteFiles = AddButton(QStringLiteral("Delete files"), kDeleteFilesId,
                                       "deleteFilesButton", units.Rect(319, 28, 88, 14));
  listBox_ = new FileListBox(this);
  listBox_->setObjectName(QStringLiteral("fileListBox"));
  listBox_->setProperty("id", kFileListBoxId);
  listBox_->setGeometry(units.Rect(7, 7, 309, 349));
  model_ = new FileListModel(list_, listBox_);
  listBox_->setModel(model_);
  QPushButton* createSdf = AddButton(QStringLiteral("Create SDF"), kCreateSdfId, "createSdfButton",
                                     units.Rect(319, 49, 88, 14));
  QPushButton* addDirectories = AddButton(QStringLiteral("Add directories"), kAddDirectoriesId,
                                          "addDirectoriesButton", units.Rect(319, 70, 88, 14));
  addDirectories->setVisible(false);
  addDirectories->setEnabled(false);

  setTabOrder(addFiles, deleteFiles);
  setTabOrder(deleteFiles, listBox_);
  setTabOrder(listBox_, createSdf);
  setTabOrder(createSdf, addDirectories);
  addFiles->setDefault(true);
  addFiles->setFocus();

  connect(addFiles, &QPushButton::clicked, this, &MainDialog::AddFiles);
  connect(deleteFiles, &QPushButton::clicked, this, &MainDialog::DeleteFiles);
  connect(createSdf, &QPushButton::clicked, this, &MainDialog::CreateSdf);
  connect(listBox_, &FileListBox::PathsDropped, this, &MainDialog::AddDroppedPaths);
  setFixedSize(units.Size(414, 370));
}

MainDialog::~MainDialog() {
  // The job is only flagged here; it is a child object, and its own destructor waits for its
  // worker. The walking thread uses this window, so it is joined while the window is still whole.
  // A FinishWalk call still in the queue is dropped with the window.
  if (job_) job_->Cancel();
  if (walker_.joinable()) walker_.join();
}

QPushButton* MainDialog::AddButton(const QString& text, ControlId id, const char* name,
                                   QRect geometry) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("id", static_cast<int>(id));
  button->setGeometry(geometry);
  return button;
}

void MainDialog::Apply(const ListChange& change, QWidget* messageOwner) {
  // Refreshed first, so that the view already shows the new list while a message is open.
  model_->Refresh();
  for (const std::string& message : ListChangeMessages(change)) {
    prompts_.ShowMessage(messageOwner, QString::fromStdString(message), QStringLiteral("Error"));
  }
}

void MainDialog::AddFiles() {
  if (busy()) return;
  const QStringList picked = prompts_.AskFilesToAdd(this);
  if (picked.isEmpty()) return;
  // Each file by its own full path: a file dialog's recent or search views return files of
  // several directories in one selection.
  ListChange change;
  for (const QString& path : picked) {
    // Merged over all picks, so that the messages come once, after the last file.
    MergeChange(change, list_.AddSelection(PathFromUtf8(path.toStdString())));
  }
  Apply(change, this);
}

void MainDialog::AddDroppedPaths(const QStringList& paths) {
  // Only recorded here: the drag ends as soon as the drop returns, and the walk and any
  // message follow from the event loop.
  pendingDrops_ << paths;
  // One scheduled StartWalk takes all the drops recorded before it runs.
  if (walkScheduled_) return;
  walkScheduled_ = true;
  QTimer::singleShot(0, this, &MainDialog::StartWalk);
}

void MainDialog::StartWalk() {
  walkScheduled_ = false;
  // Drops that arrive while a walk's messages are open stay queued here; FinishWalk schedules
  // another walk for them.
  if (busy_ != Busy::kIdle || pendingDrops_.isEmpty()) return;
  busy_ = Busy::kWalking;
  blocker_ = std::make_unique<CommandBlocker>(this);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<std::filesystem::path> items;
  for (const QString& path : std::as_const(pendingDrops_)) {
    items.push_back(PathFromUtf8(path.toStdString()));
  }
  pendingDrops_.clear();
  // The walk works on a copy, so the window keeps painting the list it has.
  auto result = std::make_shared<WalkResult>(WalkResult{list_, {}});
  // The window was idle, so the previous thread has already posted its result and this wait is
  // short.
  if (walker_.joinable()) walker_.join();
  walker_ = std::jthread([this, result, items = std::move(items)] {
    result->change = result->list.AddDroppedItems(items);
    // Queued to the window's thread, the only one that may touch list_ and the widgets.
    QMetaObject::invokeMethod(
        this, [this, result] { FinishWalk(*result); }, Qt::QueuedConnection);
  });
}

void MainDialog::FinishWalk(WalkResult& result) {
  // Replacing the whole list loses nothing: commands that change it return early while busy()
  // holds.
  list_ = std::move(result.list);
  // Undoes the override set in StartWalk, before any message is shown.
  QApplication::restoreOverrideCursor();
  Apply(result.change, listBox_);
  EndBusy();
  if (!pendingDrops_.isEmpty() && !walkScheduled_) {
    walkScheduled_ = true;
    QTimer::singleShot(0, this, &MainDialog::StartWalk);
  }
}

void MainDialog::DeleteFiles() {
  if (busy()) return;
  const std::vector<std::size_t> selected = listBox_->SelectedRows();
  if (selected.empty()) return;
  // Passed in one call, because the rows refer to the list as shown; deleting them one by one
  // would shift those that follow.
  list_.DeleteEntries(selected);
  model_->Refresh();
}

void MainDialog::CreateSdf() {
  if (busy()) return;
  if (list_.size() == 0) {
    prompts_.ShowMessage(this, QStringLiteral("No files in the list."), QStringLiteral("Error"));
    return;
  }
  const std::optional<QString> name = prompts_.AskArchiveName(this);
  // Nothing has been set up yet, so a cancelled prompt leaves nothing to undo.
  if (!name) return;
  // From here until the closing message is gone the window takes no command: the blocker is
  // in place before the event loop runs again.
  busy_ = Busy::kBuilding;
  const std::string base = ArchiveBaseName(name->toStdString());
  // For display only: a base of "maps" gives "maps0.SDF" and "maps1.SDF". The job gets the name as
  // typed.
  const QString labels[] = {QString::fromStdString(base + "0.SDF"),
                            QString::fromStdString(base + "1.SDF")};
  job_ = new BuildJob(name->toStdString(), list_.entries(), list_.baseDir(), buildInputHook_, this);
  progress_ = new BuildProgressDialog(*job_, labels, this);
  blocker_ = std::make_unique<CommandBlocker>(this, progress_);
  setCursor(Qt::WaitCursor);
  // Both connections are made before Start, so neither a cancel nor the end of the build can go
  // unheard.
  connect(progress_, &BuildProgressDialog::CancelRequested, job_, &BuildJob::Cancel);
  connect(job_, &BuildJob::Finished, this, &MainDialog::FinishBuild);
  progress_->show();
  job_->Start();
}

// `report` is a member of the job, so the job has to live until the message text is made. busy_
// stays set while the message is open, which keeps the commands refused.
void MainDialog::FinishBuild(const BuildReport& report) {
  progress_->hide();
  progress_->deleteLater();
  // Cleared before the message runs its own event loop, so that a close request arriving then does
  // not update the retired window.
  progress_ = nullptr;
  unsetCursor();
  const BuildMessage message = DescribeBuild(report);
  prompts_.ShowMessage(this, message.text, message.caption);
  // Deleted later, not at once, because this runs inside the job's own signal.
  job_->deleteLater();
  job_ = nullptr;
  EndBusy();
}

void MainDialog::EndBusy() {
  blocker_.reset();
  busy_ = Busy::kIdle;
  // busy_ has to be idle by now, or closeEvent would hold the close back again. When a walk ends
  // with more drops queued, busy() is still true: the close is refused, recorded anew and repeated
  // after the next walk.
  if (closeRequested_) close();
}

void MainDialog::reject() {
  if (!busy()) return QDialog::reject();
  // Escape is held back while busy; anything else that would close the window asks for the
  // close as the close box does.
  closeRequested_ = true;
  // Only a build is cut short; a walk runs to its end, and the close follows it.
  if (job_) job_->Cancel();
  if (progress_) progress_->Update();
}

void MainDialog::closeEvent(QCloseEvent* event) {
  if (!busy()) return QDialog::closeEvent(event);
  event->ignore();
  reject();
}

}  // namespace sdf::gui
