// The prompt for the archive name: one line of text, OK and Cancel. A new dialog starts empty.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace sdf::gui {

class NameDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NameDialog(QWidget* parent = nullptr);

  // The text of the field, unchanged: any length, any characters, possibly empty.
  QString name() const;

 private:
  QLineEdit* nameEdit_;
};

}  // namespace sdf::gui
