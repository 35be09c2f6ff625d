#include "builder/gui/dialog_units.h"

#include <QFontMetrics>

namespace sdf::gui {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average over the letters, rounded, as dialog templates have always measured it.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  charWidth_ = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
  charHeight_ = metrics.height();
}

}  // namespace sdf::gui
