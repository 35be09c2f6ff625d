// The desktop program's window: the file list and the four buttons, a view over DialogModel.
// It forwards clicks, drops and the close box to the model and draws what the model says;
// while the model is busy a CommandBlocker keeps every command out and the window paints on.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "builder/dialog_model.h"
#include "desktop/qt/qt_prompts.h"

namespace sdf::gui {

class BuildProgressDialog;
class CommandBlocker;
class FileListBox;

class MainDialog : public QDialog, private DialogView {
  Q_OBJECT

 public:
  // Asks the user through `prompts`, or through the Qt dialogs when none is given.
  explicit MainDialog(const std::filesystem::path& baseDir, UserPrompts* prompts = nullptr,
                      QWidget* parent = nullptr);
  ~MainDialog() override;

  DialogModel& model() { return model_; }

 public slots:
  void reject() override;  // Escape

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // DialogView
  void Post(std::function<void()> task) override;
  void ListChanged() override;
  void BusyChanged(bool busy) override;
  void ShowProgress(bool shown) override;
  void CloseWindow() override;
  void SelectAll() override;
  void ShowInFolder(const std::filesystem::path& file) override;

  QtPrompts qtPrompts_;
  DialogModel model_;
  FileListBox* listBox_;
  std::unique_ptr<CommandBlocker> blocker_;
  BuildProgressDialog* progress_ = nullptr;
  int buttonsFromRight_ = 0;
  QSize listMargins_;
};

}  // namespace sdf::gui
