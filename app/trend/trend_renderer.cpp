#include "trend_renderer.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QFileInfo>
#include <exception>
#include <new>

#include "trend/log_reader.h"

namespace kestrine::trend {

namespace {

// Rows are taken from the feed at least this often, so its queue stays short while no frame is
// asked for (a minimised window).
constexpr int kDrainIntervalMs = 100;
constexpr int kRenderNice = 10;
const QString kNoData = QStringLiteral("データなし (計測を開始すると表示します)");
const QString kNoLogRows = QStringLiteral("ログに行がありません");

// Processor time of the calling thread: what a frame costs, not counting the waits of a thread
// that runs below the others.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

// Everything here runs in the render thread and belongs to it.
class TrendRenderer::Worker : public QObject {
 public:
  Worker(std::shared_ptr<SampleFeed> feed, QObject* context, TrendReceiver* receiver)
      : feed_(std::move(feed)), context_(context), receiver_(receiver) {
    drain_timer_->setInterval(kDrainIntervalMs);
    connect(drain_timer_, &QTimer::timeout, this, [this] { drainCaught(); });
  }

  void start() {
    // Below the sampling loop's threads (and the simulator or devices they wait on): the frames
    // take what processor time is left over rather than delaying a pass. Linux gives each
    // thread its own nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRenderNice);
    drain_timer_->start();
  }

  // Nothing thrown here may leave the thread: Qt cannot pass an exception through its event
  // loop, so one would end the whole program, a run in progress with it. A failed frame is answered
  // with an empty one (the window waits for an answer before it asks again) and named; a log that
  // cannot be taken in is refused with its reason.
  void render(const PlotRequest& request, bool fromLog) {
    try {
      draw(request, fromLog);
    } catch (const std::exception& e) {
      renderFailed(reasonOf(e));
    } catch (...) {
      renderFailed(QStringLiteral("不明な失敗"));
    }
  }

  void keepLiveOnlyFor(int viewCh) {
    // A run of that view already taken in (its start raced the window's change) stays.
    drainCaught();
    if (live_ && !listsSameSeries(live_view_, viewCh)) live_.reset();
  }

  void openLogs(const QStringList& paths) {
    try {
      readLogs(paths);
    } catch (const std::exception& e) {
      logFailed(paths, reasonOf(e));
    } catch (...) {
      logFailed(paths, QStringLiteral("不明な失敗"));
    }
  }

 private:
  static QString reasonOf(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return QStringLiteral("メモリが足りません");
    return QString::fromLocal8Bit(e.what());
  }

  void renderFailed(const QString& why) {
    post([](TrendReceiver& r) { r.frameReady(QImage(), PlotResult()); });
    failed(QStringLiteral("描画できませんでした: ") + why);
  }

  void failed(const QString& what) {
    qWarning("trend: %s", qUtf8Printable(what));
    post([what](TrendReceiver& r) { r.workerFailed(what); });
  }

  void logFailed(const QStringList& paths, const QString& why) {
    log_.reset();
    QStringList problems;
    for (const QString& path : paths)
      problems << detail::unreadable(QFileInfo(path).fileName(), why);
    post([problems](TrendReceiver& r) { r.logOpened({}, QDateTime(), {}, problems); });
  }

  void draw(PlotRequest request, bool fromLog) {
    const double started = threadCpuMs();
    drainFeed();
    const TrendHistory* history = fromLog ? log_.get() : live_.get();
    const TrendHistory empty(0, {1, 2});
    if (!history) history = &empty;
    request.emptyText = fromLog ? kNoLogRows : kNoData;
    // Two images in turn: the window lets go of the older one when the newer arrives, so this
    // one is normally no longer shared and is drawn over in place, not copied first.
    QImage& image = images_[next_image_];
    next_image_ = 1 - next_image_;
    PlotResult result = TrendPlot::render(image, *history, request, &scratch_);
    result.renderMs = threadCpuMs() - started;
    post([image, result](TrendReceiver& r) { r.frameReady(image, result); });
  }

