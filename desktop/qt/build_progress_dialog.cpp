/*
 * Shows a build's progress by polling the model: a timer regularly takes a fresh snapshot and
 * copies it into the widgets. The Cancel button, Escape and the window's close button all lead to
 * the same cancel request. None of them closes the dialog, so it goes on showing what the model
 * reports.
 */
#include "desktop/qt/build_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/qt/dialog_units.h"

namespace sdf::gui {

BuildProgressDialog::BuildProgressDialog(DialogModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("buildProgress"));
  setWindowTitle(Text(kProgressCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  label_ = new QLabel(this);
  file_ = new QLabel(this);
  file_->setObjectName(QStringLiteral("fileLabel"));
  // With automatic format detection, a path that looks like markup would be rendered instead of
  // shown literally.
  file_->setTextFormat(Qt::PlainText);
  file_->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, kProgressRange);
  bar_->setValue(0);
  amounts_ = new QLabel(this);
  amounts_->setObjectName(QStringLiteral("amountsLabel"));
  cancel_ = new QPushButton(Text(kCancelLabel), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  // Enter must not cancel: it is the key a user presses twice to accept the name prompt.
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(amounts_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(file_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &BuildProgressDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &BuildProgressDialog::Update);
  timer_.start(kProgressRefreshInterval);
  // The timer first fires after a full interval, so fill the widgets now.
  Update();
}

void BuildProgressDialog::Update() {
  const BuildProgress progress = model_.Progress();
  label_->setText(QString::fromStdString(progress.status));
  // Blocks repeated clicks only; Escape and the close button still reach reject().
  cancel_->setEnabled(!progress.cancelling);
  // A long path keeps its start and its file name: the middle gives way.
  const QString file = QString::fromStdString(progress.file);
  file_->setText(file_->fontMetrics().elidedText(file, Qt::ElideMiddle, file_->width()));
  file_->setToolTip(file);
  bar_->setValue(progress.bar);
  amounts_->setText(QString::fromStdString(progress.amounts));
}

// Leaves out QDialog::reject(), which would hide the dialog; Update() shows the model's response
// without waiting for the timer.
void BuildProgressDialog::reject() {
  model_.CancelBuild();
  Update();
}

// An accepted close event would hide the window, so it is ignored and becomes a cancel request.
void BuildProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

}  // namespace sdf::gui
