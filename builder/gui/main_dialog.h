// The desktop program's window: the file list and the four buttons. Every rule it applies
// lives in builder/ (FileList, BuildArchives); the dialog gathers input, asks the user through
// UserPrompts and shows the results.
//
// Long work runs off the window's thread, one job at a time: the walk of dropped items and the
// build. Meanwhile the window paints but takes no command (a CommandBlocker), and its close box
// cancels a build and ends the program once the job has stopped and its message was seen.
#pragma once

#include <QDialog>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <thread>

#include "builder/file_list.h"
#include "builder/gui/build_job.h"

class QPushButton;

namespace sdf::gui {

class BuildProgressDialog;
class CommandBlocker;
class FileListBox;
class FileListModel;
class UserPrompts;

class MainDialog : public QDialog {
  Q_OBJECT

 public:
  // Control ids of the window, also their "id" property.
  enum ControlId {
    kFileListBoxId = 1000,
    kAddFilesId = 1001,
    kDeleteFilesId = 1002,
    kCreateSdfId = 1003,
    kAddDirectoriesId = 1004,
  };

  MainDialog(const std::filesystem::path& baseDir, UserPrompts& prompts, QWidget* parent = nullptr);
  ~MainDialog() override;

  const FileList& fileList() const { return list_; }
  // Dropped items wait for their walk, a walk or a build is running, or its closing message
  // is shown.
  bool busy() const { return busy_ != Busy::kIdle || !pendingDrops_.isEmpty(); }
  // Test seam: handed to every build, see BuildJob::InputHook.
  void SetBuildInputHook(BuildJob::InputHook hook) { buildInputHook_ = std::move(hook); }

  void AddFiles();
  void DeleteFiles();
  void CreateSdf();
  // Records dropped paths and returns at once; they are added from the event loop.
  void AddDroppedPaths(const QStringList& paths);

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class Busy { kIdle, kWalking, kBuilding };
  struct WalkResult;

  QPushButton* AddButton(const QString& text, ControlId id, const char* name, QRect geometry);
  // Refreshes the view and shows each message of the change, owned by `messageOwner`.
  void Apply(const ListChange& change, QWidget* messageOwner);
  void StartWalk();
  void FinishWalk(WalkResult& result);
  void FinishBuild(const BuildReport& report);
  // Back to taking commands; ends the program when its close was asked for meanwhile.
  void EndBusy();

  UserPrompts& prompts_;
  FileList list_;
  FileListModel* model_;
  FileListBox* listBox_;
  Busy busy_ = Busy::kIdle;
  bool closeRequested_ = false;
  bool walkScheduled_ = false;
  QStringList pendingDrops_;
  BuildJob::InputHook buildInputHook_;
  std::unique_ptr<CommandBlocker> blocker_;
  BuildJob* job_ = nullptr;
  BuildProgressDialog* progress_ = nullptr;
  std::jthread walker_;
};

}  // namespace sdf::gui