  void readLogs(const QStringList& paths) {
    log_.reset();
    TrendLog log = readLogFiles(paths);
    const std::size_t width = log.series.size();
    log_ = std::make_unique<TrendHistory>(static_cast<int>(width));
    // A log's rows come at its logging period, or the passes' pace where that was slower.
    log_->setRowPeriod(medianSpacing(log.times));
    for (std::size_t row = 0; row < log.rowCount(); ++row)
      log_->append(log.times[row], std::span<const double>(&log.values[row * width], width));
    post([series = log.series, start = log.runStart, files = log.files, problems = log.problems](
             TrendReceiver& r) { r.logOpened(series, start, files, problems); });
  }

  void post(std::function<void(TrendReceiver&)> call) {
    TrendReceiver* receiver = receiver_;
    QMetaObject::invokeMethod(
        context_, [receiver, call = std::move(call)] { call(*receiver); }, Qt::QueuedConnection);
  }

  void drainCaught() {
    try {
      drainFeed();
    } catch (const std::exception& e) {
      failed(QStringLiteral("ライブの行を取り込めませんでした: ") + reasonOf(e));
    }
  }

  void drainFeed() {
    if (!feed_) return;
    std::vector<SampleFeed::Segment> segments = feed_->take(std::move(drained_));
    for (SampleFeed::Segment& segment : segments) {
      if (segment.started) {
        const int width = static_cast<int>(segment.series.size());
        if (live_ && live_->seriesCount() == width)
          live_->clear();
        else
          live_ = std::make_unique<TrendHistory>(width);
        // Passes faster than the logging period are no hole; the passes' own pace counts too.
        live_->setRowPeriod(segment.loggingPeriodMs);
        live_view_ = segment.viewCh;
        post([series = segment.series, start = segment.runStart,
              view = segment.viewCh](TrendReceiver& r) { r.liveSeries(series, start, view); });
      }
      if (!live_) continue;
      const auto stride = static_cast<std::size_t>(live_->seriesCount()) + 1;
      for (std::size_t at = 0; at + stride <= segment.rows.size(); at += stride)
        live_->append(segment.rows[at], std::span<const double>(&segment.rows[at + 1], stride - 1));
    }
    drained_ = std::move(segments);
  }

  std::shared_ptr<SampleFeed> feed_;
  // The window; it ends this thread before it goes.
  QObject* context_;
  TrendReceiver* receiver_;
  std::unique_ptr<TrendHistory> live_;
  // The view mode of the live rows' run.
  int live_view_ = 0;
  std::unique_ptr<TrendHistory> log_;
  // The last segments taken, handed back to the feed at the next take.
  std::vector<SampleFeed::Segment> drained_;
  QImage images_[2];
  int next_image_ = 0;
  PlotScratch scratch_;
  // A child, so it moves into the render thread with the worker.
  QTimer* drain_timer_ = new QTimer(this);
};

TrendRenderer::TrendRenderer(std::shared_ptr<SampleFeed> feed, QObject* receiverContext,
                             TrendReceiver* receiver)
    : worker_(new Worker(std::move(feed), receiverContext, receiver)) {
  thread_.setObjectName(QStringLiteral("trend render"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  QMetaObject::invokeMethod(
      worker_, [worker = worker_] { worker->start(); }, Qt::QueuedConnection);
}

TrendRenderer::~TrendRenderer() {
  thread_.quit();
  thread_.wait();
}

void TrendRenderer::requestFrame(const PlotRequest& request, bool fromLog) {
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, request, fromLog] { worker->render(request, fromLog); },
      Qt::QueuedConnection);
}

void TrendRenderer::keepLiveOnlyFor(int viewCh) {
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, viewCh] { worker->keepLiveOnlyFor(viewCh); },
      Qt::QueuedConnection);
}

void TrendRenderer::openLogs(const QStringList& paths) {
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, paths] { worker->openLogs(paths); }, Qt::QueuedConnection);
}

}  // namespace kestrine::trend
