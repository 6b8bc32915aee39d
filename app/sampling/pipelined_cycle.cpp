/*
 * Runs the sampling loop: requests go out without waiting for the replies to earlier ones, and a
 * row clock ties each reply to the tick of its request. The two adapters give boards and probes
 * one interface, so the loop itself knows neither. Callers repeat step, then call finish once for
 * the last row. Row and pass callbacks get only a time; the values are by then in the device
 * objects, where they must be read before the next step.
 */
#include "sampling/pipelined_cycle.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"

namespace kestrine {

namespace {

using namespace std::chrono;

// A device's reply deadline from its typical reply time: its first miss.
constexpr double kDeadlineFactor = 3.0;
constexpr double kDeadlineMarginMs = 10.0;
constexpr double kShortestDeadlineMs = 50.0;
// Further misses of a silent device, one per reply bound.
constexpr int64_t kMissInterval = 250;
// How often the deadlines follow the reply times.
constexpr auto kDeadlineRefresh = milliseconds(250);
// A period of 0 waits for replies this long at most, so a stop is seen soon; and takes the
// replies that come this soon after the first in the same wake-up.
constexpr int32_t kAnswerWaitUs = 30'000;
constexpr int32_t kDrainUs = 200;

// Replies are matched by tags cast to uint8_t, which leaves negative values free to mean no reply
// or request, and a device that went away.
constexpr int32_t kNoTag = -1;
constexpr int32_t kGoneTag = -2;
constexpr int32_t kSent = 1;
constexpr int32_t kGone = -1;

class BoardPipe final : public PipeDevices {
 public:
  explicit BoardPipe(USB_IO_IF& boards) : io_(boards) {}
  int channels() const override { return std::clamp(io_.max_device, 0, 16); }
  bool connected(int c) const override { return io_.HidCh.get(static_cast<int16_t>(c)) >= 0; }
  int32_t handle(int c) const override { return io_.handleOf(static_cast<int16_t>(c)); }
  double replyTimeMs(int c) const override { return io_.replyTimeMs(static_cast<int16_t>(c)); }
  void send(const int32_t* tags, int32_t* results) override { io_.pipeSend(tags, results); }
  bool wait(int32_t timeoutUs, int32_t drainUs) override {
    return io_.pipeWait(timeoutUs, drainUs);
  }
  void take(int32_t* tags, RowClock::Sample* samples, bool* read) override {
    std::array<int32_t, kMostChannels> bytes{};
    io_.pipeTake(tags, bytes.data());
    for (int c = 0; c < kMostChannels; ++c) {
      read[c] = tags[c] >= 0;
      samples[c] = {};
      samples[c][0] = bytes[static_cast<std::size_t>(c)];
    }
  }
  void show(const bool* read, const RowClock::Sample* samples) override {
    std::array<int32_t, kMostChannels> bytes{};
    for (int c = 0; c < kMostChannels; ++c) bytes[static_cast<std::size_t>(c)] = samples[c][0];
    io_.showPass(read, bytes.data());
  }
  void setFailures(int c, int32_t failures) override {
    io_.setFailures(static_cast<int16_t>(c), failures);
  }
  void markLost(int c) override { io_.markLost(static_cast<int16_t>(c)); }
  void reattach() override { io_.reattachLost(); }
  int32_t lostAfter() const override { return USB_IO_IF::lostAfter(); }

