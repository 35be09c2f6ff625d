/*
 * An event filter on the whole application, in place from constructor to destructor: input events
 * aimed at a widget of the guarded window stop here, and everything else goes on to its target.
 */
#include "desktop/qt/command_blocker.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace sdf::gui {
namespace {

bool IsCommand(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

CommandBlocker::CommandBlocker(QWidget* guarded, QWidget* front)
    : guarded_(guarded), front_(front) {
  qApp->installEventFilter(this);
}

CommandBlocker::~CommandBlocker() {
  qApp->removeEventFilter(this);
}

bool CommandBlocker::eventFilter(QObject* watched, QEvent* event) {
  // A destroyed guarded window reads as null, and then nothing is blocked.
  if (!guarded_ || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // A dialog parented to the guarded window is a window of its own, so its events pass.
  if (widget->window() != guarded_) return false;
  if (event->type() == QEvent::WindowActivate && front_ && front_->isVisible()) {
    QPointer<QWidget> front = front_;
    // Put off until control returns to the event loop, so the activation under way finishes first.
    QTimer::singleShot(0, front, [front] {
      if (front) {
        front->raise();
        front->activateWindow();
      }
    });
    return false;
  }
  if (!IsCommand(event->type())) return false;
  event->ignore();  // a drag told "ignored" shows the user it will not be taken
  return true;
}

}  // namespace sdf::gui
