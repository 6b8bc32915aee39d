#include "trend_plot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>

#include "common/number_format.h"
#include "trend/curve_layer.h"

namespace kestrine::trend {

namespace {

constexpr QRgb kGrid = 0xFF3A3A3A;
constexpr QRgb kAxisText = 0xFFE0E0E0;
constexpr QRgb kCursor = 0xFFFFFFFF;
constexpr int kLaneHeight = 16;
constexpr int kMinLaneHeight = 4;
// The logic lanes take at most this share of the plot's height.
constexpr double kLaneShare = 0.45;
constexpr int kCursorLines = 24;

// A "nice" step (1, 2 or 5 times a power of ten) that splits `range` into about `parts`.
double niceStep(double range, int parts) {
  if (!(range > 0)) return 1.0;
  const double raw = range / std::max(1, parts);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10.0 * power;
}

QString clockText(const QDateTime& start, double ms) {
  return start.addMSecs(static_cast<qint64>(std::llround(ms))).toString(QStringLiteral("HH:mm:ss"));
}

QString secondsText(double ms, double step) {
  const int decimals = step >= 1000.0 ? 0 : step >= 100.0 ? 1 : step >= 10.0 ? 2 : 3;
  return QString::number(ms / 1000.0, 'f', decimals) + QStringLiteral(" s");
}

}  // namespace

QString envelopeText(const Envelope& e) {
  if (e.empty()) return QString();
  if (e.min == e.max) return generalNumberText(e.min);
  return generalNumberText(e.min) + QStringLiteral("〜") + generalNumberText(e.max);
}

void TrendPlot::resolveSpan(const TrendHistory& history, const PlotRequest& request, double& t0,
                            double& t1) {
  switch (request.mode) {
    case PlotRequest::Mode::Follow:
      t1 = std::max(history.lastTime(), request.spanMs + history.firstTime());
      t0 = t1 - request.spanMs;
      break;
    case PlotRequest::Mode::WholeRun:
      t0 = history.firstTime();
      t1 = std::max(history.lastTime(), t0 + 1.0);
      break;
    case PlotRequest::Mode::Fixed:
      t0 = request.t0;
      t1 = std::max(request.t1, request.t0 + 1e-3);
      break;
  }
}

PlotResult TrendPlot::render(QImage& image, const TrendHistory& history, const PlotRequest& request,
                             PlotScratch* scratch) {
  PlotScratch own;
  PlotScratch& work = scratch ? *scratch : own;
  if (image.size() != request.size) image = QImage(request.size, QImage::Format_RGB32);
  PlotResult result;
  if (request.size.width() < kLeftMargin + kRightMargin + 10 ||
      request.size.height() < kTopMargin + kBottomMargin + 10) {
    image.fill(kBackground);
    return result;
  }

  resolveSpan(history, request, result.t0, result.t1);
  const QRect plot(kLeftMargin, kTopMargin, request.size.width() - kLeftMargin - kRightMargin,
                   request.size.height() - kTopMargin - kBottomMargin);
  result.plotArea = plot;

  std::vector<const PlotSeries*> values;
  std::vector<const PlotSeries*> logic;
  for (const PlotSeries& s : request.series) (s.logic ? logic : values).push_back(&s);
  const int lanes = static_cast<int>(logic.size());
  int laneHeight = kLaneHeight;
  if (lanes > 0) {
    const int room = static_cast<int>(plot.height() * (values.empty() ? 1.0 : kLaneShare));
    laneHeight = std::clamp(room / lanes, kMinLaneHeight, kLaneHeight);
  }
  const int lanesHeight = std::min(plot.height(), lanes * laneHeight);
  const QRect valueArea(plot.left(), plot.top(), plot.width(), plot.height() - lanesHeight);
  result.valueArea = valueArea;

  // Every ticked series' envelope per pixel column, computed once for the range and the drawing.
  const auto columns = static_cast<std::size_t>(plot.width());
  std::vector<int>& indices = work.indices;
  indices.clear();
  for (const PlotSeries& s : request.series) indices.push_back(s.index);
  std::vector<Envelope>& envelopes = work.envelopes;
  envelopes.resize(indices.size() * columns);
  history.envelopes(indices, result.t0, result.t1, columns, envelopes);
  const auto columnsOf = [&](std::size_t i) {
    return std::span<const Envelope>(&envelopes[i * columns], columns);
  };
  Envelope range;
  for (std::size_t i = 0; i < request.series.size(); ++i)
    if (!request.series[i].logic)
      for (const Envelope& e : columnsOf(i)) range.take(e);
  if (request.yAuto) {
    if (range.empty()) range = {0.0, 1.0};
    const double pad = range.max > range.min ? (range.max - range.min) * 0.05
                                             : std::max(1.0, std::abs(range.max) * 0.05);
    result.yMin = range.min - pad;
    result.yMax = range.max + pad;
  } else {
    result.yMin = request.yMin;
    result.yMax = request.yMax > request.yMin ? request.yMax : request.yMin + 1.0;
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
  const auto xOf = [&](double t) { return plot.left() + (t - result.t0) / span * plot.width(); };
  std::vector<double> times;
  for (double t = std::ceil(result.t0 / tStep) * tStep; t <= result.t1; t += tStep) {
    times.push_back(t);
    gridLine(QRect(static_cast<int>(std::floor(xOf(t))), plot.top(), 1, plot.height()));
  }
  // Value grid.
  std::vector<double> levels;
  const double yStep = niceStep(result.yMax - result.yMin, std::max(2, valueArea.height() / 40));
  const auto yOf = [&](double v) {
    return valueArea.bottom() -
           (v - result.yMin) / (result.yMax - result.yMin) * valueArea.height();
  };
  if (!values.empty() || lanes == 0) {
    for (double v = std::ceil(result.yMin / yStep) * yStep; v <= result.yMax; v += yStep) {
      levels.push_back(v);
      gridLine(QRect(plot.left(), static_cast<int>(std::floor(yOf(v))), plot.width(), 1));
    }
  }
  for (int lane = 0; lane < lanes; ++lane)
    gridLine(QRect(plot.left(), valueArea.bottom() + 1 + lane * laneHeight, plot.width(), 1));

  CurveLayer& curves = work.curves;
  curves.reset(plot.left(), plot.width(), plot, request.series.size());
  int lane = 0;
  for (std::size_t i = 0; i < request.series.size(); ++i) {
    const PlotSeries& s = request.series[i];
    if (s.logic) {
      const int top = valueArea.bottom() + 1 + lane++ * laneHeight;
      curves.add(columnsOf(i), top + 2, std::max(1, laneHeight - 4), 0.0, 1.0, s.colour.rgb());
    } else {
      curves.add(columnsOf(i), valueArea.top(), valueArea.height(), result.yMin, result.yMax,
                 s.colour.rgb());
    }
  }
  curves.paint(image);

  // Then the texts, in the margins.
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  painter.setPen(QColor::fromRgb(kAxisText));
  for (const double t : times) {
    const double x = xOf(t);
    const QString seconds = secondsText(t, tStep);
    painter.drawText(QPointF(x - metrics.horizontalAdvance(seconds) / 2.0, plot.bottom() + 14),
                     seconds);
    if (request.runStart.isValid()) {
      const QString clock = clockText(request.runStart, t);
      painter.drawText(QPointF(x - metrics.horizontalAdvance(clock) / 2.0, plot.bottom() + 28),
                       clock);
    }
  }
  for (const double v : levels) {
    const QString text = generalNumberText(std::abs(v) < yStep * 1e-9 ? 0.0 : v);
    painter.drawText(QPointF(plot.left() - 4 - metrics.horizontalAdvance(text), yOf(v) + 4), text);
  }
  // Lane names in the left margin, when there is room for them.
  if (laneHeight >= 10) {
    lane = 0;
    for (const PlotSeries* s : logic) {
      const int top = valueArea.bottom() + 1 + lane++ * laneHeight;
      painter.setPen(s->colour);
      const QString text = metrics.elidedText(s->label, Qt::ElideRight, kLeftMargin - 6);
      painter.drawText(
          QPointF(plot.left() - 4 - metrics.horizontalAdvance(text), top + laneHeight / 2.0 + 4),
          text);
    }
  }

  if (history.isEmpty() && !request.emptyText.isEmpty()) {
    painter.setPen(QColor::fromRgb(kAxisText));
    painter.drawText(plot, Qt::AlignCenter, request.emptyText);
  }

  // The cursor: a line and the value of every ticked series under it.
  if (request.cursorX >= plot.left() && request.cursorX <= plot.right()) {
    result.cursorTime = result.t0 + (request.cursorX - plot.left() + 0.5) / plot.width() * span;
    painter.setPen(QColor::fromRgb(kCursor));
    painter.drawLine(request.cursorX, plot.top(), request.cursorX, plot.bottom());
    QStringList lines;
    lines << secondsText(result.cursorTime, 1.0) +
                 (request.runStart.isValid()
                      ? QStringLiteral("  ") + clockText(request.runStart, result.cursorTime)
                      : QString());
    for (const PlotSeries& s : request.series) {
      const QString value = envelopeText(history.valueAt(s.index, result.cursorTime));
      result.cursorValues << value;
      if (lines.size() <= kCursorLines)
        lines << (lines.size() == kCursorLines
                      ? QStringLiteral("…")
                      : s.label + QStringLiteral(": ") +
                            (value.isEmpty() ? QStringLiteral("---") : value));
    }
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    const int height = static_cast<int>(lines.size()) * metrics.height() + 6;
    int x = request.cursorX + 8;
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
