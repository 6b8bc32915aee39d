// The trend window's render thread: owns the live history (filled from the sample feed) and the
// history of an opened log, and draws frames on request. The window talks to it only by posting
// calls into its thread and gets frames and news back by calls posted into the window's thread,
// so neither the sampling loop nor the window waits for drawing.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "trend/sample_feed.h"
#include "trend/trend_history.h"
#include "trend/trend_plot.h"
#include "trend/trend_series.h"

namespace kestrine::trend {

// What the render thread tells the window (in the window's thread).
class TrendReceiver {
 public:
  virtual ~TrendReceiver() = default;
  virtual void frameReady(const QImage& image, const PlotResult& result) = 0;
  // A run of view mode viewCh began (live, or joined under way), with its series and its start
  // on the clock.
  virtual void liveSeries(const SeriesList& series, const QDateTime& runStart, int viewCh) = 0;
  virtual void logOpened(const SeriesList& series, const QDateTime& runStart,
                         const QStringList& files, const QStringList& problems) = 0;
  // Work of the render thread failed (what it threw was caught there); `what` says which.
  virtual void workerFailed(const QString& what) = 0;
};

class TrendRenderer {
 public:
  // `receiver` lives in the thread that makes the renderer and must outlive it.
  TrendRenderer(std::shared_ptr<SampleFeed> feed, QObject* receiverContext,
                TrendReceiver* receiver);
  ~TrendRenderer();
  TrendRenderer(const TrendRenderer&) = delete;
  TrendRenderer& operator=(const TrendRenderer&) = delete;

  // Posted into the render thread; the answers come back through the receiver.
  void requestFrame(const PlotRequest& request, bool fromLog);
  void openLogs(const QStringList& paths);
  // Drops the live rows unless their run lists the series of view mode viewCh.
  void keepLiveOnlyFor(int viewCh);

 private:
  class Worker;
  QThread thread_;
  // Lives in thread_; deleted there when the thread ends.
  Worker* worker_ = nullptr;
};

}  // namespace kestrine::trend
