// The trend plot without a window: value bands each with their own range, labels kept whole at
// the image's edges, and no curve drawn across a hole in the rows.
#include "trend/trend_plot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <vector>

namespace kestrine::trend {
namespace {

constexpr QRgb kPressure = 0xFFFF4040;
constexpr QRgb kRaw = 0xFF40FF40;
constexpr QRgb kBit = 0xFF4040FF;

// Rows of a pressure between -2.5 and +2.5 MPa (series 0), a raw reading ramping over
// 0..65535 (series 1) and a bit (series 2), every 10 ms for `length` ms.
TrendHistory pressureAndRaw(double length = 10000.0) {
  TrendHistory history(3);
  for (double t = 0; t < length; t += 10.0) {
    const double row[] = {2.5 * std::sin(t / 500.0), std::fmod(t * 6.5535, 65536.0),
                          std::fmod(t, 2000.0) < 1000.0 ? 1.0 : 0.0};
    history.append(t, row);
  }
  return history;
}

PlotSeries plotted(int index, bool logic, QRgb colour, const QString& label,
                   const QString& comment = QString()) {
  PlotSeries s;
  s.index = index;
  s.logic = logic;
  s.colour = QColor::fromRgb(colour);
  s.label = label;
  s.comment = comment;
  return s;
}

PlotRequest wholeRequest(QSize size, bool lanes) {
  PlotRequest request;
  request.size = size;
  request.mode = PlotRequest::Mode::WholeRun;
  request.lanes = lanes;
  request.series = {plotted(0, false, kPressure, QStringLiteral("ch0"), QStringLiteral("圧力 MPa")),
                    plotted(1, false, kRaw, QStringLiteral("ch1")),
                    plotted(2, true, kBit, QStringLiteral("ch2 b0"))};
  return request;
}

// The rows of `area` holding a pixel of `colour`, as first and last (first > last when none).
std::pair<int, int> rowsWith(const QImage& image, QRect area, QRgb colour) {
  int first = area.bottom() + 1;
  int last = area.top() - 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) == colour) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
  return {first, last};
}

TEST(TrendPlot, BandsTileTheValueAreaInOrderWithHeightsWithinAPixel) {
  for (const int count : {1, 2, 3, 7, 16, 48}) {
    SCOPED_TRACE(count);
    const QRect area(72, 10, 900, 431);
    const std::vector<QRect> bands = TrendPlot::bandsOf(area, count);
    ASSERT_EQ(bands.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(bands.front().top(), area.top());
    EXPECT_EQ(bands.back().bottom(), area.bottom());
    int lowest = area.height();
    int highest = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].left(), area.left());
      EXPECT_EQ(bands[i].width(), area.width());
      if (i > 0) {
        EXPECT_EQ(bands[i].top(), bands[i - 1].bottom() + 1) << "no overlap, no slit";
      }
      lowest = std::min(lowest, bands[i].height());
      highest = std::max(highest, bands[i].height());
    }
    EXPECT_LE(highest - lowest, 1);
  }
  EXPECT_TRUE(TrendPlot::bandsOf(QRect(0, 0, 10, 10), 0).empty());
}

