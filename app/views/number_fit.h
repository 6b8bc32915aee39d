// Numbers in labels too narrow for all their digits: fewer significant digits that fit, instead
// of a number cut off at the label's edge.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringView>
#include <array>
#include <functional>

namespace kestrine {

// The width of a text as the label that shows it would draw it, in pixels.
using TextWidth = std::function<int(const QString&)>;

// The text of value for a box width pixels wide: its general number text (15 significant digits)
// when that fits, else the value rounded to the most significant digits whose text fits, else the
// narrowest of those texts.
QString fittingNumberText(double value, int width, const TextWidth& widthOf);

// Whether a font kerns no pair of number characters (digits, signs, point, exponent): a number
// text is then as wide as the sum of its characters' advances.
bool kernsNoNumberPair(const QFontMetricsF& metrics);

// The characters number captions are made of.
inline constexpr QStringView kNumberCharacters = u"0123456789.-+e";

// How wide number texts are in one font. A text of number characters (digits, signs, point,
// exponent) is as wide as the sum of their advances when the font kerns none of their pairs, which
// spares shaping every caption at every display refresh; any other text is measured.
class NumberTextWidths {
 public:
  explicit NumberTextWidths(const QFont& font);

  const QFont& font() const { return font_; }
  int operator()(const QString& text) const;

 private:
  QFont font_;
  QFontMetricsF metrics_;
  // Advances of the number characters, 0 for any other character; all 0 when the font kerns.
  std::array<qreal, 128> advances_{};
};

// A caption for a box width pixels wide: the caption itself when it fits or is not a number, else
// fittingNumberText of the number it reads as.
QString fittingCaption(const QString& caption, int width, const TextWidth& widthOf);

}  // namespace kestrine
