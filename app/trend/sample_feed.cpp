/*
 * Copies each sampling pass into a flat row of doubles and queues the rows in segments for another
 * thread. The first pass of a run fixes the list of series, and from then on a row is the elapsed
 * time followed by one number per series in that order. The engine calls runStarted, then sampled
 * once per pass, then runEnded; take swaps the whole queue out and gives back used buffers. A row
 * is built without the lock, since only the queue, its counters and the spare buffer are shared.
 */
#include "sample_feed.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "settings/elm327_info.h"

namespace kestrine::trend {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SeriesInfo makeSeries(SeriesInfo::Kind kind, int device, int sub) {
  SeriesInfo info;
  info.kind = kind;
  info.device = device;
  info.sub = sub;
  info.name = seriesName(kind, device, sub);
  return info;
}

}  // namespace

SampleFeed::SampleFeed(std::size_t queueLimit, const ELM327_Info* settings, int viewCh)
    : limit_(queueLimit), settings_(settings), join_view_ch_(viewCh) {}

// In view mode 4 the probe inputs alone are listed, numbered from 1. Otherwise the channel values
// of all connected devices come first and then eight bits per device: with devices 0 and 2
// connected that makes 2 + 16 = 18 series, or 19 numbers per row.
SeriesList SampleFeed::seriesOf(int viewCh, const USB_IO_IF& USB_IO,
                                const ORV_USB_Probe& USB_Probe) {
  SeriesList series;
  using Kind = SeriesInfo::Kind;
  if (viewCh == 4) {
    forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
      for (int a = 1; a <= USB_Probe.max_input; ++a) series.push_back(makeSeries(Kind::Pin, p, a));
    });
    return series;
  }
  forEachConnected(USB_IO.HidCh, USB_IO.max_device,
                   [&](int16_t i) { series.push_back(makeSeries(Kind::ChannelValue, i, 0)); });
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
    for (int k = 0; k < 8; ++k) series.push_back(makeSeries(Kind::Bit, i, k));
  });
  return series;
}

void SampleFeed::runStarted(int viewCh) {
  beginRun(viewCh, QDateTime::currentDateTime());
}

// Clearing `listed_` leaves the listing of the series to the run's first pass.
void SampleFeed::beginRun(int viewCh, const QDateTime& start) {
  view_ch_ = viewCh;
  in_run_ = true;
  listed_ = false;
  run_start_ = start;
  logging_period_ = settings_ && settings_->t_LogSave_Enable == 1
                        ? std::max(0.0, static_cast<double>(settings_->t_LogSampling))
                        : 0.0;
}

void SampleFeed::readRow(double elapsedMs, const USB_IO_IF& USB_IO,
                         const ORV_USB_Probe& USB_Probe) {
  row_.clear();
  row_.push_back(elapsedMs);
  for (const SeriesInfo& s : series_) {
    const auto device = static_cast<int16_t>(s.device);
    switch (s.kind) {
      case SeriesInfo::Kind::ChannelValue:
        // A device that was not read gives NaN rather than no number, which keeps the row's length
        // and the place of each series fixed.
        row_.push_back(USB_IO.valueReadInLastPass(device) ? USB_IO.USBIO_Value.get(device) : kNaN);
        break;
      case SeriesInfo::Kind::Bit:
        row_.push_back(
            USB_IO.readInLastPass(device)
                ? USB_IO.USBIO_J1_MakeData_Bit.get(static_cast<int16_t>(8 * s.device + s.sub))
                : kNaN);
        break;
      case SeriesInfo::Kind::Pin:
        // Inputs count from 1 but the array from 0: if max_input is 4, input 3 of device 1 is at 4
        // * 1 + 3 - 1 = 6.
        row_.push_back(USB_Probe.readInLastPass(device)
                           ? USB_Probe.USBProbe_Value.get(
                                 static_cast<int16_t>(USB_Probe.max_input * s.device + s.sub - 1))
                           : kNaN);
        break;
    }
  }
}

// The mutex must be held. A new segment is needed once take has emptied the queue or the last run
// has ended; its `started` stays false, as sampled queues a run's opening segment itself.
SampleFeed::Segment& SampleFeed::openSegment() {
  if (queue_.empty() || queue_.back().ended) {
    queue_.emplace_back();
    queue_.back().viewCh = view_ch_;
    queue_.back().rows.swap(spare_);
  }
  return queue_.back();
}

void SampleFeed::sampled(double elapsedMs, const USB_IO_IF& USB_IO,
                         const ORV_USB_Probe& USB_Probe) {
  // A feed added during a run gets no start: its first pass tells when the run began, and the
  // settings, which stay as they are during a run, its view mode.
  if (!in_run_)
    beginRun(settings_ ? settings_->t_ViewCh : join_view_ch_,
             QDateTime::currentDateTime().addMSecs(-std::llround(elapsedMs)));
  const bool starting = !listed_;
  if (starting) {
    series_ = seriesOf(view_ch_, USB_IO, USB_Probe);
    listed_ = true;
  }
  readRow(elapsedMs, USB_IO, USB_Probe);
  const std::lock_guard lock(mutex_);
  if (starting) {
    // A run's first segment must reach the window even when the queue is full.
    Segment segment;
    segment.started = true;
    segment.viewCh = view_ch_;
    segment.series = series_;
    segment.runStart = run_start_;
    segment.loggingPeriodMs = logging_period_;
    segment.rows.swap(spare_);
    queue_.push_back(std::move(segment));
  }
  // The limit counts numbers, not rows. A row is taken whole or dropped whole, so the reader can
  // step through `rows` by a fixed width.
  if (queued_ + row_.size() > limit_) {
    ++dropped_;
    return;
  }
  Segment& segment = openSegment();
  segment.rows.insert(segment.rows.end(), row_.begin(), row_.end());
  queued_ += row_.size();
}

void SampleFeed::runEnded() {
  const std::lock_guard lock(mutex_);
  // When take has just emptied the queue, this adds a segment without rows only to carry the end.
  // A run that had no pass queues nothing.
  if (listed_) openSegment().ended = true;
  listed_ = false;
  in_run_ = false;
}

std::vector<SampleFeed::Segment> SampleFeed::take(std::vector<Segment>&& done) {
  std::vector<double> spare;
  for (Segment& segment : done)
    if (segment.rows.capacity() > spare.capacity()) spare.swap(segment.rows);
  spare.clear();
  std::vector<Segment> taken;
  // The rest of `done` is freed here, outside the lock and off the engine's thread.
  done.clear();
  const std::lock_guard lock(mutex_);
  taken.swap(queue_);
  queued_ = 0;
  // The larger buffer is kept for the next segment. `spare` was declared before the lock, so what
  // it still holds is freed after the mutex is released.
  if (spare.capacity() > spare_.capacity()) spare_.swap(spare);
  return taken;
}

std::int64_t SampleFeed::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace kestrine::trend
