// While it lives, the window it guards takes no command: clicks, keys, the wheel and drops
// aimed at it or its controls are swallowed, so nothing can start a second build or change
// the list underfoot. Other windows (the progress dialog, message boxes) work as usual, and
// the guarded window keeps painting. When `front` is given, activating the guarded window
// brings `front` forward again, as a modal dialog would be.
//
// It filters events instead of relying on Qt's modality because a window blocked by a modal
// one never hears its close box, and the close box must cancel a build.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace sdf::gui {

class CommandBlocker : public QObject {
  Q_OBJECT

 public:
  explicit CommandBlocker(QWidget* guarded, QWidget* front = nullptr);
  ~CommandBlocker() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> guarded_;
  QPointer<QWidget> front_;
};

}  // namespace sdf::gui
