// The hand-over from the sampling engine to a trend window: the engine calls the sink once per
// pass on its own thread and the sink copies the pass's readings into a queue under a mutex held
// only for that append; the window's render thread takes the queue whole at the display rate.
// Bounded: rows that find the queue full are dropped and counted, never waited for.
#pragma once

#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sampling/sample_sink.h"
#include "trend/trend_series.h"

namespace kestrine {
class ELM327_Info;
}

namespace kestrine::trend {

class SampleFeed final : public SampleSink {
 public:
  // Rows of one run taken from the queue: `series.size() + 1` numbers per row, the elapsed time
  // first.
  struct Segment {
    // A run started here (its series follow); false for more rows of the run already under way.
    bool started = false;
    bool ended = false;
    int viewCh = 0;
    SeriesList series;
    QDateTime runStart;
    // The run's logging period in ms when it logs, else 0 (set with `started`).
    double loggingPeriodMs = 0.0;
    std::vector<double> rows;
  };

  // `settings`, when given, tells each run's logging period, and the view mode of a run the
  // feed joins under way (`viewCh` when none is given); it is read at the run's start on the
  // engine's thread (no window changes it during a run) and must outlive the feed.
  explicit SampleFeed(std::size_t queueLimit = kDefaultQueueLimit,
                      const ELM327_Info* settings = nullptr, int viewCh = 1);

  // The numbers the queue holds at most (32 MB).
  static constexpr std::size_t kDefaultQueueLimit = std::size_t{1} << 22;

  bool isOpen() const override { return open_.load(std::memory_order_relaxed); }
  bool wantsChannelValues() const override { return true; }
  void runStarted(int viewCh) override;
  void sampled(double elapsedMs, const USB_IO_IF& USB_IO, const ORV_USB_Probe& USB_Probe) override;
  void runEnded() override;

  // The window has closed: the engine forgets the sink at its next pass.
  void close() { open_.store(false, std::memory_order_relaxed); }
  // Everything queued since the last take, oldest first. `done` hands back the segments of the
  // last take: their memory is used again, so the engine's thread does not allocate (and page in)
  // a new buffer after every take.
  std::vector<Segment> take(std::vector<Segment>&& done = {});
  // Rows dropped because the queue was full, since the feed was made.
  std::int64_t dropped() const;

 private:
  // The series of the run's view mode whose device is connected, in row order.
  static SeriesList seriesOf(int viewCh, const USB_IO_IF& USB_IO, const ORV_USB_Probe& USB_Probe);
  void readRow(double elapsedMs, const USB_IO_IF& USB_IO, const ORV_USB_Probe& USB_Probe);
  Segment& openSegment();
  void beginRun(int viewCh, const QDateTime& start);

  std::atomic<bool> open_{true};
  const std::size_t limit_;
  const ELM327_Info* const settings_;
  const int join_view_ch_;

  // The engine's thread only.
  int view_ch_ = 0;
  // Between a run's start (or the first pass of a run joined under way) and its end.
  bool in_run_ = false;
  bool listed_ = false;
  SeriesList series_;
  QDateTime run_start_;
  double logging_period_ = 0.0;
  std::vector<double> row_;

  // Guarded by mutex_: filled by the engine, emptied by the render thread.
  mutable std::mutex mutex_;
  std::vector<Segment> queue_;
  std::size_t queued_ = 0;
  std::int64_t dropped_ = 0;
  // Row memory handed back by the reader, for the next segment.
  std::vector<double> spare_;
};

}  // namespace kestrine::trend
