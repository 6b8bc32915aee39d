/*
 * Draws the curves of one run into an image and returns where everything landed. The time span is
 * settled first, then the logic lanes take rows from the bottom of the plot and value curves get
 * what is left above them. One fetch from the history yields an envelope per series and pixel
 * column, which serves both the automatic ranges and the drawing. Backgrounds, grid and curves are
 * written straight to the pixels before a QPainter is opened for the texts, so texts always lie on
 * top. Between calls nothing is kept here: reuse of memory rests on the image and scratch the
 * caller passes back.
 */
#include "trend_plot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "common/number_format.h"
#include "settings/units.h"
#include "trend/curve_layer.h"

namespace kestrine::trend {

namespace {

constexpr QRgb kGrid = 0xFF3A3A3A;
constexpr QRgb kBandLine = 0xFF6A6A6A;
constexpr QRgb kAxisText = 0xFFE0E0E0;
constexpr QRgb kCursor = 0xFFFFFFFF;
// This floor wins over the lanes' share of the plot: 60 lanes in 180 rows would get 3 rows each,
// are given 4, and so take 240 rows.
constexpr int kMinLaneHeight = 4;
// The logic lanes take at most this share of the plot's height under value series, or up to
// the larger share where boards' folded lanes need it for slots of kFoldedSlot rows: a bit's two
// levels three rows apart and a row clear.
constexpr double kLaneShare = 0.45;
constexpr double kFoldedLaneShare = 0.6;
constexpr int kFoldedSlot = 5;
// Counts the time line too: the box holds the time and 23 series, and a 24th series, if there is
// one, is replaced by a closing "…".
constexpr int kCursorLines = 24;

// A "nice" step (1, 2 or 5 times a power of ten) that splits `range` into about `parts`.
double niceStep(double range, int parts) {
  // Written as a negation so that NaN ends here as well as zero and negative ranges; the logarithm
  // below needs a positive number.
  if (!(range > 0)) return 1.0;
  // The step is rounded up, so there are rarely more parts than asked for: a range of 60000 in 8
  // parts gives raw 7500 and power 1000, 5000 is too small, and the step becomes 10000.
  const double raw = range / std::max(1, parts);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  // Reached only if rounding in the logarithm or the power leaves raw just above ten times the
  // power.
  return 10.0 * power;
}

QString clockText(const QDateTime& start, double ms) {
  return start.addMSecs(static_cast<qint64>(std::llround(ms))).toString(QStringLiteral("HH:mm:ss"));
}

// The decimals follow the grid step in milliseconds, so neighbouring labels differ without
// needless digits: a step of 200 ms gives "0.2 s", one of 5000 ms gives "5 s". The cursor passes a
// step of 1 to get whole milliseconds.
QString secondsText(double ms, double step) {
  const int decimals = step >= 1000.0 ? 0 : step >= 100.0 ? 1 : step >= 10.0 ? 2 : 3;
  return QString::number(ms / 1000.0, 'f', decimals) + QStringLiteral(" s");
}

}  // namespace

// An empty envelope gives an empty string, which render relies on to show "---" under the cursor.
// A single full-resolution row has equal ends and so reads as one number.
QString envelopeText(const Envelope& e) {
  if (e.empty()) return QString();
  if (e.min == e.max) return generalNumberText(e.min);
  return generalNumberText(e.min) + QStringLiteral("〜") + generalNumberText(e.max);
}

void TrendPlot::resolveSpan(const TrendHistory& history, const PlotRequest& request, double& t0,
                            double& t1) {
  // Each mode keeps the span above zero for a positive spanMs, since render divides by it.
  switch (request.mode) {
    case PlotRequest::Mode::Follow:
      // Until the run is as long as the span, the window stands still at the first row and the
      // curve grows into it; after that it ends at the last row. With a span of 60000 and rows
      // from 0, a last row at 20000 shows 0 to 60000, and one at 90000 shows 30000 to 90000.
      t1 = std::max(history.lastTime(), request.spanMs + history.firstTime());
      t0 = t1 - request.spanMs;
      break;
    case PlotRequest::Mode::WholeRun:
      t0 = history.firstTime();
      t1 = std::max(history.lastTime(), t0 + 1.0);
      break;
    case PlotRequest::Mode::Fixed:
      t0 = request.t0;
      // An end at or before the start is replaced by one a thousandth of a millisecond after it.
      t1 = std::max(request.t1, request.t0 + 1e-3);
      break;
  }
}

std::vector<QRect> TrendPlot::bandsOf(QRect area, int count) {
  std::vector<QRect> bands;
  if (count <= 0) return bands;
  const int height = std::max(0, area.height());
  for (int i = 0; i < count; ++i) {
    // Both edges are computed from the whole height instead of adding up a rounded band height, so
    // bands meet without holes and the last one ends with the area: 100 rows in 3 bands start at
    // 0, 33 and 66 and are 33, 33 and 34 high. The product is taken in long long so it can't
    // overflow int.
    const int top = area.top() + static_cast<int>(static_cast<long long>(height) * i / count);
    const int next =
        area.top() + static_cast<int>(static_cast<long long>(height) * (i + 1) / count);
    bands.emplace_back(area.left(), top, area.width(), next - top);
  }
  return bands;
}

std::pair<double, double> TrendPlot::autoRange(const Envelope& range) {
  if (range.empty()) return {0.0, 1.0};
  // A flat series has no extent to take 5 % of, so its pad comes from its size and is at least 1:
  // a constant 200 gets 190 to 210, a constant 0 gets -1 to 1. Without it the axis would have no
  // height and the scaling would divide by zero.
  const double pad = range.max > range.min ? (range.max - range.min) * 0.05
                                           : std::max(1.0, std::abs(range.max) * 0.05);
  return {range.min - pad, range.max + pad};
}

// Lanes come back from top to bottom, stacked so the last ends at the plot's lower edge if they
// fit. Unfolded, there is one lane per logic series in request order. Folded, the boards come
// first in order of first appearance, then the series without a board. Traces refer to their
// series by index in the request.
std::vector<LogicLane> TrendPlot::logicLanes(const std::vector<PlotSeries>& series, QRect plot,
                                             bool withValues, int nameHeight) {
  std::vector<LogicLane> lanes;
  std::vector<int> logic;
  for (std::size_t i = 0; i < series.size(); ++i)
    if (series[i].logic) logic.push_back(static_cast<int>(i));
  if (logic.empty() || plot.height() <= 0) return lanes;
  int room = static_cast<int>(plot.height() * (withValues ? kLaneShare : 1.0));
  const int count = static_cast<int>(logic.size());
  // Capped at a lane's full height: with a font taller than that, even the highest unfolded lanes
  // would otherwise count as too low, and would fold or lose their names.
  const int nameRoom = std::min(nameHeight, kLaneHeight);

  // A board's lane, or -1 for a lane of its own, per logic series.
  std::vector<int> laneOf(logic.size(), -1);
  std::vector<int> boards;
  for (std::size_t k = 0; k < logic.size(); ++k) {
    const int board = series[static_cast<std::size_t>(logic[k])].board;
    if (board < 0) continue;
    const auto found = std::find(boards.begin(), boards.end(), board);
    // For a board not met before, found is the end, so its distance is the index the push_back is
    // about to fill. It must be taken before the push_back, which can invalidate the iterator.
    laneOf[k] = static_cast<int>(found - boards.begin());
    if (found == boards.end()) boards.push_back(board);
  }
  const int single = static_cast<int>(std::count(laneOf.begin(), laneOf.end(), -1));
  const int foldedCount = static_cast<int>(boards.size()) + single;
  // Folding pays only where lanes of their own are too low for their names and boards share.
  const bool fold = room / count < nameRoom && foldedCount < count;

  const int laneCount = fold ? foldedCount : count;
  // Each folded lane asks for its slots and two border rows, 8 * 5 + 2 = 42 with eight bits. In a
  // plot of 400 rows, five boards raise the room from 180 to 210, while six would ask for 252 and
  // are held to 240.
  if (fold && withValues)
    room = std::max(room, std::min(laneCount * (kBitsPerBoard * kFoldedSlot + 2),
                                   static_cast<int>(plot.height() * kFoldedLaneShare)));
  const int most = fold ? kBitsPerBoard * kLaneHeight : kLaneHeight;
  const int height = std::clamp(room / laneCount, kMinLaneHeight, most);
  // If the minimum height makes the stack taller than the plot, it starts at the plot's top and
  // its last lanes run past the bottom, where gridLine clips their lines.
  const int top = plot.bottom() + 1 - std::min(plot.height(), laneCount * height);
  lanes.resize(static_cast<std::size_t>(laneCount));
  for (int l = 0; l < laneCount; ++l)
    lanes[static_cast<std::size_t>(l)].area =
        QRect(plot.left(), top + l * height, plot.width(), height);

  // Lanes of their own follow the board lanes, matching how laneCount was added up.
  int nextSingle = static_cast<int>(boards.size());
  for (std::size_t k = 0; k < logic.size(); ++k) {
    const PlotSeries& s = series[static_cast<std::size_t>(logic[k])];
    if (!fold || laneOf[k] < 0) {
      LogicLane& lane = lanes[static_cast<std::size_t>(fold ? nextSingle++ : static_cast<int>(k))];
      // Two rows stay clear above and below the trace, so levels of neighbouring lanes don't
      // touch; the lowest lanes still get a trace height of 1.
      lane.traces.push_back({logic[k], lane.area.top() + 2, std::max(1, height - 4)});
      if (height >= nameRoom) lane.label = s.label;
      continue;
    }
    LogicLane& lane = lanes[static_cast<std::size_t>(laneOf[k])];
    lane.folded = true;
    if (height >= nameHeight) lane.label = s.boardLabel;
    // Eight slots in bit order, a row clear between the traces.
    const int bit = std::clamp(s.bit, 0, kBitsPerBoard - 1);
    const int inner = height - 2;
    // Slot edges are taken from the whole inner height, so left-over rows spread over the slots.
    // In a lane of 42 rows the inner height is 40: bit 0 has offsets 1 to 6 and its trace starts
    // at 2 with height 3, and bit 1's trace starts five rows lower.
    const int slotTop = lane.area.top() + 1 + inner * bit / kBitsPerBoard;
    const int slotBottom = lane.area.top() + 1 + inner * (bit + 1) / kBitsPerBoard;
    lane.traces.push_back({logic[k], slotTop + 1, std::max(1, slotBottom - slotTop - 2)});
  }
  return lanes;
}

// A label 40 wide centred at 790 in an image of 800 would start at 770 and is moved to 760. The
// left edge is applied last, so a label wider than the image starts at 0 and is cut at its end.
int TrendPlot::labelLeft(double x, int width, int imageWidth) {
  const int centred = static_cast<int>(std::lround(x - width / 2.0));
  return std::max(0, std::min(centred, imageWidth - width));
}

// The scratch is optional and only saves allocations: its buffers are refilled on each call. The
// result describes this drawing alone, and its series indices refer to the request's list, not to
// the history's numbering.
PlotResult TrendPlot::render(QImage& image, const TrendHistory& history, const PlotRequest& request,
                             PlotScratch* scratch) {
  PlotScratch own;
  PlotScratch& work = scratch ? *scratch : own;
  if (image.size() != request.size) image = QImage(request.size, QImage::Format_RGB32);
  PlotResult result;
  // Past this check the plot is at least 10 pixels each way, which the divisions by its width and
  // the column count rely on. A smaller image is only filled, and the result keeps its defaults.
  if (request.size.width() < kLeftMargin + kRightMargin + 10 ||
      request.size.height() < kTopMargin + kBottomMargin + 10) {
    image.fill(kBackground);
    return result;
  }

  resolveSpan(history, request, result.t0, result.t1);
  const QRect plot(kLeftMargin, kTopMargin, request.size.width() - kLeftMargin - kRightMargin,
                   request.size.height() - kTopMargin - kBottomMargin);
  result.plotArea = plot;

  QFont font;
  // A size in pixels keeps text heights in step with the fixed pixel margins and offsets. The
  // layout measures with this font before a painter exists, so the painter has to be given the
  // same one.
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  std::vector<const PlotSeries*> values;
  for (const PlotSeries& s : request.series)
    if (!s.logic) values.push_back(&s);
  result.logicLanes = logicLanes(request.series, plot, !values.empty(), metrics.height());
  // QRect's bottom is its last row, hence the + 1. Logic lanes without value series may fill the
  // plot, which leaves a value area of no height.
  const int lanesTop = result.logicLanes.empty()
                           ? plot.bottom() + 1
                           : std::max(plot.top(), result.logicLanes.front().area.top());
  const QRect valueArea(plot.left(), plot.top(), plot.width(), lanesTop - plot.top());
  result.valueArea = valueArea;
  const bool banded = request.lanes && !values.empty();

  // Every ticked series' envelope per pixel column, computed once for the range and the drawing.
  const auto columns = static_cast<std::size_t>(plot.width());
  std::vector<int>& indices = work.indices;
  indices.clear();
  // Logic series are included, so position i in the request is also block i of the envelopes;
  // columnsOf depends on that.
  for (const PlotSeries& s : request.series) indices.push_back(s.index);
  std::vector<Envelope>& envelopes = work.envelopes;
  envelopes.resize(indices.size() * columns);
  history.envelopes(indices, result.t0, result.t1, columns, envelopes);
  // A view into the scratch buffer, valid until that vector is next resized.
  const auto columnsOf = [&](std::size_t i) {
    return std::span<const Envelope>(&envelopes[i * columns], columns);
  };
  const auto rangeOf = [&](std::size_t i) {
    Envelope range;
    for (const Envelope& e : columnsOf(i)) range.take(e);
    return range;
  };
  Envelope range;
  for (std::size_t i = 0; i < request.series.size(); ++i)
    if (!request.series[i].logic) range.take(rangeOf(i));
  // Bands ignore a range set by the user, since each takes its own automatic range below.
  if (request.yAuto || banded) {
    std::tie(result.yMin, result.yMax) = autoRange(range);
  } else {
    result.yMin = request.yMin;
    result.yMax = request.yMax > request.yMin ? request.yMax : request.yMin + 1.0;
  }
  if (banded) {
    const std::vector<QRect> bands = bandsOf(valueArea, static_cast<int>(values.size()));
    std::size_t band = 0;
    // Adds one entry per value series in request order; the curve loop later counts bands by the
    // same rule and must skip the same series.
    for (std::size_t i = 0; i < request.series.size(); ++i) {
      if (request.series[i].logic) continue;
      ValueLane lane;
      lane.series = static_cast<int>(i);
      lane.area = bands[band++];
      std::tie(lane.yMin, lane.yMax) = autoRange(rangeOf(i));
      result.valueLanes.push_back(lane);
    }
  }

  // The pixels first, without QPainter (see fillPixels): each filled once, the margins, the
  // plot, the grid and lane lines, and the curves over them.
  fillPixels(image, QRect(0, 0, image.width(), plot.top()), kBackground);
  fillPixels(image, QRect(0, plot.bottom() + 1, image.width(), image.height() - plot.bottom() - 1),
             kBackground);
  fillPixels(image, QRect(0, plot.top(), plot.left(), plot.height()), kBackground);
  fillPixels(image,
             QRect(plot.right() + 1, plot.top(), image.width() - plot.right() - 1, plot.height()),
             kBackground);
  fillPixels(image, plot, kPlotBackground);
  const auto gridLine = [&](QRect line) { fillPixels(image, line & plot, kGrid); };

  // Time grid: seconds since the start, and the clock time under them.
  const double span = result.t1 - result.t0;
  const double tStep = niceStep(span, std::max(2, plot.width() / 110));
  // The end of the span maps to one pixel past the plot's last column, so a grid line exactly
  // there is clipped away while its label is still drawn.
  const auto xOf = [&](double t) { return plot.left() + (t - result.t0) / span * plot.width(); };
  std::vector<double> times;
  // Starting at a multiple of the step keeps the lines on round times as the window moves: with a
  // start of 12300 and a step of 5000 the first line is at 15000.
  for (double t = std::ceil(result.t0 / tStep) * tStep; t <= result.t1; t += tStep) {
    times.push_back(t);
    gridLine(QRect(static_cast<int>(std::floor(xOf(t))), plot.top(), 1, plot.height()));
  }
  // Value grids: the shared axis, or one per band with a line between the bands.
  struct Level {
    double value;
    double y;
    double step;
    // The band (an index into valueLanes), or -1 on the shared axis.
    int band;
  };
  std::vector<Level> levels;
  const auto addLevels = [&](QRect area, double yMin, double yMax, int band) {
    const double yStep = niceStep(yMax - yMin, std::max(1, area.height() / 40));
    for (double v = std::ceil(yMin / yStep) * yStep; v <= yMax; v += yStep) {
      // The minimum lies on the area's bottom row and the maximum one row above its top, where the
      // clipping below drops the line.
      const double y = area.bottom() - (v - yMin) / (yMax - yMin) * area.height();
      levels.push_back({v, y, yStep, band});
      gridLine(QRect(area.left(), static_cast<int>(std::floor(y)), area.width(), 1) & area);
    }
  };
  if (banded) {
    for (std::size_t b = 0; b < result.valueLanes.size(); ++b) {
      const ValueLane& v = result.valueLanes[b];
      if (v.area.top() > valueArea.top())
        fillPixels(image, QRect(plot.left(), v.area.top(), plot.width(), 1), kBandLine);
      // The extra row taken off the bottom gives the same height as the one passed to the curves
      // below. The two must change together, or grid lines would no longer stand at the values the
      // curves show.
      if (v.area.height() > 2 * kBandPadding)
        addLevels(v.area.adjusted(0, kBandPadding, 0, -kBandPadding - 1), v.yMin, v.yMax,
                  static_cast<int>(b));
    }
  } else if (!values.empty() || result.logicLanes.empty()) {
    // Reached with value series on the shared axis, or with nothing ticked, so an empty plot still
    // has a grid; a plot of logic lanes alone gets no scale.
    addLevels(valueArea, result.yMin, result.yMax, -1);
  }
  for (const LogicLane& lane : result.logicLanes)
    gridLine(QRect(plot.left(), lane.area.top(), plot.width(), 1));

  CurveLayer& curves = work.curves;
  curves.reset(plot.left(), plot.width(), plot, request.series.size());
  std::size_t band = 0;
  for (std::size_t i = 0; i < request.series.size(); ++i) {
    const PlotSeries& s = request.series[i];
    if (s.logic) continue;
    if (banded) {
      const ValueLane& v = result.valueLanes[band++];
      const int padding = v.area.height() > 2 * kBandPadding ? kBandPadding : 0;
      curves.add(columnsOf(i), v.area.top() + padding, v.area.height() - 1 - 2 * padding, v.yMin,
                 v.yMax, s.colour.rgb());
    } else {
      curves.add(columnsOf(i), valueArea.top(), valueArea.height(), result.yMin, result.yMax,
                 s.colour.rgb());
    }
  }
  // A logic series is scaled over a fixed 0 to 1, so its two levels keep their place whatever
  // values the span holds.
  for (const LogicLane& lane : result.logicLanes)
    for (const LogicLane::Trace& trace : lane.traces)
      curves.add(columnsOf(static_cast<std::size_t>(trace.series)), trace.top, trace.height, 0.0,
                 1.0, request.series[static_cast<std::size_t>(trace.series)].colour.rgb());
  curves.paint(image);

  // Then the texts, in the margins.
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(kAxisText));
  // Time labels centred on their grid line, but kept whole at the image's edges.
  const auto timeLabel = [&](const QString& text, double x, int baseline) {
    const int width = metrics.horizontalAdvance(text);
    const int left = labelLeft(x, width, image.width());
    painter.drawText(QPoint(left, baseline), text);
    // The baseline less the ascent is the text's top, so the stored rectangle is the label's box
    // as drawn.
    result.timeLabels.emplace_back(left, baseline - metrics.ascent(), width, metrics.height());
  };
  for (const double t : times) {
    const double x = xOf(t);
    timeLabel(secondsText(t, tStep), x, plot.bottom() + 14);
    if (request.runStart.isValid())
      timeLabel(clockText(request.runStart, t), x, plot.bottom() + 28);
  }
  // Scale values beside their grid lines; in bands only those that fit in the band, a line
  // apart.
  double lastTop = std::numeric_limits<double>::infinity();
  int lastBand = -2;
  for (const Level& level : levels) {
    // Stepping by repeated addition can leave a tiny remainder where zero is meant; anything below
    // a billionth of the step is written as 0.
    const QString text =
        generalNumberText(std::abs(level.value) < level.step * 1e-9 ? 0.0 : level.value);
    const double baseline = level.y + 4;
    if (level.band >= 0) {
      ValueLane& v = result.valueLanes[static_cast<std::size_t>(level.band)];
      if (level.band != lastBand) lastTop = std::numeric_limits<double>::infinity();
      lastBand = level.band;
      const double top = baseline - metrics.ascent();
      if (top < v.area.top() || baseline + metrics.descent() > v.area.bottom() + 1 ||
          top + metrics.height() > lastTop)
        continue;
      lastTop = top;
      v.scale << text;
    }
    painter.drawText(QPointF(plot.left() - 4 - metrics.horizontalAdvance(text), baseline), text);
  }
  // Each band's name and comment in its top left corner, where the band is high enough.
  for (ValueLane& v : result.valueLanes) {
    if (v.area.height() < metrics.height() + 2) continue;
    const PlotSeries& s = request.series[static_cast<std::size_t>(v.series)];
    const QString label = titleWithUnit(s.label, s.unit);
    // The stored title stays whole; only the drawn text is shortened to the plot's width.
    v.title = s.comment.isEmpty() ? label : label + QStringLiteral("  ") + s.comment;
    const QString text = metrics.elidedText(v.title, Qt::ElideRight, plot.width() - 8);
    const QRect box(plot.left() + 2, v.area.top() + 1, metrics.horizontalAdvance(text) + 6,
                    metrics.height());
    painter.fillRect(box, QColor(0, 0, 0, 170));
    painter.setPen(s.colour);
    painter.drawText(QPoint(box.left() + 3, box.top() + metrics.ascent()), text);
  }
  painter.setPen(QColor::fromRgb(kAxisText));
  // The shared axis' unit in the value area's top left corner, as a band's name is, where every
  // value series on the axis has that unit.
  if (!banded && !values.empty()) {
    // One differing unit clears the text for good: a later series with the first unit differs from
    // the now empty one and clears it again.
    result.axisUnit = values.front()->unit;
    for (const PlotSeries* s : values)
      if (s->unit != result.axisUnit) result.axisUnit.clear();
    if (!result.axisUnit.isEmpty() && valueArea.height() >= metrics.height() + 2) {
      const QString text = metrics.elidedText(QStringLiteral("[") + result.axisUnit + u']',
                                              Qt::ElideRight, plot.width() - 8);
      const QRect box(plot.left() + 2, valueArea.top() + 1, metrics.horizontalAdvance(text) + 6,
                      metrics.height());
      painter.fillRect(box, QColor(0, 0, 0, 170));
      painter.drawText(QPoint(box.left() + 3, box.top() + metrics.ascent()), text);
    }
  }
  // Lane names in the left margin: a series' in its colour, a board's in the axis colour.
  for (const LogicLane& lane : result.logicLanes) {
    // Lanes too low for a name have an empty label. The check for traces guards the front() below.
    if (lane.label.isEmpty() || lane.traces.empty()) continue;
    painter.setPen(
        lane.folded ? QColor::fromRgb(kAxisText)
                    : request.series[static_cast<std::size_t>(lane.traces.front().series)].colour);
    const QString text = metrics.elidedText(lane.label, Qt::ElideRight, kLeftMargin - 6);
    painter.drawText(QPointF(plot.left() - 4 - metrics.horizontalAdvance(text),
                             lane.area.top() + lane.area.height() / 2.0 + 4),
                     text);
  }

