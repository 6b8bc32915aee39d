// Number captions drawn from glyphs looked up once per character and font, without Qt's text
// layout, which took half of a value panel's paint. The drawing is painter.drawText(rect, flags,
// text) to the pixel, for one-line captions of number characters in a font that draws all of them
// from its first font file and kerns no pair of them.
#pragma once

#include <QRawFont>
#include <array>

class QFont;
class QPainter;
class QPaintDevice;
class QRectF;
class QString;

namespace kestrine {

class NumberGlyphs {
 public:
  // The glyphs of font as a painter on device draws it.
  NumberGlyphs(const QFont& font, const QPaintDevice* device);

  // Draws text as painter.drawText(rect, flags, text) would and returns true; returns false and
  // draws nothing when the text or the flags ask for what only Qt's layout does.
  bool draw(QPainter& painter, const QRectF& rect, int flags, const QString& text) const;

 private:
  QRawFont raw_;
  std::array<quint32, 128> glyphs_{};
  // 0 for a character drawn by Qt's layout: all of them when the font does not qualify.
  std::array<qreal, 128> advances_{};
  qreal ascent_ = 0;
  qreal descent_ = 0;
};

}  // namespace kestrine