// A ±2.5 MPa curve beside 0-65535 readings is a flat line on the shared axis; in bands each
// curve fills its own band, with its name, comment and scale beside it, and the bits keep their
// lanes below.
TEST(TrendPlot, InBandsEachValueSeriesHasItsOwnRange) {
  const TrendHistory history = pressureAndRaw();
  QImage image;
  const PlotResult shared = TrendPlot::render(image, history, wholeRequest({1000, 500}, false));
  EXPECT_TRUE(shared.valueLanes.empty());
  const auto [flatFirst, flatLast] = rowsWith(image, shared.valueArea, kPressure);
  ASSERT_LE(flatFirst, flatLast);
  EXPECT_LE(flatLast - flatFirst, 2) << "flat on the shared axis";

  const PlotResult banded = TrendPlot::render(image, history, wholeRequest({1000, 500}, true));
  ASSERT_EQ(banded.valueLanes.size(), 2u);
  EXPECT_EQ(banded.valueArea, shared.valueArea) << "the bit lanes keep their room";
  const ValueLane& pressure = banded.valueLanes[0];
  const ValueLane& raw = banded.valueLanes[1];
  EXPECT_EQ(pressure.series, 0);
  EXPECT_EQ(raw.series, 1);
  EXPECT_LT(pressure.area.bottom(), raw.area.top());
  EXPECT_LE(pressure.yMin, -2.5);
  EXPECT_GE(pressure.yMax, 2.5);
  EXPECT_LT(pressure.yMax - pressure.yMin, 6.0);
  EXPECT_LE(raw.yMin, 0.0);
  EXPECT_GE(raw.yMax, 65000.0);
  for (const ValueLane& lane : banded.valueLanes) {
    SCOPED_TRACE(lane.series);
    const QRgb colour = lane.series == 0 ? kPressure : kRaw;
    // The curve spans most of its band and stays inside it.
    const auto [first, last] = rowsWith(image, lane.area.adjusted(0, 16, 0, 0), colour);
    EXPECT_GE(last - first, lane.area.height() * 2 / 3);
    for (const ValueLane& other : banded.valueLanes)
      if (&other != &lane) {
        const auto [oFirst, oLast] = rowsWith(image, other.area.adjusted(0, 16, 0, 0), colour);
        EXPECT_GT(oFirst, oLast) << "drawn in another band";
      }
    EXPECT_GE(lane.scale.size(), 2);
    for (const QString& text : lane.scale) {
      bool number = false;
      const double value = text.toDouble(&number);
      EXPECT_TRUE(number) << text.toStdString();
      EXPECT_GE(value, lane.yMin);
      EXPECT_LE(value, lane.yMax);
    }
  }
  EXPECT_EQ(pressure.title, QStringLiteral("ch0  圧力 MPa"));
  EXPECT_EQ(raw.title, QStringLiteral("ch1"));
  const auto [bitFirst, bitLast] = rowsWith(image, banded.plotArea, kBit);
  EXPECT_GT(bitFirst, banded.valueArea.bottom()) << "the bit is drawn in its lane";
}

