// The window shown while a build runs: which archive and file are being packed, a bar that
// moves with the bytes taken in, and Cancel. Escape and the close box ask for the cancel too;
// the window stays until the build has stopped, and its owner closes it then.
#pragma once

#include <QDialog>
#include <QTimer>

#include "builder/dialog_model.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace sdf::gui {

class BuildProgressDialog : public QDialog {
  Q_OBJECT

 public:
  BuildProgressDialog(DialogModel& model, QWidget* parent);

  // Reads the model's progress into the window; a timer calls it every kProgressRefreshInterval.
  void Update();

 public slots:
  void reject() override;  // Escape: cancel, do not hide

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  DialogModel& model_;
  QLabel* label_;
  QLabel* amounts_;  // bytes done of the total, and the time left
  QLabel* file_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QTimer timer_;
};

}  // namespace sdf::gui
