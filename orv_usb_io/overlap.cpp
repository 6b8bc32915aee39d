#include "orv_usb_io/overlap.h"

#include <liburing.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/pipe.h"

namespace kestrine::usbio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kReplyBound = std::chrono::milliseconds(hid::kReplyTimeoutMs);

// --- What the cycles keep about each device between calls -------------------------------------

// A request that missed its deadline and may still be answered.
struct Outstanding {
  uint8_t tag = 0;
  Clock::time_point sent;
};

class ReplyTimes {
 public:
  void add(Clock::duration time) {
    times_[next_] = time;
    next_ = (next_ + 1) % times_.size();
    count_ = std::min(count_ + 1, times_.size());
  }
  std::optional<Clock::duration> slowest() const {
    if (count_ == 0) return std::nullopt;
    return *std::max_element(times_.begin(), times_.begin() + count_);
  }
  // The median: one late reply does not make a device look slow.
  std::optional<Clock::duration> typical() const {
    if (count_ == 0) return std::nullopt;
    std::array<Clock::duration, kRecentReplies> sorted = times_;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
    return *middle;
  }

 private:
  std::array<Clock::duration, kRecentReplies> times_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

class DeviceWriter;

struct DeviceState {
  bool socket = false;
  ReplyTimes replies;
  std::optional<Outstanding> outstanding;
  bool unanswered = false;  // its last request went unanswered for kReplyBound
  int ring_writes = 0;      // writes submitted to a ring and not yet completed
  std::shared_ptr<DeviceWriter> writer;
};

// A cycle's copy of a device's state, taken when it starts.
struct DeviceView {
  bool socket = false;
  std::optional<Clock::duration> slowest;  // of its recent replies; none yet
  std::optional<Outstanding> outstanding;
  bool unanswered = false;
  bool writing = false;  // a write of an earlier cycle is still under way
};

Clock::duration deadline_of(const DeviceView& view, const CycleOptions& options) {
  if (options.deadlines == Deadlines::kFixed || !view.slowest) return kReplyBound;
  return std::clamp(kDeadlineFactor * *view.slowest + std::chrono::milliseconds(kDeadlineMarginMs),
                    Clock::duration(options.shortest_deadline), kReplyBound);
}

// What a cycle leaves about a device when it ends.
struct DeviceOutcome {
  int32_t handle = hid::kNoHandle;
  std::optional<Outstanding> outstanding;
  std::vector<Clock::duration> reply_times;
  bool unanswered = false;
};

// Every device's state, by handle value, guarded by mutex_. A cycle reads it once when it starts
// and writes it once when it ends; the caller runs one cycle at a time per handle.
class Devices {
 public:
  DeviceView view(int32_t handle) {
    const std::lock_guard lock(mutex_);
    DeviceState& state = state_of(handle);
    return {state.socket, state.replies.slowest(), state.outstanding, state.unanswered,
            state.ring_writes > 0};
  }

  void record(const DeviceOutcome& outcome) {
    const std::lock_guard lock(mutex_);
    DeviceState& state = state_of(outcome.handle);
    state.outstanding = outcome.outstanding;
    state.unanswered = outcome.unanswered;
    for (const Clock::duration time : outcome.reply_times) state.replies.add(time);
  }

  std::shared_ptr<DeviceWriter> writer_of(int32_t handle);

  std::optional<Clock::duration> typical_reply(int32_t handle) {
    const std::lock_guard lock(mutex_);
    const auto found = states_.find(handle);
    if (found == states_.end()) return std::nullopt;
    return found->second.replies.typical();
  }

  void add_reply_time(int32_t handle, Clock::duration time) {
    const std::lock_guard lock(mutex_);
    state_of(handle).replies.add(time);
  }

  void ring_write_started(int32_t handle) {
    const std::lock_guard lock(mutex_);
    ++state_of(handle).ring_writes;
  }
  void ring_write_ended(int32_t handle) {
    const std::lock_guard lock(mutex_);
    const auto found = states_.find(handle);
    if (found != states_.end() && found->second.ring_writes > 0) --found->second.ring_writes;
  }

  // The device's writer, if any, for the caller to end outside the lock.
  std::shared_ptr<DeviceWriter> forget(int32_t handle) noexcept {
    const std::lock_guard lock(mutex_);
    const auto found = states_.find(handle);
    if (found == states_.end()) return nullptr;
    std::shared_ptr<DeviceWriter> writer = std::move(found->second.writer);
    states_.erase(found);
    return writer;
  }

