/*
 * Shortens a number's text by dropping significant digits until its measured width fits.
 * fittingCaption lets through captions that fit or don't parse as numbers and hands the rest to
 * fittingNumberText, which measures its attempts with the caller's width function.
 * NumberTextWidths can serve as that function: it sums advances stored at construction, or
 * measures the whole text when the font kerns.
 */
#include "views/number_fit.h"

#include <charconv>
#include <cmath>

namespace kestrine {

namespace {

constexpr int kMostDigits = 15;

QString numberText(double value, int significantDigits) {
  // Both zeros compare equal; only the positive one is written, as in the general number text.
  if (value == 0.0) return QStringLiteral("0");
  // With up to 15 digits the longest text has 22 characters, such as -1.23456789012345e-100, so
  // to_chars has room for every digit count tried here.
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, significantDigits);
  return QString::fromLatin1(text, result.ptr - text);
}

}  // namespace

QString fittingNumberText(double value, int width, const TextWidth& widthOf) {
  QString narrowest;
  int narrowestWidth = 0;
  for (int digits = kMostDigits; digits >= 1; --digits) {
    const QString text = numberText(value, digits);
    const int textWidth = widthOf(text);
    if (textWidth <= width) return text;
    // Fewer digits can give a wider text: 109 becomes 1.1e+02.
    if (narrowest.isEmpty() || textWidth < narrowestWidth) {
      narrowest = text;
      narrowestWidth = textWidth;
    }
  }
  return narrowest;
}

bool kernsNoNumberPair(const QFontMetricsF& metrics) {
  for (const QChar first : kNumberCharacters) {
    for (const QChar second : kNumberCharacters) {
      const QString pair = QString(first) + second;
      if (metrics.horizontalAdvance(pair) !=
          metrics.horizontalAdvance(first) + metrics.horizontalAdvance(second))
        return false;
    }
  }
  return true;
}

NumberTextWidths::NumberTextWidths(const QFont& font) : font_(font), metrics_(font) {
  // Leaving here keeps all advances 0, which sends operator() to whole-text measuring.
  if (!kernsNoNumberPair(metrics_)) return;
  for (const QChar c : kNumberCharacters) advances_[c.unicode()] = metrics_.horizontalAdvance(c);
}

int NumberTextWidths::operator()(const QString& text) const {
  qreal width = 0;
  for (const QChar c : text) {
    const qreal advance = c.unicode() < advances_.size() ? advances_[c.unicode()] : 0;
    // One character without a stored advance discards the partial sum, since its kerning with its
    // neighbours is unknown.
    if (advance <= 0) return qRound(metrics_.horizontalAdvance(text));
    width += advance;
  }
  // Rounded as QFontMetrics rounds the width of a whole text.
  return qRound(width);
}

QString fittingCaption(const QString& caption, int width, const TextWidth& widthOf) {
  if (widthOf(caption) <= width) return caption;
  bool isNumber = false;
  const double value = caption.toDouble(&isNumber);
  return isNumber ? fittingNumberText(value, width, widthOf) : caption;
}

}  // namespace kestrine
