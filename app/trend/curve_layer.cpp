#include "curve_layer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>

namespace kestrine::trend {

namespace {

// Columns painted together: their scratch stays in the cache while every curve is written into
// it, and each image row then takes them in one short stretch.
constexpr int kBlockColumns = 16;

// A run of one colour. wmemset is the C library's fill of 32-bit units, which uses the widest
// stores the processor has; a plain loop is compiled to one 4-byte store at a time.
void fillRun(QRgb* from, std::size_t count, QRgb colour) {
  static_assert(sizeof(wchar_t) == sizeof(QRgb));
  wchar_t unit;
  std::memcpy(&unit, &colour, sizeof unit);
  std::wmemset(reinterpret_cast<wchar_t*>(from), unit, count);
}

}  // namespace

void fillPixels(QImage& image, QRect rect, QRgb colour) {
  rect &= image.rect();
  if (rect.isEmpty() || image.depth() != 32) return;
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (int row = rect.top(); row <= rect.bottom(); ++row)
    fillRun(reinterpret_cast<QRgb*>(bits + row * stride) + rect.left(),
            static_cast<std::size_t>(rect.width()), colour | 0xFF000000u);
}

CurveLayer::CurveLayer(int left, int columns, QRect clip, std::size_t expected) {
  reset(left, columns, clip, expected);
}

void CurveLayer::reset(int left, int columns, QRect clip, std::size_t expected) {
  left_ = left;
  columns_ = std::max(0, columns);
  clip_ = clip.intersected(QRect(0, 0, INT_MAX, INT_MAX));
  spans_.clear();
  colours_.clear();
  spans_.reserve(expected * static_cast<std::size_t>(columns_));
  colours_.reserve(expected);
}

void CurveLayer::add(std::span<const Envelope> columns, double top, double height, double yMin,
                     double yMax, QRgb colour) {
  const auto count = static_cast<int>(std::min<std::size_t>(columns.size(), columns_));
  const double scale = yMax > yMin ? height / (yMax - yMin) : 0.0;
  const auto y = [&](double v) { return top + height - (v - yMin) * scale; };
  const std::size_t base = spans_.size();
  spans_.resize(base + static_cast<std::size_t>(columns_), Span{1, 0});
  const int clipTop = clip_.top();
  const int clipBottom = clip_.bottom();
  // The rows of column c from y = low to y = high, as far as they lie in the clip.
  const auto store = [&](int c, double low, double high) {
    const int x = left_ + c;
    if (x < clip_.left() || x > clip_.right() || !(low <= high)) return;
    if (high < clipTop || low >= clipBottom + 1) return;
    // Both ends are clamped to rows >= 0 first, so the conversion is the floor.
    spans_[base + static_cast<std::size_t>(c)] = {
        low <= clipTop ? clipTop : static_cast<std::int32_t>(low),
        high >= clipBottom ? clipBottom : static_cast<std::int32_t>(high)};
  };

  // The column before the current one is held back until the join to the next is known.
  int held = -1;
  double heldLow = 0.0;
  double heldHigh = 0.0;
  double heldEnd = 0.0;
  double previousValue = std::numeric_limits<double>::quiet_NaN();
  bool broken = false;
  for (int c = 0; c < count; ++c) {
    const Envelope& e = columns[static_cast<std::size_t>(c)];
    broken = broken || e.breakBefore;
    if (e.empty()) {
      broken = broken || e.gap;
      continue;
    }
    // Enter each column at the end nearer to where the last one left, as a line would.
    const bool upward = std::isnan(previousValue) ||
                        std::abs(previousValue - e.min) <= std::abs(previousValue - e.max);
    const double first = y(upward ? e.min : e.max);
    const double last = y(upward ? e.max : e.min);
    double low = std::min(first, last);
    double high = std::max(first, last);
    if (held >= 0 && !broken) {
      // The join from the end of the held column to the start of this one: each column takes
      // the part of the line over its own width.
      const double slope = c - held == 1 ? first - heldEnd : (first - heldEnd) / (c - held);
      const double leaving = heldEnd + 0.5 * slope;
      const double arriving = first - 0.5 * slope;
      heldLow = std::min(heldLow, leaving);
      heldHigh = std::max(heldHigh, leaving);
      low = std::min(low, arriving);
      high = std::max(high, arriving);
      for (int between = held + 1; between < c; ++between) {
        const double a = heldEnd + (between - held - 0.5) * slope;
        const double b = a + slope;
        store(between, std::min(a, b), std::max(a, b));
      }
    }
    if (held >= 0) store(held, heldLow, heldHigh);
    held = c;
    heldLow = low;
    heldHigh = high;
    heldEnd = last;
    previousValue = upward ? e.max : e.min;
    broken = false;
  }
  if (held >= 0) store(held, heldLow, heldHigh);
  colours_.push_back(colour | 0xFF000000u);
}

std::pair<int, int> CurveLayer::rows(std::size_t curve, int column) const {
  const Span& s =
      spans_[curve * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
  return {s.first, s.last};
}

void CurveLayer::paint(QImage& image) {
  if (colours_.empty() || clip_.isEmpty()) return;
  const QRect area = clip_.intersected(image.rect());
  if (area.isEmpty() || image.depth() != 32) return;
  const int height = clip_.height();
  const auto curves = colours_.size();
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  // Column-major, so a column's run of rows is one contiguous fill; 0 is "no curve here" (every
  // colour is opaque).
  block_.resize(static_cast<std::size_t>(kBlockColumns * height));
  QRgb* scratch = block_.data();
  for (int block = 0; block < columns_; block += kBlockColumns) {
    const int end = std::min(columns_, block + kBlockColumns);
    int top = clip_.bottom() + 1;
    int bottom = clip_.top() - 1;
    for (int c = block; c < end; ++c) {
      QRgb* column = &scratch[static_cast<std::size_t>((c - block) * height)];
      std::memset(column, 0, sizeof(QRgb) * static_cast<std::size_t>(height));
      for (std::size_t i = 0; i < curves; ++i) {
        const Span& s =
            spans_[i * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)];
        if (s.first > s.last) continue;
        fillRun(column + (s.first - clip_.top()), static_cast<std::size_t>(s.last - s.first + 1),
                colours_[i]);
        top = std::min(top, s.first);
        bottom = std::max(bottom, s.last);
      }
    }
    const int x0 = std::max(left_ + block, area.left());
    const int x1 = std::min(left_ + end - 1, area.right());
    top = std::max(top, area.top());
    bottom = std::min(bottom, area.bottom());
    for (int row = top; row <= bottom; ++row) {
      auto* line = reinterpret_cast<QRgb*>(bits + static_cast<std::ptrdiff_t>(row) * stride);
      const QRgb* from = &scratch[static_cast<std::size_t>(row - clip_.top())];
      for (int x = x0; x <= x1; ++x) {
        const QRgb v = from[static_cast<std::size_t>((x - left_ - block) * height)];
        if (v) line[x] = v;
      }
    }
  }
}

}  // namespace kestrine::trend
