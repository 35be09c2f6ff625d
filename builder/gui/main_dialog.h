// The desktop program's window: the file list and the four buttons. Every rule it applies
// lives in builder/ (FileList, BuildArchives); the dialog gathers input, asks the user through
// UserPrompts and shows the results.
#pragma once

#include <QDialog>
#include <filesystem>

#include "builder/file_list.h"

class QPushButton;

namespace sdf::gui {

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

  void AddFiles();
  void DeleteFiles();
  void CreateSdf();
  void AddDroppedPaths(const QStringList& paths);

 private:
  QPushButton* AddButton(const QString& text, ControlId id, const char* name, QRect geometry);
  // Refreshes the view and shows each message of the change, owned by `messageOwner`.
  void Apply(const ListChange& change, QWidget* messageOwner);

  UserPrompts& prompts_;
  FileList list_;
  FileListModel* model_;
  FileListBox* listBox_;
};

}  // namespace sdf::gui
