#include "views/number_glyphs.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QVarLengthArray>

#include "views/number_fit.h"

namespace kestrine {

namespace {

// What this class lays out: one line placed in its rectangle, left to right.
constexpr int kPlacementFlags = Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask |
                                Qt::TextForceLeftToRight | Qt::TextSingleLine;

// Qt places a text line at a position of whole 64ths of a pixel, dropping the rest.
qreal wholeSixtyFourths(qreal value) {
  return static_cast<int>(value * 64) / 64.0;
}

}  // namespace

NumberGlyphs::NumberGlyphs(const QFont& font, const QPaintDevice* device) {
  const QFont painted(font, device);
  const QFontMetricsF metrics(painted);
  if (!kernsNoNumberPair(metrics)) return;
  raw_ = QRawFont::fromFont(painted);
  if (!raw_.isValid()) return;
  for (const QChar c : kNumberCharacters) {
    const QList<quint32> glyphs = raw_.glyphIndexesForString(QString(c));
    // A character missing from the first font file comes from a fallback font in Qt's layout.
    if (glyphs.size() != 1 || glyphs.front() == 0) {
      advances_.fill(0);
      return;
    }
    glyphs_[c.unicode()] = glyphs.front();
    advances_[c.unicode()] = metrics.horizontalAdvance(c);
  }
  ascent_ = metrics.ascent();
  descent_ = metrics.descent();
}

bool NumberGlyphs::draw(QPainter& painter, const QRectF& rect, int flags,
                        const QString& text) const {
  if ((flags & ~kPlacementFlags) != 0 || text.isEmpty()) return false;
  QVarLengthArray<quint32, 32> glyphs;
  QVarLengthArray<QPointF, 32> positions;
  qreal width = 0;
  for (const QChar c : text) {
    const qreal advance = c.unicode() < advances_.size() ? advances_[c.unicode()] : 0;
    if (advance <= 0) return false;
    glyphs.append(glyphs_[c.unicode()]);
    positions.append(QPointF(width, 0));
    width += advance;
  }
  // The line's place in its rectangle, as drawText computes it for one line.
  const qreal height = ascent_ + descent_;
  qreal x = 0;
  if (flags & Qt::AlignRight)
    x = rect.width() - width;
  else if (flags & Qt::AlignHCenter)
    x = (rect.width() - width) / 2;
  qreal y = 0;
  if (flags & Qt::AlignBottom)
    y = rect.height() - height;
  else if (flags & Qt::AlignVCenter)
    y = (rect.height() - height) / 2;
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setRawData(glyphs.constData(), positions.constData(), static_cast<int>(glyphs.size()));
  painter.drawGlyphRun(
      QPointF(wholeSixtyFourths(rect.x() + x), wholeSixtyFourths(rect.y() + y) + ascent_), run);
  return true;
}

}  // namespace kestrine