 private:
  DeviceState& state_of(int32_t handle) {
    const auto [found, added] = states_.try_emplace(handle);
    if (added) found->second.socket = hid::is_socket(handle);
    return found->second;
  }

  std::mutex mutex_;
  std::unordered_map<int32_t, DeviceState> states_;
};

// Destroyed when the library is unloaded, joining the writers still there.
Devices& devices() {
  static Devices all;
  return all;
}

// --- Writer threads: where io_uring is refused, and the cycle before it -----------------------

// A request as a writer sends it, copied out of the caller's arrays: those may change once the
// cycle is over while a writer is still at work.
struct Request {
  int32_t handle = hid::kNoHandle;
  int32_t out_len = 0;
  hid::Payload payload{};
  Clock::time_point deadline;
  bool tell_written = false;  // signal the caller after a write that succeeded too
};

// Shared by the calling thread and the writers of one cycle; the last to let go frees it.
struct WriterCycle {
  std::mutex mutex;
  // Guarded by mutex. wake_fd is the caller's eventfd, -1 once the caller has stopped waiting (no
  // descriptor outlives the call); a writer signals it after a failed write.
  int wake_fd = -1;
  // By exchange index: set by the writer once it has written (nullopt) or failed.
  std::vector<std::optional<std::optional<hid::ExchangeResult>>> written;
  int unwritten = 0;  // requests handed to writers and not yet written
  std::condition_variable all_written;
};

void write_request(WriterCycle& cycle, const Request& request, std::size_t index) {
  // Past the deadline the caller has stopped waiting: a late request's reply would be taken by
  // the next cycle's request with the same tag.
  const std::optional<hid::ExchangeResult> failure =
      Clock::now() < request.deadline
          ? hid::send_request(request.handle, request.payload, request.out_len)
          : hid::ExchangeResult::kNoReply;
  const std::lock_guard lock(cycle.mutex);
  cycle.written[index] = failure;
  --cycle.unwritten;
  cycle.all_written.notify_all();
  if ((!failure && !request.tell_written) || cycle.wake_fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t signalled = write(cycle.wake_fd, &one, sizeof one);
}

// The thread that writes one open device's requests, one after another.
class DeviceWriter {
 public:
  DeviceWriter() : thread_([this] { run(); }) {}
  // Writes what was handed over, then ends.
  ~DeviceWriter() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  void hand(std::shared_ptr<WriterCycle> cycle, const Request& request, std::size_t index) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(cycle), request, index});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::shared_ptr<WriterCycle> cycle;
    Request request;
    std::size_t index = 0;
  };

  void run() {
    pthread_setname_np(pthread_self(), kWriterThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      write_request(*job.cycle, job.request, job.index);
      lock.lock();
    }
  }

  // Guarded by mutex_: jobs_ (cycles push, the thread pops) and stop_ (set by the destructor).
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

std::shared_ptr<DeviceWriter> Devices::writer_of(int32_t handle) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<DeviceWriter>& writer = state_of(handle).writer;
  if (!writer) writer = std::make_shared<DeviceWriter>();
  return writer;
}

// --- io_uring -----------------------------------------------------------------------------------

// Exchanges of one cycle that a ring can write for: the most a read cycle has.
constexpr std::size_t kRingExchanges = 17;

// A ring with a buffer per exchange. A cycle takes one from the pool and gives it back; one whose
// writes are still under way (a device that holds its transfer) keeps its buffers until they end
// and is not taken again until then.
struct Ring {
  io_uring ring{};
  std::array<std::array<uint8_t, hid::kMaxReportLength>, kRingExchanges> reports{};
  std::array<int32_t, kRingExchanges> writing{};  // by exchange index: the handle, or -1
  int in_flight = 0;
  bool ready = false;

