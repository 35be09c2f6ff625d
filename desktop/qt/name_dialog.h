// The prompt for the archive name: one line of text, OK and Cancel, and below them a help line
// that says, as the name is typed, which archives it writes where.
#pragma once

#include <QDialog>
#include <QString>

#include "builder/user_prompts.h"

class QLabel;
class QLineEdit;

namespace sdf::gui {

class NameDialog : public QDialog {
  Q_OBJECT

 public:
  // The field starts with the request's name, selected; without a request it starts empty.
  explicit NameDialog(QWidget* parent = nullptr, ArchiveNameRequest request = {});

  // The text of the field, unchanged: any length, any characters, possibly empty.
  QString name() const;

 private:
  void ShowHelp();

  ArchiveNameRequest request_;
  QLineEdit* nameEdit_;
  QLabel* help_;
};

}  // namespace sdf::gui
