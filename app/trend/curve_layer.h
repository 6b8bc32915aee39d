// The curves of a frame written straight into the image's pixels. Each curve has one min/max
// envelope per pixel column; a column is painted from its minimum to its maximum and halfway
// along the joins to its neighbours, so every minimum and maximum shows (no spike is lost) and
// the curve reads as one line. QPainter's polyline did the same point by point with a blend per
// pixel, which cost most of a frame; here each column is a run of plain stores.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <span>
#include <vector>

#include "trend/trend_history.h"

namespace kestrine::trend {

// Fills a rectangle of a 32-bit image (clipped to it) with an opaque colour, a run of stores
// per row. QPainter hands large fills to a pool of threads, which would wake on every frame and
// compete with the sampling loop's threads for the processors.
void fillPixels(QImage& image, QRect rect, QRgb colour);

class CurveLayer {
 public:
  CurveLayer() = default;
  // Curves (about `expected` of them) whose column c lies at pixel x = left + c, clipped to
  // `clip` (within rows and columns >= 0).
  CurveLayer(int left, int columns, QRect clip, std::size_t expected = 0);
  // Starts again with no curves, keeping the memory.
  void reset(int left, int columns, QRect clip, std::size_t expected = 0);

  // A curve on top of those added before: value yMax maps to y = top, yMin to top + height. Two
  // non-empty columns are joined across the empty ones between them unless one of those is a
  // gap (the device was lost) or the later one opens after a hole in the rows (breakBefore).
  void add(std::span<const Envelope> columns, double top, double height, double yMin, double yMax,
           QRgb colour);
  // Paints the curves into the image (a 32-bit format), later ones over earlier ones.
  void paint(QImage& image);

  // The rows column c of curve i covers (inclusive; first > last when none), for the tests.
  std::pair<int, int> rows(std::size_t curve, int column) const;

 private:
  struct Span {
    std::int32_t first;
    std::int32_t last;
  };

  int left_ = 0;
  int columns_ = 0;
  QRect clip_;
  // Per curve, per column; rows already clipped.
  std::vector<Span> spans_;
  std::vector<QRgb> colours_;
  // A block of columns being painted, column by column.
  std::vector<QRgb> block_;
};

}  // namespace kestrine::trend
