/*
 * Shows a running build by polling it: a timer calls Update, which takes one snapshot of the job
 * and paints the labels and the bar from it. The ways to cancel meet in reject, which emits a
 * signal and leaves the window open. The job is held by reference and has to outlive the timer's
 * ticks.
 */
#include "builder/gui/build_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace sdf::gui {

BuildProgressDialog::BuildProgressDialog(const BuildJob& job, const QString (&labels)[2],
                                         QWidget* parent)
    : QDialog(parent), job_(job), labels_{labels[0], labels[1]} {
  setObjectName(QStringLiteral("buildProgress"));
  setWindowTitle(QStringLiteral("Create SDF"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  label_ = new QLabel(this);
  file_ = new QLabel(this);
  file_->setObjectName(QStringLiteral("fileLabel"));
  // A file name that looks like markup must appear as it is spelled.
  file_->setTextFormat(Qt::PlainText);
  file_->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  // Enter must not cancel: it is the key a user presses twice to accept the name prompt.
  cancel_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(file_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &BuildProgressDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &BuildProgressDialog::Update);
  timer_.start(100);
  Update();
}

void BuildProgressDialog::Update() {
  const BuildSnapshot snapshot = job_.Snapshot();
  if (snapshot.cancelling) {
    label_->setText(QStringLiteral("Cancelling..."));
    cancel_->setEnabled(false);
  } else {
    label_->setText(QStringLiteral("Packing %1").arg(labels_[snapshot.archive ? 1 : 0]));
  }
  file_->setText(snapshot.file);
  if (snapshot.bytesTotal > 0) {
    // Input can exceed the measured total, as a file that could not be measured counted 0, so it
    // is capped. With 1500 of 6000 bytes done the bar stands at 250 of 1000.
    const std::uint64_t done = std::min(snapshot.bytesDone, snapshot.bytesTotal);
    bar_->setValue(static_cast<int>(done * 1000 / snapshot.bytesTotal));
  }
}

void BuildProgressDialog::reject() {
  // Emitted before Update: a directly connected owner has set the cancel flag by then, so the
  // snapshot already shows it.
  emit CancelRequested();
  Update();
}

void BuildProgressDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

}  // namespace sdf::gui
