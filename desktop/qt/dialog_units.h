// Dialog units: the controls' positions and sizes are given in units of the dialog font, so the
// window keeps its proportions at any font size. 4 horizontal units are the font's average
// character width, 8 vertical units its character height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <string_view>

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

// The model's UTF-8 texts for Qt.
inline QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A push button of a template: its text, its control id (also its "id" property) and its place.
// Alt and the letter after '&' press it, also where the platform's theme turns automatic
// mnemonics off.
inline QPushButton* TemplateButton(QWidget* dialog, std::string_view text, int id, QRect place) {
  auto* button = new QPushButton(Text(text), dialog);
  button->setProperty("id", id);
  button->setGeometry(place);
  const qsizetype amp = button->text().indexOf('&');
  if (amp >= 0) {
    button->setShortcut(QKeySequence(Qt::ALT | QKeySequence(button->text().at(amp + 1))[0].key()));
  }
  return button;
}

}  // namespace sdf::gui