  Ring() { writing.fill(hid::kNoHandle); }
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // A completed write: the index it was for and its result.
  struct Written {
    std::size_t index = 0;
    int result = 0;
  };
  // Takes one completion without waiting.
  std::optional<Written> reap() {
    io_uring_cqe* cqe = nullptr;
    if (io_uring_peek_cqe(&ring, &cqe) != 0 || cqe == nullptr) return std::nullopt;
    const Written written{static_cast<std::size_t>(io_uring_cqe_get_data64(cqe)), cqe->res};
    io_uring_cqe_seen(&ring, cqe);
    if (written.index < kRingExchanges && writing[written.index] != hid::kNoHandle) {
      devices().ring_write_ended(writing[written.index]);
      writing[written.index] = hid::kNoHandle;
      --in_flight;
    }
    return written;
  }
};

// Rings ready for a cycle, guarded by mutex_. A kernel that refuses io_uring is asked once.
class Rings {
 public:
  std::unique_ptr<Ring> take() noexcept {
    const std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      while ((*it)->in_flight > 0 && (*it)->reap()) {
      }
      if ((*it)->in_flight > 0) continue;
      std::unique_ptr<Ring> ring = std::move(*it);
      idle_.erase(it);
      return ring;
    }
    if (refused_ || made_ >= kMostRings) return nullptr;
    try {
      auto ring = std::make_unique<Ring>();
      if (io_uring_queue_init(2 * kRingExchanges, &ring->ring, 0) < 0) {
        refused_ = true;
        return nullptr;
      }
      ring->ready = true;
      ++made_;
      return ring;
    } catch (...) {
      return nullptr;
    }
  }

  void give(std::unique_ptr<Ring> ring) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      idle_.push_back(std::move(ring));
    } catch (...) {
      --made_;  // dropped: its writes, if any, end with the ring
    }
  }

 private:
  // Rings whose writes are stuck in a device are kept apart; past this many, cycles use writers.
  static constexpr int kMostRings = 8;

  std::mutex mutex_;
  std::vector<std::unique_ptr<Ring>> idle_;
  int made_ = 0;
  bool refused_ = false;
};

Rings& rings() {
  static Rings all;
  return all;
}

// --- The cycle one device after another ----------------------------------------------------------

bool past(Clock::time_point deadline) {
  return Clock::now() >= deadline;
}

// A device with a request on its way: its reply, if it has come, without waiting.
hid::ExchangeResult take_late_reply(int32_t handle, uint8_t tag, hid::Payload& reply) {
  for (int other = 0; other <= hid::kMaxStaleReplies; ++other) {
    switch (hid::take_reply(handle, tag, reply)) {
      case hid::ReplyStep::kReply:
        return hid::ExchangeResult::kReply;
      case hid::ReplyStep::kOther:
        continue;
      case hid::ReplyStep::kNothing:
        return hid::ExchangeResult::kPending;
      case hid::ReplyStep::kGone:
        return hid::ExchangeResult::kGone;
    }
  }
  return hid::ExchangeResult::kPending;
}

// One device's part in a cycle made one exchange after another.
struct TurnDevice {
  int32_t handle = hid::kNoHandle;
  DeviceView view;
  DeviceOutcome outcome;
  bool settled = false;  // its late reply came: asked nothing else in this cycle
};

