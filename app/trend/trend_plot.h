// Draws a trend into an image: the ticked value series as min/max envelopes against one value
// axis, the ticked bits as logic traces in lanes below it, the time axis in seconds since the run
// start and as clock time, and the cursor with the values under it. Plain painting on a QImage,
// so the render thread can run it.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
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
  std::vector<PlotSeries> series;
  // The cursor's x in the image, or none (negative).
  int cursorX = -1;
  // The clock time of elapsed 0; no clock labels when invalid.
  QDateTime runStart;
  // Said in the middle of an empty plot.
  QString emptyText;
};

struct PlotResult {
  // What was drawn: the span, the value range and the area of the curves.
  double t0 = 0.0;
  double t1 = 0.0;
  double yMin = 0.0;
  double yMax = 1.0;
  QRect valueArea;
  QRect plotArea;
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

  static constexpr int kLeftMargin = 72;
  static constexpr int kRightMargin = 12;
  static constexpr int kTopMargin = 10;
  static constexpr int kBottomMargin = 38;
  static constexpr QRgb kBackground = 0xFF404040;
  static constexpr QRgb kPlotBackground = 0xFF1E1E1E;
};

// A readable value text for the cursor: the number, or "min〜max" for a decimated stretch.
QString envelopeText(const Envelope& e);

}  // namespace kestrine::trend
