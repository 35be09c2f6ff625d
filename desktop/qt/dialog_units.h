// Dialog units: the controls' positions and sizes are given in units of the dialog font, so the
// window keeps its proportions at any font size. 4 horizontal units are the font's average
// character width, 8 vertical units its character height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>

namespace sdf::gui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over the letters, rounded, as dialog templates have always measured it.
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    charWidth_ = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
    charHeight_ = metrics.height();
  }

  int X(int units) const { return (units * charWidth_ + 2) / 4; }
  int Y(int units) const { return (units * charHeight_ + 4) / 8; }
  QRect Rect(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(width), Y(height)};
  }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }

 private:
  int charWidth_;
  int charHeight_;
};

}  // namespace sdf::gui