 private:
  USB_IO_IF& io_;
};

// Pins lie in one flat array, probe by probe: with 6 inputs, pin 3 of probe 2 is at 6 * 2 + 3 =
// 15. take and show must use the same input count.
class ProbePipe final : public PipeDevices {
 public:
  explicit ProbePipe(ORV_USB_Probe& probes) : probes_(probes) {}
  int channels() const override { return std::clamp(probes_.max_device, 0, 8); }
  bool connected(int c) const override { return probes_.HidCh.get(static_cast<int16_t>(c)) >= 0; }
  int32_t handle(int c) const override { return probes_.handleOf(static_cast<int16_t>(c)); }
  double replyTimeMs(int c) const override { return probes_.replyTimeMs(static_cast<int16_t>(c)); }
  void send(const int32_t* tags, int32_t* results) override { probes_.pipeSend(tags, results); }
  bool wait(int32_t timeoutUs, int32_t drainUs) override {
    return probes_.pipeWait(timeoutUs, drainUs);
  }
  void take(int32_t* tags, RowClock::Sample* samples, bool* read) override {
    // A reply with another status leaves its pins as they were: the marks tell.
    std::array<int32_t, kPins> raw;
    raw.fill(kUnread);
    probes_.pipeTake(tags, raw.data());
    const int inputs = std::clamp(probes_.max_input, 0, 6);
    for (int c = 0; c < kMostChannels; ++c) {
      samples[c] = {};
      read[c] = c < 8 && tags[c] >= 0;
      for (int k = 0; read[c] && k < inputs; ++k) {
        const int32_t value = raw[static_cast<std::size_t>(inputs * c + k)];
        // One pin left unread makes the whole probe unread. The mark is still copied into the
        // sample but not used, as takeReplies skips such samples.
        if (value == kUnread) read[c] = false;
        samples[c][static_cast<std::size_t>(k)] = value;
      }
    }
  }
  void show(const bool* read, const RowClock::Sample* samples) override {
    std::array<int32_t, kPins> raw{};
    const int inputs = std::clamp(probes_.max_input, 0, 6);
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < inputs; ++k)
        raw[static_cast<std::size_t>(inputs * c + k)] = samples[c][static_cast<std::size_t>(k)];
    probes_.showPass(read, raw.data());
    // Probe values are calculated on every show; for boards the engine's callbacks do it, and only
    // when channel values are wanted.
    probes_.DataCalculation();
  }
  void setFailures(int c, int32_t failures) override {
    probes_.setFailures(static_cast<int16_t>(c), failures);
  }
  void markLost(int c) override { probes_.markLost(static_cast<int16_t>(c)); }
  void reattach() override { probes_.reattachLost(); }
  int32_t lostAfter() const override { return ORV_USB_Probe::lostAfter(); }

 private:
  static constexpr std::size_t kPins = 49;
  static constexpr int32_t kUnread = -1;
  ORV_USB_Probe& probes_;
};

}  // namespace

std::unique_ptr<PipeDevices> pipeDevicesOf(USB_IO_IF& boards) {
  return std::make_unique<BoardPipe>(boards);
}

std::unique_ptr<PipeDevices> pipeDevicesOf(ORV_USB_Probe& probes) {
  return std::make_unique<ProbePipe>(probes);
}

// A period of 0 or less means as fast as the devices answer, yet the clock gets at least 1. In the
// tick arrays -1 means nothing shown or read; handles are kept so that step can notice a change.
// The devices must outlive the cycle.
PipelinedCycle::PipelinedCycle(PipeDevices& devices, int64_t periodMs, bool rows)
    : devices_(devices),
      period_(std::max<int64_t>(0, periodMs)),
      rows_(rows),
      lost_after_(devices.lostAfter()),
      start_(Clock::now()),
      clock_(PipeDevices::kMostChannels, kDepth, std::max<int64_t>(1, periodMs), kGiveUpTicks),
      channels_(std::clamp(devices.channels(), 0, PipeDevices::kMostChannels)) {
  for (int c = 0; c < channels_; ++c) handles_[static_cast<std::size_t>(c)] = devices_.handle(c);
  shown_tick_.fill(-1);
  newest_tick_.fill(-1);
  deadline_ms_.fill(static_cast<double>(kGiveUpTicks));
}

int64_t PipelinedCycle::tickNow() const {
  return duration_cast<milliseconds>(Clock::now() - start_).count();
}

bool PipelinedCycle::anyConnected() const {
  for (int c = 0; c < channels_; ++c)
    if (devices_.connected(c)) return true;
  return false;
}