  if (history.isEmpty() && !request.emptyText.isEmpty()) {
    painter.setPen(QColor::fromRgb(kAxisText));
    painter.drawText(plot, Qt::AlignCenter, request.emptyText);
  }

  // The cursor: a line and the value of every ticked series under it.
  if (request.cursorX >= plot.left() && request.cursorX <= plot.right()) {
    // Half a pixel is added to take the middle of the column: in a plot 1000 wide over 10000 ms,
    // the first column stands for 5 ms.
    result.cursorTime = result.t0 + (request.cursorX - plot.left() + 0.5) / plot.width() * span;
    painter.setPen(QColor::fromRgb(kCursor));
    painter.drawLine(request.cursorX, plot.top(), request.cursorX, plot.bottom());
    QStringList lines;
    lines << secondsText(result.cursorTime, 1.0) +
                 (request.runStart.isValid()
                      ? QStringLiteral("  ") + clockText(request.runStart, result.cursorTime)
                      : QString());
    for (const PlotSeries& s : request.series) {
      // Asked of the history rather than read from the column's envelope, so where full-resolution
      // rows are kept the cursor shows one row's value and not the spread of a whole column.
      const QString value = envelopeText(history.valueAt(s.index, result.cursorTime));
      // Stored for every series, also those the box has no line for, so the entries match the
      // request's series by position.
      result.cursorValues << value;
      const QString shown = value.isEmpty()    ? QStringLiteral("---")
                            : s.unit.isEmpty() ? value
                                               : value + u' ' + s.unit;
      if (lines.size() <= kCursorLines)
        lines << (lines.size() == kCursorLines ? QStringLiteral("…")
                                               : s.label + QStringLiteral(": ") + shown);
    }
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int height = static_cast<int>(lines.size()) * metrics.height() + 6;
    int x = request.cursorX + 8;
    // Near the right edge the box moves to the cursor's left with the same distance of 8, its own
    // width being the text's plus 8.
    if (x + width + 8 > plot.right()) x = request.cursorX - 8 - width - 8;
    const QRect box(x, plot.top() + 4, width + 8, height);
    painter.fillRect(box, QColor(0, 0, 0, 200));
    painter.setPen(QColor::fromRgb(kAxisText));
    for (int i = 0; i < lines.size(); ++i)
      painter.drawText(
          QPointF(box.left() + 4, box.top() + 3 + metrics.ascent() + i * metrics.height()),
          lines[i]);
  }
  return result;
}

}  // namespace kestrine::trend
