// The run's read cycle: requests go out on every millisecond tick of the run's clock to each
// device with fewer than two on their way, replies are taken as they come, and rows are made by
// RowClock's rule (with a logging period), or, with a period of 0, each time a device answers
// again (the row then holds every device's newest value since the last row). One device's pace
// holds up no other. Runs on the sampling thread; owns nothing shared.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sampling/row_clock.h"

namespace kestrine {

class USB_IO_IF;
class ORV_USB_Probe;

// The devices of one kind (boards or probes) as the cycle drives them, channel by channel.
class PipeDevices {
 public:
  static constexpr int kMostChannels = 17;
  virtual ~PipeDevices() = default;
  virtual int channels() const = 0;
  virtual bool connected(int c) const = 0;
  virtual int32_t handle(int c) const = 0;
  virtual double replyTimeMs(int c) const = 0;
  virtual void send(const int32_t* tags, int32_t* results) = 0;
  virtual bool wait(int32_t timeoutUs, int32_t drainUs) = 0;
  // Each channel's next reply: tags[c] (-1 none, -2 gone); read[c] whether it carried readings,
  // then in samples[c].
  virtual void take(int32_t* tags, RowClock::Sample* samples, bool* read) = 0;
  // Puts a pass of these readings into the device object (read[c]: the channel answered in it).
  virtual void show(const bool* read, const RowClock::Sample* samples) = 0;
  virtual void setFailures(int c, int32_t failures) = 0;
  virtual void markLost(int c) = 0;
  virtual void reattach() = 0;
  virtual int32_t lostAfter() const = 0;
};

// The adapters of the two device objects.
std::unique_ptr<PipeDevices> pipeDevicesOf(USB_IO_IF& boards);
std::unique_ptr<PipeDevices> pipeDevicesOf(ORV_USB_Probe& probes);

class PipelinedCycle {
 public:
  using Clock = std::chrono::steady_clock;
  // A row or a pass is shown in the device object when these are called, with its time in ms
  // from the cycle's start.
  using Shown = std::function<void(double timeMs)>;

  // A row every `periodMs` ticks; 0: as fast as the devices answer. Without `rows` no row is made.
  PipelinedCycle(PipeDevices& devices, int64_t periodMs, bool rows);

  // One wake-up: the replies that came, the rows due, a pass of the newest readings when any
  // came, the requests, then the wait for the next tick (a period of 0: for the next replies).
  void step(const Shown& onRow, const Shown& onPass);
  // The run ends: the open row, when it holds a value.
  void finish(const Shown& onRow);

  Clock::time_point start() const { return start_; }

 private:
  static constexpr int kDepth = 2;
  static constexpr int64_t kGiveUpTicks = 250;

  int64_t tickNow() const;
  void takeReplies(const Shown& onRow);
  void takeRows(int64_t tick, const Shown& onRow);
  void showRow(const std::vector<std::optional<RowClock::Reading>>& row, double timeMs,
               const Shown& onRow);
  void countFailures(int64_t tick);
  void sendRequests(int64_t tick);
  bool anyConnected() const;

  PipeDevices& devices_;
  int64_t period_;
  bool rows_;
  int32_t lost_after_;
  Clock::time_point start_;
  RowClock clock_;
  int channels_;
  std::array<int32_t, PipeDevices::kMostChannels> handles_{};
  // The newest readings (their request's tick, -1 for none since the device was opened), which
  // came since the last pass, and the devices that answer within their deadlines.
  std::array<RowClock::Sample, PipeDevices::kMostChannels> newest_{};
  std::array<bool, PipeDevices::kMostChannels> fresh_{};
  std::array<bool, PipeDevices::kMostChannels> answering_{};
  // What the device object shows now: the last row or pass.
  std::array<bool, PipeDevices::kMostChannels> shown_read_{};
  std::array<int64_t, PipeDevices::kMostChannels> shown_tick_{};
  std::array<int64_t, PipeDevices::kMostChannels> newest_tick_{};
  // A period of 0: the row being filled.
  std::array<std::optional<RowClock::Reading>, PipeDevices::kMostChannels> pending_{};
  std::array<double, PipeDevices::kMostChannels> deadline_ms_{};
  Clock::time_point deadlines_taken_{};
  int64_t last_tick_ = -1;
};

}  // namespace kestrine