// The order matters: replies are taken first, so they can still enter a row due now and are not
// counted as misses. Handles are compared after reattach, so a device taken back is cleared of its
// old state before sendRequests reaches it.
void PipelinedCycle::step(const Shown& onRow, const Shown& onPass) {
  const int64_t tick = tickNow();
  takeReplies(onRow);
  if (rows_) {
    if (period_ == 0) {
      // The values taken made their rows; without devices a row per tick, as the clock gives.
      if (!anyConnected() && tick != last_tick_) showRow({}, static_cast<double>(tick), onRow);
    } else {
      takeRows(tick, onRow);
    }
  }
  if (std::any_of(fresh_.begin(), fresh_.end(), [](bool f) { return f; })) {
    // A pass shows every device that is answering with its newest value, so a device whose reply
    // came a tick after the others' is not a gap in the trend.
    std::array<bool, PipeDevices::kMostChannels> read{};
    bool same = true;
    for (std::size_t c = 0; c < read.size(); ++c) {
      read[c] = newest_tick_[c] >= 0 && answering_[c];
      // A row shown in this step may have put older values into the device objects, so the newest
      // must go back before onPass. If the same devices with the same request ticks are already
      // shown, that is skipped.
      same = same && read[c] == shown_read_[c] && (!read[c] || newest_tick_[c] == shown_tick_[c]);
    }
    if (!same) {
      devices_.show(read.data(), newest_.data());
      shown_read_ = read;
      for (std::size_t c = 0; c < read.size(); ++c) shown_tick_[c] = read[c] ? newest_tick_[c] : -1;
    }
    onPass(static_cast<double>(tickNow()));
    fresh_.fill(false);
  }
  countFailures(tick);
  clock_.giveUp(tick);
  devices_.reattach();
  for (int c = 0; c < channels_; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const int32_t handle = devices_.handle(c);
    if (handle == handles_[i]) continue;
    // Closed, or taken back with another handle: nothing of the old one is out any more.
    handles_[i] = handle;
    clock_.forget(c);
    pending_[i].reset();
    newest_tick_[i] = -1;
    answering_[i] = false;
  }
  sendRequests(tick);
  last_tick_ = tick;
  if (period_ == 0 && anyConnected()) {
    devices_.wait(kAnswerWaitUs, kDrainUs);
    return;
  }
  // The wake-up time is counted from start_, so delays do not add up. A step begun at tick 12
  // sleeps until 13; if it ran until 15, the next one follows at once and ticks 13 and 14 get no
  // step.
  std::this_thread::sleep_until(start_ + milliseconds(tick + 1));
}

// Writes the values of the unfinished row without fetching more replies. A row without values is
// dropped, even when no device is connected.
void PipelinedCycle::finish(const Shown& onRow) {
  if (!rows_) return;
  if (period_ == 0) {
    if (std::any_of(pending_.begin(), pending_.end(), [](const auto& p) { return p.has_value(); }))
      showRow({pending_.begin(), pending_.end()}, static_cast<double>(tickNow()), onRow);
    return;
  }
  // The open row, when a value reached it.
  const int64_t row = clock_.openRow();
  const auto values = clock_.take();
  if (std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
    showRow(values, static_cast<double>(row * period_), onRow);
}

void PipelinedCycle::takeReplies(const Shown& onRow) {
  std::array<int32_t, PipeDevices::kMostChannels> tags;
  tags.fill(kNoTag);
  std::array<RowClock::Sample, PipeDevices::kMostChannels> samples{};
  std::array<bool, PipeDevices::kMostChannels> read{};
  devices_.take(tags.data(), samples.data(), read.data());
  for (int c = 0; c < channels_; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (tags[i] == kGoneTag) {
      if (devices_.handle(c) >= 0) devices_.markLost(c);
      continue;
    }
    if (tags[i] < 0) continue;
    const std::optional<int64_t> requested = clock_.answered(c, static_cast<uint8_t>(tags[i]));
    // The reply of a request given up: dropped.
    if (!requested) continue;
    // A reply to a known request shows that the device answers and clears its misses, even without
    // a usable value; only the value is then skipped.
    devices_.setFailures(c, 0);
    answering_[i] = true;
    if (!read[i]) continue;
    newest_[i] = samples[i];
    // Values go by the tick of their request, not of their arrival: asked at 42 and answered at
    // 47, a value is filed under 42.
    newest_tick_[i] = *requested;
    fresh_[i] = true;
    if (!rows_) continue;
    if (period_ > 0) {
      clock_.land(c, *requested, samples[i]);
      continue;
    }
    // A period of 0: a device answering again ends the row, which holds every device's newest
    // value since the row before.
    if (pending_[i]) {
      // In whole milliseconds, as the run's clock counts.
      showRow({pending_.begin(), pending_.end()}, static_cast<double>(tickNow()), onRow);
      // All devices start the next row empty. If replies come from devices 0, 1 and 0, the first
      // two form a row and the third opens the next one.
      for (auto& value : pending_) value.reset();
    }
    pending_[i] = RowClock::Reading{*requested, samples[i]};
  }
}

void PipelinedCycle::takeRows(int64_t tick, const Shown& onRow) {
  const bool connected = anyConnected();
  // After a late step several rows can be due and are written in order. take moves the clock on,
  // so the row number must be read before it; row 7 at a period of 20 has the time 140.
  while (clock_.rowDue(tick)) {
    const int64_t row = clock_.openRow();
    const auto values = clock_.take();
    // A row no device gave is not written; without devices the clock alone makes the rows.
    if (connected &&
        std::none_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); }))
      continue;
    showRow(values, static_cast<double>(row * period_), onRow);
  }
}

