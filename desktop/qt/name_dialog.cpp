#include "desktop/qt/name_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "builder/dialog_commands.h"
#include "desktop/qt/dialog_units.h"

namespace sdf::gui {

NameDialog::NameDialog(QWidget* parent, ArchiveNameRequest request)
    : QDialog(parent), request_(std::move(request)) {
  setObjectName(QStringLiteral("nameDialog"));
  setProperty("id", 129);
  setWindowTitle(Text(kNamePromptCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());

  // Made in the template's tab order: OK, Cancel, the field.
  QPushButton* ok = TemplateButton(this, kOkLabel, 1, units.Rect(7, 26, 50, 14));
  // Enter accepts wherever the focus is but on Cancel.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  QPushButton* cancel = TemplateButton(this, kCancelLabel, 2, units.Rect(193, 26, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  nameEdit_ = new QLineEdit(this);
  nameEdit_->setObjectName(QStringLiteral("nameEdit"));
  nameEdit_->setProperty("id", 1003);
  nameEdit_->setGeometry(units.Rect(7, 9, 236, 14));
  nameEdit_->setText(QString::fromStdString(request_.initialName));
  nameEdit_->selectAll();

  // Below the template's controls, which keep their places: the dialog grows by this line.
  help_ = new QLabel(this);
  help_->setObjectName(QStringLiteral("nameHelp"));
  help_->setGeometry(units.Rect(7, 44, 236, 10));
  help_->setTextFormat(Qt::PlainText);
  connect(nameEdit_, &QLineEdit::textChanged, this, &NameDialog::ShowHelp);
  ShowHelp();

  setFixedSize(units.Size(250, 58));
  // The focus starts in the field, so that a name typed at once lands there; Enter still
  // accepts through the default button.
  nameEdit_->setFocus();
}

void NameDialog::ShowHelp() {
  const QString text = request_.help
                           ? QString::fromStdString(request_.help(nameEdit_->text().toStdString()))
                           : QString();
  // A deep base directory must not push the file names out of sight: cut its middle.
  help_->setText(help_->fontMetrics().elidedText(text, Qt::ElideMiddle, help_->width()));
  help_->setToolTip(text);
}

QString NameDialog::name() const {
  return nameEdit_->text();
}

}  // namespace sdf::gui