void exchange_in_turn(const DeviceTable& table, std::span<CycleExchange> exchanges,
                      const CycleOptions& options) {
  if (options.deadlines == Deadlines::kFixed) {
    for (CycleExchange& e : exchanges) {
      if (e.slot < 0) continue;
      e.result = exchange_result_on_slot(table.handles, table.in_len, table.out_len, e.slot,
                                         e.request, e.reply);
    }
    return;
  }
  std::vector<TurnDevice> turn_devices;
  const auto device_of = [&](int32_t handle) -> TurnDevice& {
    for (TurnDevice& d : turn_devices) {
      if (d.handle == handle) return d;
    }
    const DeviceView view = devices().view(handle);
    return turn_devices.emplace_back(TurnDevice{handle, view, {handle, {}, {}, view.unanswered}});
  };
  const Clock::time_point start = Clock::now();
  for (const CycleExchange& e : exchanges) {
    if (e.slot >= 0 && table.handles[e.slot] >= 0) device_of(table.handles[e.slot]);
  }
  // As the overlapped cycle: a late request past the bound, or one that none of this cycle's
  // exchanges waits for, is forgotten.
  for (TurnDevice& d : turn_devices) {
    std::optional<Outstanding>& late = d.view.outstanding;
    if (late && start >= late->sent + kReplyBound) {
      late.reset();
      d.outcome.unanswered = true;
    }
    if (late && std::none_of(exchanges.begin(), exchanges.end(), [&](const CycleExchange& e) {
          return e.slot >= 0 && table.handles[e.slot] == d.handle &&
                 e.request[hid::kTagOffset] == late->tag;
        })) {
      late.reset();
    }
    d.outcome.outstanding = late;
  }
  for (CycleExchange& e : exchanges) {
    if (e.slot < 0) continue;
    const int32_t handle = table.handles[e.slot];
    if (handle < 0) {
      e.result = hid::ExchangeResult::kGone;
      continue;
    }
    TurnDevice& d = device_of(handle);
    std::optional<Outstanding>& late = d.outcome.outstanding;
    const uint8_t tag = e.request[hid::kTagOffset];
    if (d.settled || (late && late->tag != tag)) {
      e.result = hid::ExchangeResult::kPending;
      continue;
    }
    if (late) {
      e.result = take_late_reply(handle, tag, e.reply);
      if (e.result == hid::ExchangeResult::kReply) {
        d.outcome.reply_times.push_back(Clock::now() - late->sent);
        d.outcome.unanswered = false;
      }
      if (e.result != hid::ExchangeResult::kPending) late.reset();
      d.settled = true;
      continue;
    }
    const Clock::time_point sent = Clock::now();
    const Clock::time_point deadline = sent + deadline_of(d.view, options);
    e.result = hid::exchange_until(handle, e.request, table.in_len[e.slot], table.out_len[e.slot],
                                   e.reply, deadline);
    if (e.result == hid::ExchangeResult::kReply) {
      d.outcome.reply_times.push_back(Clock::now() - sent);
      d.outcome.unanswered = false;
    } else if (e.result == hid::ExchangeResult::kNoReply && past(deadline)) {
      late = Outstanding{tag, sent};
    }
  }
  for (const TurnDevice& d : turn_devices) devices().record(d.outcome);
}

// --- The overlapped cycle ---------------------------------------------------------------------

enum class Writer { kCaller, kRing, kThread };

// One open device's exchanges in a cycle, made one after another: the next request goes out once
// the current exchange has ended.
struct DeviceTurn {
  int32_t handle = hid::kNoHandle;
  std::vector<std::size_t> exchanges;  // indices into the caller's exchanges, in its order
  std::size_t current = 0;
  int other_reports = 0;  // read since the current request, none of them its reply
  DeviceView view;
  Writer writer = Writer::kCaller;
  std::shared_ptr<DeviceWriter> thread;
  // The cycle waits for this turn until `deadline`; a turn that only listens for the late reply
  // of an earlier cycle's request does not hold the cycle.
  bool holds = true;
  bool late = false;  // the current exchange is that late request
  Clock::time_point deadline;
  Clock::time_point sent;  // when the current request went out
  bool write_pending = false;
  Writer pending_in = Writer::kCaller;  // what writes the pending request
  DeviceOutcome outcome;

  bool finished() const { return current == exchanges.size(); }
};