// Puts the row into the device objects before onRow reads them, with devices that gave no value
// passed as not read. What was shown is noted so that step can avoid showing it twice.
void PipelinedCycle::showRow(const std::vector<std::optional<RowClock::Reading>>& row,
                             double timeMs, const Shown& onRow) {
  std::array<bool, PipeDevices::kMostChannels> read{};
  std::array<RowClock::Sample, PipeDevices::kMostChannels> samples{};
  for (std::size_t c = 0; c < row.size() && c < read.size(); ++c) {
    if (!row[c]) continue;
    read[c] = true;
    samples[c] = row[c]->value;
  }
  devices_.show(read.data(), samples.data());
  shown_read_ = read;
  for (std::size_t c = 0; c < read.size(); ++c) shown_tick_[c] = read[c] ? row[c]->tick : -1;
  onRow(timeMs);
}

void PipelinedCycle::countFailures(int64_t tick) {
  const Clock::time_point now = Clock::now();
  const bool refresh = now - deadlines_taken_ >= kDeadlineRefresh;
  if (refresh) deadlines_taken_ = now;
  for (int c = 0; c < channels_; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (!devices_.connected(c) || devices_.handle(c) < 0) continue;
    if (refresh) {
      const double typical = devices_.replyTimeMs(c);
      // A typical 10 ms gives 3 * 10 + 10 = 40, raised to 50; 30 ms gives 100 unless kGiveUpTicks
      // is lower. A negative time means none is known yet, and the longest deadline holds.
      deadline_ms_[i] = typical < 0
                            ? static_cast<double>(kGiveUpTicks)
                            : std::clamp(kDeadlineFactor * typical + kDeadlineMarginMs,
                                         kShortestDeadlineMs, static_cast<double>(kGiveUpTicks));
    }
    const std::optional<int64_t> since = clock_.waitingSince(c);
    if (!since) continue;
    const double age = static_cast<double>(tick - *since);
    if (age < deadline_ms_[i]) continue;
    // The count comes from the age alone, so steps that run often do not raise it. With a deadline
    // of 50, an age of 50 is 1 miss, 299 is still 1, and 300 is 2.
    const auto misses =
        static_cast<int32_t>(1 + static_cast<int64_t>(age - deadline_ms_[i]) / kMissInterval);
    // From the first miss the device is left out of passes, even before it counts as lost; its
    // next accepted reply brings it back.
    answering_[i] = false;
    if (misses < lost_after_) {
      devices_.setFailures(c, misses);
      continue;
    }
    devices_.markLost(c);
  }
}

void PipelinedCycle::sendRequests(int64_t tick) {
  std::vector<RowClock::Request> requests = clock_.requestsFor(tick);
  // As fast as the devices answer: every device keeps its two requests out.
  if (period_ == 0)
    for (const RowClock::Request& more : clock_.requestsFor(tick)) requests.push_back(more);
  std::array<int32_t, PipeDevices::kMostChannels> tags;
  tags.fill(kNoTag);
  std::array<int32_t, PipeDevices::kMostChannels> results{};
  bool any = false;
  for (const RowClock::Request& request : requests) {
    if (request.device < channels_ && devices_.connected(request.device) &&
        devices_.handle(request.device) >= 0) {
      tags[static_cast<std::size_t>(request.device)] = request.tag;
      any = true;
    } else {
      clock_.unsent(request);
    }
  }
  if (!any) return;
  devices_.send(tags.data(), results.data());
  for (const RowClock::Request& request : requests) {
    const auto i = static_cast<std::size_t>(request.device);
    // Requests without a tag were already given back above. Any result other than kSent returns
    // the request to the clock, but only kGone marks the device lost.
    if (tags[i] == kNoTag || results[i] == kSent) continue;
    clock_.unsent(request);
    if (results[i] == kGone) devices_.markLost(request.device);
  }
}

}  // namespace kestrine
