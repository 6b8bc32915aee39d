// The curve layer: every minimum and maximum of a column is painted, neighbouring columns join
// into one line, sparse rows are joined but a lost device's stretch is not, and the painting
// keeps to its clip with later curves on top.
#include "trend/curve_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kestrine::trend {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values 0..100 over rows 0..100 (y = 100 - value) of a 40-column layer.
int rowOf(double value) {
  return static_cast<int>(std::floor(100.0 - value));
}

TEST(CurveLayer, EveryColumnCoversItsMinimumAndMaximumAndTouchesItsNeighbours) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(0.0, 100.0);
  std::vector<Envelope> columns(40);
  for (Envelope& e : columns) {
    const double a = value(random);
    const double b = random() % 3 == 0 ? a : value(random);
    e = {std::min(a, b), std::max(a, b)};
  }
  CurveLayer layer(0, 40, QRect(0, 0, 40, 101));
  layer.add(columns, 0.0, 100.0, 0.0, 100.0, qRgb(255, 0, 0));
  for (int c = 0; c < 40; ++c) {
    SCOPED_TRACE(c);
    const auto [first, last] = layer.rows(0, c);
    EXPECT_LE(first, rowOf(columns[c].max));
    EXPECT_GE(last, rowOf(columns[c].min));
    if (c > 0) {
      // One line: no row left open between neighbours.
      const auto [before, after] = layer.rows(0, c - 1);
      EXPECT_LE(std::max(first, before), std::min(last, after) + 1);
    }
  }
}

TEST(CurveLayer, SparseRowsAreJoinedButALostStretchIsNot) {
  struct Case {
    const char* name;
    bool gap;
    bool joined;
  } cases[] = {{"no rows between", false, true}, {"device lost between", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Envelope> columns(40);
    columns[5] = {20.0, 20.0};
    columns[30] = {80.0, 80.0};
    if (k.gap) columns[17].gap = true;
    CurveLayer layer(0, 40, QRect(0, 0, 40, 101));
    layer.add(columns, 0.0, 100.0, 0.0, 100.0, qRgb(0, 255, 0));
    // Halfway, the line from 20 to 80 passes 50.
    const auto [first, last] = layer.rows(0, 17);
    if (k.joined) {
      EXPECT_LE(first, rowOf(50.0) + 2);
      EXPECT_GE(last, rowOf(50.0) - 2);
    } else {
      EXPECT_GT(first, last);
    }
    // The lone point, with the start of its join when it has one.
    const auto [pointFirst, pointLast] = layer.rows(0, 5);
    EXPECT_EQ(pointLast, rowOf(20.0));
    EXPECT_EQ(pointFirst, k.joined ? rowOf(20.0) - 2 : rowOf(20.0));
    EXPECT_GT(layer.rows(0, 2).first, layer.rows(0, 2).second);
  }
}

TEST(CurveLayer, PaintsWithinItsClipLaterCurvesOnTop) {
  QImage image(60, 120, QImage::Format_RGB32);
  image.fill(qRgb(1, 2, 3));
  const QRect clip(10, 5, 40, 101);
  std::vector<Envelope> wide(40, Envelope{-50.0, 150.0});
  std::vector<Envelope> narrow(40, Envelope{40.0, 60.0});
  narrow[20] = {kNaN, kNaN};
  CurveLayer layer(10, 40, clip);
  layer.add(wide, 5.0, 100.0, 0.0, 100.0, qRgb(255, 0, 0));
  layer.add(narrow, 5.0, 100.0, 0.0, 100.0, qRgb(0, 0, 255));
  layer.paint(image);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (!clip.contains(x, y)) {
        ASSERT_EQ(pixel, qRgb(1, 2, 3)) << x << "," << y;
      } else if (y >= 5 + rowOf(60.0) && y <= 5 + rowOf(40.0) && x != 30) {
        ASSERT_EQ(pixel, qRgb(0, 0, 255)) << x << "," << y;
      } else if (y < 5 + rowOf(60.0) - 1 || y > 5 + rowOf(40.0) + 1) {
        ASSERT_EQ(pixel, qRgb(255, 0, 0)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kestrine::trend
