// Draws a trend into an image: the ticked value series as min/max envelopes against one shared
// value axis or each in a band of its own with its own range, the ticked bits as logic traces in
// lanes below them, the time axis in seconds since the run start and as clock time, and the
// cursor with the values under it. Plain painting on a QImage, so the render thread can run it.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "trend/curve_layer.h"
#include "trend/trend_history.h"

namespace kestrine::trend {

struct PlotSeries {
  // Index of the series in the history's rows.
  int index = 0;
  bool logic = false;
  QColor colour;
  QString label;
  // Shown beside the label in its band.
  QString comment;
  // Logic series: the board they belong to (-1: none), its name, and the bit (0..7), by which
  // the bits of one board share a lane when lanes of their own would be too low for a name.
  int board = -1;
  QString boardLabel;
  int bit = 0;
  // "V": beside the label in its band, after the cursor's value, and for the shared value axis
  // when every value series drawn on it has this one.
  QString unit;
};

struct PlotRequest {
  QSize size;
  // The span shown: the last spanMs of the data (following), [t0, t1) (paused, zoomed or
  // panned), or the whole run.
  enum class Mode { Follow, Fixed, WholeRun };
  Mode mode = Mode::Follow;
  double spanMs = 60000.0;
  double t0 = 0.0;
  double t1 = 60000.0;
  bool yAuto = true;
  double yMin = 0.0;
  double yMax = 1.0;
  // Each value series in a band of its own with its own automatic range (yAuto, yMin and yMax
  // are not used then), instead of one shared value axis.
  bool lanes = false;
  std::vector<PlotSeries> series;
  // The cursor's x in the image, or none (negative).
  int cursorX = -1;
  // The clock time of elapsed 0; no clock labels when invalid.
  QDateTime runStart;
  // Said in the middle of an empty plot.
  QString emptyText;
};

// The band of one value series (lanes).
struct ValueLane {
  // Its place in the request's series.
  int series = 0;
  QRect area;
  double yMin = 0.0;
  double yMax = 1.0;
  // The name and comment, and the scale values, as drawn (empty where the band is too low).
  QString title;
  QStringList scale;
};

// The lane of one logic series, or of a board's bits folded together, eight traces high.
struct LogicLane {
  QRect area;
  bool folded = false;
  // The series' or the board's name, as drawn (empty where the lane is too low for it).
  QString label;
  struct Trace {
    // Its place in the request's series.
    int series = 0;
    // The series' 1 is drawn at y = top, its 0 at top + height.
    int top = 0;
    int height = 0;
  };
  std::vector<Trace> traces;
};

struct PlotResult {
  // What was drawn: the span, the value range and the area of the curves.
  double t0 = 0.0;
  double t1 = 0.0;
  double yMin = 0.0;
  double yMax = 1.0;
  QRect valueArea;
  QRect plotArea;
  // The unit shown for the shared value axis (in the top left corner of its area): that of every
  // value series on it; empty when they have none or not one in common.
  QString axisUnit;
  // In lanes, the bands of the value series from top to bottom, in the request's order.
  std::vector<ValueLane> valueLanes;
  // The lanes of the logic series from top to bottom, their labels as drawn.
  std::vector<LogicLane> logicLanes;
  // The boxes of the time labels drawn (seconds and clock time).
  std::vector<QRect> timeLabels;
  // Cursor readings, one per ticked series ("" where the series has none there).
  double cursorTime = 0.0;
  QStringList cursorValues;
  // Processor milliseconds the render thread spent on the frame, new rows included.
  double renderMs = 0.0;
};

// The memory a frame works in, kept by whoever draws frame after frame (the render thread) so a
// frame does not allocate and page in a few megabytes.
struct PlotScratch {
  std::vector<int> indices;
  std::vector<Envelope> envelopes;
  CurveLayer curves;
};

class TrendPlot {
 public:
  // Draws the history into `image` (made or resized to request.size).
  static PlotResult render(QImage& image, const TrendHistory& history, const PlotRequest& request,
                           PlotScratch* scratch = nullptr);

  // The span and value range a request resolves to for this history.
  static void resolveSpan(const TrendHistory& history, const PlotRequest& request, double& t0,
                          double& t1);
  // `count` bands tiling `area` from top to bottom, their heights differing by at most a pixel.
  static std::vector<QRect> bandsOf(QRect area, int count);
  // The lanes of the request's logic series at the bottom of `plot`, in a share of it when
  // value series are drawn above them: one per series while such a lane is high enough for a
  // name `nameHeight` high, otherwise one per board with its bits stacked in bit order, 48 bits
  // read as six boards. Labels only where they fit.
  static std::vector<LogicLane> logicLanes(const std::vector<PlotSeries>& series, QRect plot,
                                           bool withValues, int nameHeight);
  // The automatic range of values from `range` (NaN when none): padded by a twentieth.
  static std::pair<double, double> autoRange(const Envelope& range);
  // The left edge of a label `width` wide centred on x, moved so it lies whole in [0, imageWidth).
  static int labelLeft(double x, int width, int imageWidth);

  static constexpr int kLeftMargin = 72;
  static constexpr int kRightMargin = 12;
  static constexpr int kTopMargin = 10;
  static constexpr int kBottomMargin = 38;
  // Rows left clear at the top and bottom of a value band, so neighbouring curves do not touch.
  static constexpr int kBandPadding = 3;
  // A lane of one logic series is at most this high; a board's folded lane at most
  // kBitsPerBoard times as high.
  static constexpr int kLaneHeight = 16;
  static constexpr int kBitsPerBoard = 8;
  static constexpr QRgb kBackground = 0xFF404040;
  static constexpr QRgb kPlotBackground = 0xFF1E1E1E;
};

// A readable value text for the cursor: the number, or "min〜max" for a decimated stretch.
QString envelopeText(const Envelope& e);

}  // namespace kestrine::trend