// The calling thread's side of an overlapped cycle: it writes or hands out each device's current
// request and waits for every reply in one poll.
class Collector {
 public:
  Collector(const DeviceTable& table, std::span<CycleExchange> exchanges, CycleOptions options)
      : table_(table), exchanges_(exchanges), options_(options) {
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      const int32_t slot = exchanges[i].slot;
      if (slot < 0) continue;
      const int32_t handle = table.handles[slot];
      // Slots are grouped by handle: two slots holding one handle are one device.
      auto turn = std::find_if(turns_.begin(), turns_.end(),
                               [handle](const DeviceTurn& t) { return t.handle == handle; });
      if (turn == turns_.end()) {
        turn = turns_.insert(turns_.end(), DeviceTurn{});
        turn->handle = handle;
        turn->outcome.handle = handle;
      }
      turn->exchanges.push_back(i);
    }
    // The loop allocates nothing: it must not throw.
    fds_.reserve(turns_.size() + 2);
    polled_.reserve(turns_.size());
    for (DeviceTurn& turn : turns_) {
      turn.outcome.reply_times.reserve(turn.exchanges.size());
      if (turn.handle < 0) continue;
      turn.view = devices().view(turn.handle);
      turn.outcome.unanswered = turn.view.unanswered;
      turn.writer = writer_for(turn.view);
      if (turn.writer == Writer::kRing && !ring_) ring_ = rings().take();
      if (turn.writer == Writer::kRing && !ring_) turn.writer = Writer::kThread;
      if (turn.writer == Writer::kThread) turn.thread = devices().writer_of(turn.handle);
    }
    start_ = Clock::now();
  }

  ~Collector() {
    if (ring_) rings().give(std::move(ring_));
    if (wake_fd_ < 0) return;
    {
      const std::lock_guard lock(writer_cycle_->mutex);
      writer_cycle_->wake_fd = -1;
    }
    close(wake_fd_);
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void run() {
    for (CycleExchange& exchange : exchanges_) {
      if (exchange.slot >= 0) exchange.result = hid::ExchangeResult::kNoReply;
    }
    for (DeviceTurn& turn : turns_) begin(turn);
    // A cycle in which every device is only listened to waits for them as for requests of its own.
    if (std::none_of(turns_.begin(), turns_.end(),
                     [](const DeviceTurn& t) { return t.holds && !t.finished(); })) {
      for (DeviceTurn& turn : turns_) {
        if (turn.finished()) continue;
        turn.holds = true;
        turn.deadline = std::min(turn.deadline, start_ + wait_for(turn));
      }
    }
    for (;;) {
      submit_ring();
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> until;
      for (DeviceTurn& turn : turns_) {
        if (turn.finished()) continue;
        if (now >= turn.deadline) {
          // What came while this thread was not running still counts.
          take_reports(turn);
          if (!turn.finished()) give_up(turn);
          continue;
        }
        if (turn.holds) until = std::min(until.value_or(turn.deadline), turn.deadline);
      }
      if (!until) break;
      fds_.clear();
      polled_.clear();
      if (ring_ && ring_->in_flight > 0) fds_.push_back({ring_->ring.ring_fd, POLLIN, 0});
      const std::size_t ring_polled = fds_.size();
      if (wake_fd_ >= 0) fds_.push_back({wake_fd_, POLLIN, 0});
      const std::size_t first_turn = fds_.size();
      for (DeviceTurn& turn : turns_) {
        if (turn.finished()) continue;
        fds_.push_back({turn.handle, POLLIN, 0});
        polled_.push_back(&turn);
      }
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count();
      const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
      const int ready = ppoll(fds_.data(), fds_.size(), &timeout, nullptr);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (ring_polled == 1 && fds_[0].revents != 0) take_ring_writes();
      if (wake_fd_ >= 0 && fds_[first_turn - 1].revents != 0) take_thread_writes();
      for (std::size_t i = 0; i < polled_.size(); ++i) {
        if (fds_[first_turn + i].revents != 0) take_reports(*polled_[i]);
      }
    }
    finish();
  }

 private:
  Writer writer_for(const DeviceView& view) const {
    switch (options_.writes) {
      case WritePath::kBest:
        return view.socket ? Writer::kCaller : Writer::kRing;
      case WritePath::kRing:
        return Writer::kRing;
      case WritePath::kWriterThreads:
        break;
    }
    return Writer::kThread;
  }

  CycleExchange& current(DeviceTurn& turn) { return exchanges_[turn.exchanges[turn.current]]; }

  Clock::duration wait_for(const DeviceTurn& turn) const {
    return deadline_of(turn.view, options_);
  }

  void begin(DeviceTurn& turn) {
    turn.deadline = start_ + wait_for(turn);
    std::optional<Outstanding>& late = turn.view.outstanding;
    if (late && (options_.deadlines == Deadlines::kFixed || start_ >= late->sent + kReplyBound)) {
      late.reset();
      turn.outcome.unanswered = true;
    }
    if (late) {
      const auto awaited = std::find_if(turn.exchanges.begin(), turn.exchanges.end(), [&](auto i) {
        return exchanges_[i].request[hid::kTagOffset] == late->tag;
      });
      if (awaited == turn.exchanges.end()) {
        late.reset();
      } else {
        // The late request's exchange first; the device's others keep their order after it.
        std::rotate(turn.exchanges.begin(), awaited, awaited + 1);
        turn.late = true;
        turn.holds = false;
        turn.sent = late->sent;
        turn.deadline = late->sent + kReplyBound;
        turn.outcome.outstanding = late;
        return;
      }
    }
    // A device whose last request went unanswered is asked again, but the cycle does not wait
    // for it while the others still answer: a silent board holds the others up only once.
    if (options_.deadlines == Deadlines::kPerDevice && turn.outcome.unanswered) turn.holds = false;
    send_current(turn);
  }

  void send_current(DeviceTurn& turn) {
    while (!turn.finished()) {
      const CycleExchange& exchange = current(turn);
      const int32_t slot = exchange.slot;
      if (turn.handle < 0 || !hid::usable_report_length(table_.in_len[slot]) ||
          !hid::usable_report_length(table_.out_len[slot])) {
        end_current(turn, hid::ExchangeResult::kGone);
        continue;
      }
      // A request written after its deadline would leave its reply to the next cycle; one whose
      // device is still taking an earlier write would reach it out of order.
      if (Clock::now() >= turn.deadline || turn.view.writing) {
        end_current(turn, hid::ExchangeResult::kNoReply);
        continue;
      }
      turn.sent = Clock::now();
      if (write(turn)) return;
    }
  }

  // Writes or hands out the current request; false when it ended at once (a failed write).
  bool write(DeviceTurn& turn) {
    const std::size_t index = turn.exchanges[turn.current];
    const CycleExchange& exchange = exchanges_[index];
    const int32_t out_len = table_.out_len[exchange.slot];
    if (turn.writer == Writer::kRing && index < kRingExchanges) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_->ring);
      if (sqe != nullptr) {
        auto& report = ring_->reports[index];
        const std::size_t length = hid::fill_output_report(exchange.request, out_len, report);
        if (turn.view.socket) {
          io_uring_prep_send(sqe, turn.handle, report.data(), length, MSG_NOSIGNAL);
        } else {
          io_uring_prep_write(sqe, turn.handle, report.data(), static_cast<unsigned>(length),
                              static_cast<uint64_t>(-1));
        }
        io_uring_sqe_set_data64(sqe, index);
        ring_->writing[index] = turn.handle;
        ++ring_->in_flight;
        ++unsubmitted_;
        devices().ring_write_started(turn.handle);
        turn.write_pending = true;
        turn.pending_in = Writer::kRing;
        await_write(turn);
        return true;
      }
    }
    if (turn.writer == Writer::kCaller || (turn.writer == Writer::kRing && turn.view.socket)) {
      switch (hid::send_request_now(turn.handle, exchange.request, out_len)) {
        case hid::SendStep::kSent:
          return true;
        case hid::SendStep::kNoReply:
          end_current(turn, hid::ExchangeResult::kNoReply);
          return false;
        case hid::SendStep::kGone:
          end_current(turn, hid::ExchangeResult::kGone);
          return false;
        case hid::SendStep::kWouldBlock:
          break;
      }
    }
    return hand_to_thread(turn, index, out_len);
  }

  bool hand_to_thread(DeviceTurn& turn, std::size_t index, int32_t out_len) {
    const CycleExchange& exchange = exchanges_[index];
    const bool per_device = options_.deadlines == Deadlines::kPerDevice;
    const Request request{turn.handle, out_len, exchange.request,
                          per_device ? turn.sent + kReplyBound : turn.deadline, per_device};
    bool counted = false;
    try {
      if (!turn.thread) turn.thread = devices().writer_of(turn.handle);
      if (!writer_cycle_) {
        writer_cycle_ = std::make_shared<WriterCycle>();
        writer_cycle_->written.resize(exchanges_.size());
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        writer_cycle_->wake_fd = wake_fd_;
      }
      {
        const std::lock_guard lock(writer_cycle_->mutex);
        ++writer_cycle_->unwritten;
        counted = true;
      }
      turn.thread->hand(writer_cycle_, request, index);
      turn.write_pending = true;
      turn.pending_in = Writer::kThread;
      await_write(turn);
      return true;
    } catch (...) {
      if (counted) {
        const std::lock_guard lock(writer_cycle_->mutex);
        --writer_cycle_->unwritten;
      }
    }
    // No thread to be had: this device's write blocks the calling thread instead.
    if (const auto failure = hid::send_request(turn.handle, exchange.request, out_len)) {
      end_current(turn, *failure);
      return false;
    }
    return true;
  }

  void submit_ring() {
    if (unsubmitted_ == 0) return;
    const int submitted = io_uring_submit(&ring_->ring);
    // Writes the kernel did not take stay queued; their turns end by their deadlines.
    if (submitted >= 0) unsubmitted_ = 0;
    // A socket takes its report during the submission: its completion is there already, and
    // taking it now spares a wake-up of the poll.
    take_ring_writes();
  }

  void end_current(DeviceTurn& turn, hid::ExchangeResult result) {
    current(turn).result = result;
    ++turn.current;
    turn.other_reports = 0;
    turn.write_pending = false;
    if (turn.late) {
      // A device that owed a reply is asked nothing else in this cycle.
      turn.late = false;
      if (result != hid::ExchangeResult::kPending) turn.outcome.outstanding.reset();
      for (; !turn.finished(); ++turn.current) current(turn).result = hid::ExchangeResult::kPending;
    }
  }

  void reply(DeviceTurn& turn) {
    if (options_.deadlines == Deadlines::kPerDevice) {
      turn.outcome.reply_times.push_back(Clock::now() - turn.sent);
    }
    turn.outcome.unanswered = false;
    end_current(turn, hid::ExchangeResult::kReply);
    send_current(turn);
  }

  // The turn's deadline has passed.
  void give_up(DeviceTurn& turn) {
    if (turn.late) {
      // Not answered within the bound: the device is asked again in the next cycle.
      if (Clock::now() >= turn.sent + kReplyBound) {
        turn.outcome.outstanding.reset();
        turn.outcome.unanswered = true;
      }
      end_current(turn, hid::ExchangeResult::kPending);
      return;
    }
    const bool missed = written(turn) && options_.deadlines == Deadlines::kPerDevice;
    if (missed)
      turn.outcome.outstanding = Outstanding{current(turn).request[hid::kTagOffset], turn.sent};
    current(turn).result = hid::ExchangeResult::kNoReply;
    ++turn.current;
    // The device still owes that reply: its other requests wait for a later cycle.
    for (; !turn.finished(); ++turn.current) {
      current(turn).result = missed ? hid::ExchangeResult::kPending : hid::ExchangeResult::kNoReply;
    }
  }

  // A device's deadline counts from when its request reached it: a writer that is slow to run
  // (a loaded machine) does not count against the device. Until then the bound holds.
  void await_write(DeviceTurn& turn) {
    if (options_.deadlines == Deadlines::kPerDevice) turn.deadline = turn.sent + kReplyBound;
  }
  void written_now(DeviceTurn& turn) {
    if (options_.deadlines == Deadlines::kPerDevice) turn.deadline = Clock::now() + wait_for(turn);
  }

  // Whether the current request has reached its device.
  bool written(DeviceTurn& turn) {
    if (!turn.write_pending) return true;
    if (turn.pending_in != Writer::kThread) return false;
    const std::lock_guard lock(writer_cycle_->mutex);
    const auto& written = writer_cycle_->written[turn.exchanges[turn.current]];
    return written && !*written;
  }

  void take_ring_writes() {
    while (const auto written = ring_->reap()) {
      for (DeviceTurn& turn : turns_) {
        if (turn.finished() || !turn.write_pending || turn.pending_in != Writer::kRing ||
            turn.exchanges[turn.current] != written->index)
          continue;
        turn.write_pending = false;
        if (written->result >= 0) written_now(turn);
        if (written->result < 0) {
          const hid::ExchangeResult failure =
              written->result == -EPIPE || written->result == -ECONNRESET ||
                      written->result == -ENODEV || written->result == -EBADF
                  ? hid::ExchangeResult::kGone
                  : hid::ExchangeResult::kNoReply;
          end_current(turn, failure);
          send_current(turn);
        }
        break;
      }
    }
  }

  void take_thread_writes() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wake_fd_, &count, sizeof count);
    for (DeviceTurn& turn : turns_) {
      if (turn.finished() || !turn.write_pending || turn.pending_in != Writer::kThread) continue;
      std::optional<std::optional<hid::ExchangeResult>> written;
      {
        const std::lock_guard lock(writer_cycle_->mutex);
        written = writer_cycle_->written[turn.exchanges[turn.current]];
      }
      if (!written) continue;
      turn.write_pending = false;
      if (!*written) {
        written_now(turn);
        continue;
      }
      end_current(turn, **written);
      send_current(turn);
    }
  }

  // Reads the reports waiting for the device's current exchange, up to the one that ends it.
  void take_reports(DeviceTurn& turn) {
    // A failed write may have ended the turn since the poll.
    while (!turn.finished()) {
      CycleExchange& exchange = current(turn);
      const hid::ReplyStep step =
          hid::take_reply(turn.handle, exchange.request[hid::kTagOffset], exchange.reply);
      if (step == hid::ReplyStep::kNothing) return;
      if (step == hid::ReplyStep::kOther && ++turn.other_reports <= hid::kMaxStaleReplies) continue;
      if (step == hid::ReplyStep::kReply) return reply(turn);
      end_current(turn, step == hid::ReplyStep::kGone ? hid::ExchangeResult::kGone
                        : turn.late                   ? hid::ExchangeResult::kPending
                                                      : hid::ExchangeResult::kNoReply);
      send_current(turn);
      return;
    }
  }

  void finish() {
    for (DeviceTurn& turn : turns_) {
      if (turn.finished()) continue;
      // Only turns that did not hold the cycle are left: one listening for a late reply, and one
      // whose request was not waited for, which has missed.
      if (turn.late) {
        end_current(turn, hid::ExchangeResult::kPending);
      } else {
        give_up(turn);
      }
    }
    wait_written();
    if (options_.deadlines == Deadlines::kPerDevice) {
      for (const DeviceTurn& turn : turns_) {
        if (turn.handle >= 0) devices().record(turn.outcome);
      }
    }
  }

  // Requests handed out reach their devices before the cycle returns, as when the calling thread
  // writes them; a write that blocks past the last deadline is the next cycle's to wait behind.
  void wait_written() {
    Clock::time_point last = start_;
    for (const DeviceTurn& turn : turns_) {
      if (turn.holds) last = std::max(last, turn.deadline);
    }
    if (ring_) {
      while (ring_->in_flight > 0 && Clock::now() < last) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(last - Clock::now()).count();
        __kernel_timespec timeout{ns / 1'000'000'000, ns % 1'000'000'000};
        io_uring_cqe* cqe = nullptr;
        if (io_uring_wait_cqe_timeout(&ring_->ring, &cqe, &timeout) != 0) break;
        ring_->reap();
      }
    }
    if (writer_cycle_) {
      std::unique_lock lock(writer_cycle_->mutex);
      writer_cycle_->all_written.wait_until(lock, last,
                                            [this] { return writer_cycle_->unwritten == 0; });
    }
  }

  const DeviceTable& table_;
  std::span<CycleExchange> exchanges_;
  CycleOptions options_;
  std::vector<DeviceTurn> turns_;
  Clock::time_point start_;
  std::unique_ptr<Ring> ring_;
  int unsubmitted_ = 0;
  std::shared_ptr<WriterCycle> writer_cycle_;
  int wake_fd_ = -1;
  std::vector<pollfd> fds_;          // the ring, the writers' eventfd, then the devices of polled_
  std::vector<DeviceTurn*> polled_;  // the turns not finished
};

}  // namespace

void exchange_all(const DeviceTable& table, std::span<CycleExchange> exchanges, Exchanging how,
                  CycleOptions options) noexcept {
  if (how == Exchanging::kOverlapped) {
    std::optional<Collector> collector;
    try {
      collector.emplace(table, exchanges, options);
    } catch (...) {
    }
    if (collector) {
      collector->run();
      return;
    }
  }
  try {
    exchange_in_turn(table, exchanges, options);
  } catch (...) {
    exchange_in_turn(table, exchanges, {options.writes, Deadlines::kFixed});
  }
}

double typical_reply_ms(int32_t handle) noexcept {
  const std::optional<Clock::duration> time = devices().typical_reply(handle);
  if (!time) return -1.0;
  return std::chrono::duration<double, std::milli>(*time).count();
}

void note_reply_time(int32_t handle, Clock::duration time) noexcept {
  try {
    devices().add_reply_time(handle, time);
  } catch (...) {
  }
}

void forget_device(int32_t handle) noexcept {
  devices().forget(handle).reset();
  pipe_forget(handle);
}

void close_handle(int32_t handle) noexcept {
  // Joined here, before the descriptor is closed and its number can be given to another device.
  forget_device(handle);
  hid::close_device(handle);
}

}  // namespace kestrine::usbio
