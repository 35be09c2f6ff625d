// The window shown while a build runs: which archive and file are being packed, a bar that
// moves with the bytes taken in, and Cancel. Escape and the close box ask for the cancel too;
// the window stays until the build has stopped, and its owner closes it then.
#pragma once

#include <QDialog>
#include <QTimer>

#include "builder/gui/build_job.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace sdf::gui {

class BuildProgressDialog : public QDialog {
  Q_OBJECT

 public:
  // `labels` are the names of the two archives, shown with the file being packed.
  BuildProgressDialog(const BuildJob& job, const QString (&labels)[2], QWidget* parent);

  // Reads the job's progress into the window; a timer calls it every 100 ms.
  void Update();

 signals:
  void CancelRequested();

 public slots:
  void reject() override;  // Escape: cancel, do not hide

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  const BuildJob& job_;
  QString labels_[2];
  QLabel* label_;
  QLabel* file_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QTimer timer_;
};

}  // namespace sdf::gui