// Many bands on a small plot: every series still gets a band of its own inside the value area,
// and the texts are left out where a band is too low for them.
// A unit stands beside its series' name in its band and after its value under the cursor; the
// shared axis shows a unit only where every value series on it has that one.
TEST(TrendPlot, UnitsStandBesideTheNamesAndOnTheSharedAxisWhereAllAgree) {
  const TrendHistory history = pressureAndRaw();
  QImage image;
  const struct {
    const char* name;
    const char* pressure;
    const char* raw;
    const char* axis;
  } cases[] = {
      {"none", "", "", ""},
      {"one unit for both", "MPa", "MPa", "MPa"},
      {"two units", "MPa", "digit", ""},
      {"one without", "MPa", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlotRequest request = wholeRequest({1000, 500}, false);
    request.series[0].unit = QString::fromUtf8(c.pressure);
    request.series[1].unit = QString::fromUtf8(c.raw);
    // The bits are no value series: their lack of a unit leaves the axis its unit.
    request.cursorX = 500;
    const PlotResult shared = TrendPlot::render(image, history, request);
    EXPECT_EQ(shared.axisUnit, QString::fromUtf8(c.axis));
    ASSERT_EQ(shared.cursorValues.size(), 3);

    request.lanes = true;
    request.cursorX = -1;
    const PlotResult banded = TrendPlot::render(image, history, request);
    EXPECT_TRUE(banded.axisUnit.isEmpty()) << "each band has its own scale";
    ASSERT_EQ(banded.valueLanes.size(), 2u);
    const QString pressureName =
        *c.pressure ? QStringLiteral("ch0 [%1]").arg(c.pressure) : QStringLiteral("ch0");
    EXPECT_EQ(banded.valueLanes[0].title, pressureName + QStringLiteral("  圧力 MPa"));
    EXPECT_EQ(banded.valueLanes[1].title,
              *c.raw ? QStringLiteral("ch1 [%1]").arg(c.raw) : QStringLiteral("ch1"));
  }

  // The unit's box is drawn in the value area's top left corner, where no curve is drawn over it.
  PlotRequest request = wholeRequest({1000, 500}, false);
  request.series.erase(request.series.begin() + 1);
  const PlotResult without = TrendPlot::render(image, history, request);
  const QImage plain = image.copy(QRect(without.valueArea.topLeft(), QSize(40, 14)));
  request.series[0].unit = QStringLiteral("MPa");
  const PlotResult with = TrendPlot::render(image, history, request);
  EXPECT_EQ(with.axisUnit, QStringLiteral("MPa"));
  EXPECT_NE(image.copy(QRect(with.valueArea.topLeft(), QSize(40, 14))), plain);
}

TEST(TrendPlot, LowBandsKeepTheirCurvesAndLeaveOutTheirTexts) {
  TrendHistory history(16);
  for (double t = 0; t < 5000; t += 10.0) {
    std::vector<double> row(16);
    for (int s = 0; s < 16; ++s) row[static_cast<std::size_t>(s)] = s * 1000.0 + std::sin(t);
    history.append(t, row);
  }
  PlotRequest request;
  request.size = {600, 200};
  request.mode = PlotRequest::Mode::WholeRun;
  request.lanes = true;
  for (int s = 0; s < 16; ++s)
    request.series.push_back(plotted(s, false, 0xFF000000u | (0x10u * s + 0x20u) << 16,
                                     QStringLiteral("ch%1").arg(s), QStringLiteral("c")));
  QImage image;
  const PlotResult result = TrendPlot::render(image, history, request);
  ASSERT_EQ(result.valueLanes.size(), 16u);
  for (const ValueLane& lane : result.valueLanes) {
    SCOPED_TRACE(lane.series);
    EXPECT_TRUE(result.valueArea.contains(lane.area));
    EXPECT_GE(lane.area.height(), 9);
    EXPECT_TRUE(lane.title.isEmpty());
    const QRgb colour = request.series[static_cast<std::size_t>(lane.series)].colour.rgb();
    const auto [first, last] = rowsWith(image, lane.area, colour);
    EXPECT_LE(first, last) << "the curve is drawn in its band";
  }
}

// The last time label is moved in rather than cut at the right edge, and the first one too at
// the left: every label lies whole in the image, whatever the span and size.
TEST(TrendPlot, TimeLabelsLieWholeInTheImage) {
  EXPECT_EQ(TrendPlot::labelLeft(100.0, 40, 500), 80);
  EXPECT_EQ(TrendPlot::labelLeft(495.0, 40, 500), 460);
  EXPECT_EQ(TrendPlot::labelLeft(3.0, 40, 500), 0);
  const TrendHistory history = pressureAndRaw(60000.0);
  struct Case {
    QSize size;
    double t0;
    double t1;
  } cases[] = {{{1000, 500}, 0.0, 60000.0},
               {{1000, 500}, 10000.0, 40000.0},
               {{640, 300}, 0.0, 10000.0},
               {{1366, 700}, 5000.0, 55000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.width());
    PlotRequest request = wholeRequest(c.size, false);
    request.mode = PlotRequest::Mode::Fixed;
    request.t0 = c.t0;
    request.t1 = c.t1;
    request.runStart = QDateTime(QDate(2026, 12, 17), QTime(23, 59, 50));
    QImage image;
    const PlotResult result = TrendPlot::render(image, history, request);
    ASSERT_GE(result.timeLabels.size(), 4u);
    int rightmost = 0;
    for (const QRect& label : result.timeLabels) {
      EXPECT_TRUE(image.rect().contains(label)) << label.left() << "+" << label.width();
      rightmost = std::max(rightmost, label.right());
    }
    // A label at the span's end reaches the edge, where it was cut before.
    EXPECT_GE(rightmost, c.size.width() - 14);
  }
}

// A 9.5 s hole in 300 ms rows (a file dialog held the loop) is not drawn: the plot shows its
// background across it, in the shared axis and in bands alike.
TEST(TrendPlot, AHoleInTheRowsIsLeftEmpty) {
  TrendHistory history(1);
  history.setRowPeriod(300.0);
  for (double t = 0; t < 30000.0; t += 300.0) {
    if (t > 9900.0 && t < 19400.0) t = 19400.0;
    const double row[] = {t < 15000.0 ? 0.0 : 100.0};
    history.append(t, row);
  }
  for (const bool lanes : {false, true}) {
    SCOPED_TRACE(lanes);
    PlotRequest request;
    request.size = {1000, 400};
    request.mode = PlotRequest::Mode::WholeRun;
    request.lanes = lanes;
    request.series = {plotted(0, false, kPressure, QStringLiteral("ch0"))};
    QImage image;
    const PlotResult result = TrendPlot::render(image, history, request);
    const double step = (result.t1 - result.t0) / result.plotArea.width();
    const int holeLeft = result.plotArea.left() + static_cast<int>(9900.0 / step) + 2;
    const int holeRight = result.plotArea.left() + static_cast<int>(19400.0 / step) - 2;
    const QRect hole(holeLeft, result.valueArea.top(), holeRight - holeLeft,
                     result.valueArea.height());
    const auto [first, last] = rowsWith(image, hole, kPressure);
    EXPECT_GT(first, last) << "a curve drawn across the hole";
    const QRect before(result.plotArea.left(), result.valueArea.top(), holeLeft - 4 - 72,
                       result.valueArea.height());
    EXPECT_LE(rowsWith(image, before, kPressure).first, rowsWith(image, before, kPressure).second);
  }
}

// The bits of `boards` boards (ch0, ch1 ...), each board's eight in bit order, as the window
// asks for them.
std::vector<PlotSeries> boardBits(int boards, int firstIndex = 0) {
  std::vector<PlotSeries> bits;
  for (int b = 0; b < boards; ++b)
    for (int k = 0; k < 8; ++k) {
      PlotSeries s = plotted(firstIndex + 8 * b + k, true, qRgb(40 + 4 * (8 * b + k), 200, 90),
                             QStringLiteral("ch%1 b%2").arg(b).arg(k));
      s.board = b;
      s.boardLabel = QStringLiteral("ch%1").arg(b);
      s.bit = k;
      bits.push_back(s);
    }
  return bits;
}

// Lanes of their own while they are high enough for a name; below that each board's bits fold
// into one lane, eight traces in bit order that neither overlap nor leave the lane, under the
// board's name. Bits of boards that share nothing gain nothing by folding and keep their lanes.
TEST(TrendPlot, BitsOfOneBoardShareALaneWhereLanesOfTheirOwnWouldBeLowerThanTheirNames) {
  struct Case {
    const char* what;
    std::vector<PlotSeries> series;
    int plotHeight;
    bool withValues;
    int nameHeight;
    std::size_t lanes;
    bool folded;
    bool labelled;
  };
  std::vector<PlotSeries> oneBitEach;
  for (int b = 0; b < 8; ++b) oneBitEach.push_back(boardBits(8)[static_cast<std::size_t>(9 * b)]);
  const Case cases[] = {
      {"one board, room to spare", boardBits(1), 472, false, 13, 8, false, true},
      {"two boards, lanes just high enough", boardBits(2), 472, true, 13, 16, false, true},
      {"two boards, a pixel too low", boardBits(2), 472, true, 14, 2, true, true},
      {"six boards alone", boardBits(6), 472, false, 13, 6, true, true},
      {"six boards under values", boardBits(6), 472, true, 13, 6, true, true},
      {"boards sharing nothing", oneBitEach, 60, false, 13, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect plot(72, 10, 900, c.plotHeight);
    const std::vector<LogicLane> lanes =
        TrendPlot::logicLanes(c.series, plot, c.withValues, c.nameHeight);
    ASSERT_EQ(lanes.size(), c.lanes);
    EXPECT_EQ(lanes.back().area.bottom(), plot.bottom());
    std::size_t traces = 0;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      const LogicLane& lane = lanes[l];
      EXPECT_EQ(lane.folded, c.folded);
      EXPECT_TRUE(plot.contains(lane.area));
      if (l > 0) {
        EXPECT_EQ(lane.area.top(), lanes[l - 1].area.bottom() + 1);
      }
      ASSERT_FALSE(lane.traces.empty());
      const PlotSeries& first = c.series[static_cast<std::size_t>(lane.traces.front().series)];
      EXPECT_EQ(lane.label, !c.labelled ? QString() : c.folded ? first.boardLabel : first.label);
      for (std::size_t t = 0; t < lane.traces.size(); ++t) {
        const LogicLane::Trace& trace = lane.traces[t];
        EXPECT_GT(trace.top, lane.area.top());
        EXPECT_LT(trace.top + trace.height, lane.area.bottom());
        if (t > 0) {
          const LogicLane::Trace& above = lane.traces[t - 1];
          EXPECT_EQ(c.series[static_cast<std::size_t>(trace.series)].board,
                    c.series[static_cast<std::size_t>(above.series)].board);
          EXPECT_GT(trace.top, above.top + above.height) << "traces overlap";
        }
      }
      traces += lane.traces.size();
    }
    EXPECT_EQ(traces, c.series.size()) << "every bit drawn once";
  }
}

// 48 bits of six boards and six values in a trend window on a 768-pixel-high screen: every
// board's lane has its name, and every bit's curve lies in its own trace, showing both levels.
TEST(TrendPlot, FortyEightBitsStayReadableOnAScreen768PixelsHigh) {
  constexpr int kValues = 6;
  constexpr int kBits = 48;
  TrendHistory history(kValues + kBits);
  for (double t = 0; t < 6000.0; t += 20.0) {
    std::vector<double> row(kValues + kBits);
    for (int v = 0; v < kValues; ++v) row[static_cast<std::size_t>(v)] = v * 10.0 + std::sin(t);
    for (int b = 0; b < kBits; ++b)
      row[static_cast<std::size_t>(kValues + b)] = std::fmod(t + 100.0 * b, 2000.0) < 1000.0;
    history.append(t, row);
  }
  PlotRequest request;
  request.size = {1000, 520};
  request.mode = PlotRequest::Mode::WholeRun;
  for (int v = 0; v < kValues; ++v)
    request.series.push_back(plotted(v, false, qRgb(250, 60 + 10 * v, 250), QStringLiteral("v")));
  for (const PlotSeries& bit : boardBits(6, kValues)) request.series.push_back(bit);
  QImage image;
  const PlotResult result = TrendPlot::render(image, history, request);

  ASSERT_EQ(result.logicLanes.size(), 6u);
  EXPECT_GE(result.valueArea.height(), result.plotArea.height() * 2 / 5) << "the values keep room";
  for (std::size_t l = 0; l < result.logicLanes.size(); ++l) {
    const LogicLane& lane = result.logicLanes[l];
    SCOPED_TRACE(l);
    EXPECT_TRUE(lane.folded);
    EXPECT_EQ(lane.label, QStringLiteral("ch%1").arg(l));
    ASSERT_EQ(lane.traces.size(), 8u);
    for (const LogicLane::Trace& trace : lane.traces) {
      EXPECT_GE(trace.height, 3) << "the two levels three rows apart";
      const QRgb colour = request.series[static_cast<std::size_t>(trace.series)].colour.rgb();
      const auto [first, last] = rowsWith(image, result.plotArea, colour);
      EXPECT_EQ(first, trace.top);
      EXPECT_EQ(last, trace.top + trace.height);
    }
  }
}

}  // namespace
}  // namespace kestrine::trend
