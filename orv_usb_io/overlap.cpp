#include "orv_usb_io/overlap.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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

namespace kestrine::usbio {
namespace {

using Clock = std::chrono::steady_clock;

// A request as a writer sends it, copied out of the caller's arrays: those may change once the
// cycle is over while a writer is still at work.
struct Request {
  int32_t handle = hid::kNoHandle;
  int32_t out_len = 0;
  hid::Payload payload{};
};

// Shared by the calling thread and the writers; the last to let go frees it. `deadline` and
// `requests` are written before any writer sees the cycle and only read afterwards.
struct Cycle {
  Clock::time_point deadline;
  std::vector<Request> requests;  // parallel to the caller's exchanges
  std::mutex mutex;
  // Guarded by mutex. wake_fd is the caller's eventfd, -1 once the caller has stopped waiting (no
  // descriptor outlives the call); a writer signals it after a failed write.
  int wake_fd = -1;
  std::vector<std::optional<hid::ExchangeResult>> write_failures;
  // Guarded by mutex: requests handed to writers and not yet written. A reply can end an exchange
  // before its request was written (stale reports with its tag); the caller waits for those
  // writes, so that when a cycle returns its requests have reached the devices, as when it writes
  // them itself.
  int unwritten = 0;
  std::condition_variable written;
};

void write_request(Cycle& cycle, std::size_t i) {
  const Request& request = cycle.requests[i];
  // Past the deadline the caller has stopped waiting: a late request's reply would be taken by
  // the next cycle's request with the same tag.
  const std::optional<hid::ExchangeResult> failure =
      Clock::now() < cycle.deadline
          ? hid::send_request(request.handle, request.payload, request.out_len)
          : hid::ExchangeResult::kNoReply;
  if (!failure) return;
  const std::lock_guard lock(cycle.mutex);
  cycle.write_failures[i] = failure;
  if (cycle.wake_fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(cycle.wake_fd, &one, sizeof one);
}

// The thread that writes one open device's requests, one after another: a hidraw write blocks
// until its USB transfer is done.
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

  void hand(std::shared_ptr<Cycle> cycle, std::size_t request) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(cycle), request});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::shared_ptr<Cycle> cycle;
    std::size_t request = 0;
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
      write_request(*job.cycle, job.request);
      {
        const std::lock_guard cycle_lock(job.cycle->mutex);
        --job.cycle->unwritten;
      }
      job.cycle->written.notify_all();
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

// The library's writers by handle value, guarded by mutex_. A cycle shares the writers it hands
// requests to, so a writer lives until both the table and those cycles let go of it.
class Writers {
 public:
  std::shared_ptr<DeviceWriter> of(int32_t handle) {
    const std::lock_guard lock(mutex_);
    std::shared_ptr<DeviceWriter>& writer = writers_[handle];
    if (!writer) writer = std::make_shared<DeviceWriter>();
    return writer;
  }

  std::shared_ptr<DeviceWriter> take(int32_t handle) noexcept {
    const std::lock_guard lock(mutex_);
    const auto found = writers_.find(handle);
    if (found == writers_.end()) return nullptr;
    std::shared_ptr<DeviceWriter> writer = std::move(found->second);
    writers_.erase(found);
    return writer;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int32_t, std::shared_ptr<DeviceWriter>> writers_;
};

// Destroyed when the library is unloaded, joining the writers still there.
Writers& writers() {
  static Writers all;
  return all;
}

void exchange_in_turn(const DeviceTable& table, std::span<CycleExchange> exchanges) {
  for (CycleExchange& e : exchanges) {
    if (e.slot < 0) continue;
    e.result = exchange_result_on_slot(table.handles, table.in_len, table.out_len, e.slot,
                                       e.request, e.reply);
  }
}

// One open device's exchanges in a cycle, made one after another: the next request goes out once
// the current exchange has ended.
struct DeviceTurn {
  int32_t handle = hid::kNoHandle;
  std::vector<std::size_t> exchanges;    // indices into the caller's exchanges, in its order
  std::shared_ptr<DeviceWriter> writer;  // none: the calling thread writes
  std::size_t current = 0;
  int other_reports = 0;  // read since the current request, none of them its reply

  bool finished() const { return current == exchanges.size(); }
};

// The calling thread's side of an overlapped cycle: it hands each request to its device's writer
// and waits for every reply in one poll.
class Collector {
 public:
  Collector(const DeviceTable& table, std::span<CycleExchange> exchanges)
      : table_(table), exchanges_(exchanges), cycle_(std::make_shared<Cycle>()) {
    cycle_->requests.resize(exchanges.size());
    cycle_->write_failures.resize(exchanges.size());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
      const int32_t slot = exchanges[i].slot;
      if (slot < 0) continue;
      const int32_t handle = table.handles[slot];
      cycle_->requests[i] = {handle, table.out_len[slot], exchanges[i].request};
      // Slots are grouped by handle: two slots holding one handle are one device.
      auto turn = std::find_if(turns_.begin(), turns_.end(),
                               [handle](const DeviceTurn& t) { return t.handle == handle; });
      if (turn == turns_.end()) {
        turn = turns_.insert(turn, DeviceTurn{});
        turn->handle = handle;
      }
      turn->exchanges.push_back(i);
    }
    // The loop allocates nothing: it must not throw.
    fds_.reserve(turns_.size() + 1);
    polled_.reserve(turns_.size());
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    cycle_->wake_fd = wake_fd_;
    for (DeviceTurn& turn : turns_) turn.writer = writer_of(turn.handle);
    // Starting a writer (the first cycle of a handle) is not counted as waiting for the device.
    cycle_->deadline = Clock::now() + std::chrono::milliseconds(hid::kReplyTimeoutMs);
  }

  // Writers still at work find the cycle closed.
  ~Collector() {
    if (wake_fd_ < 0) return;
    {
      const std::lock_guard lock(cycle_->mutex);
      cycle_->wake_fd = -1;
    }
    close(wake_fd_);
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void run() {
    for (CycleExchange& exchange : exchanges_) {
      if (exchange.slot >= 0) exchange.result = hid::ExchangeResult::kNoReply;
    }
    for (DeviceTurn& turn : turns_) send_current(turn);
    for (;;) {
      fds_.assign(1, {wake_fd_, POLLIN, 0});
      polled_.clear();
      for (DeviceTurn& turn : turns_) {
        if (turn.finished()) continue;
        fds_.push_back({turn.handle, POLLIN, 0});
        polled_.push_back(&turn);
      }
      const auto left = cycle_->deadline - Clock::now();
      if (polled_.empty() || left <= Clock::duration::zero()) return wait_written();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<long>(ns % 1'000'000'000)};
      if (ppoll(fds_.data(), fds_.size(), &timeout, nullptr) < 0 && errno != EINTR)
        return wait_written();
      if (fds_[0].revents != 0) take_write_failures();
      for (std::size_t i = 0; i < polled_.size(); ++i) {
        if (fds_[i + 1].revents != 0) take_reports(*polled_[i]);
      }
    }
  }

 private:
  CycleExchange& current(DeviceTurn& turn) { return exchanges_[turn.exchanges[turn.current]]; }

  void send_current(DeviceTurn& turn) {
    while (!turn.finished()) {
      const CycleExchange& exchange = current(turn);
      const int32_t slot = exchange.slot;
      if (turn.handle < 0 || !hid::usable_report_length(table_.in_len[slot]) ||
          !hid::usable_report_length(table_.out_len[slot])) {
        end_current(turn, hid::ExchangeResult::kGone);
        continue;
      }
      hand_to_writer(turn, turn.exchanges[turn.current]);
      return;
    }
  }

  static std::shared_ptr<DeviceWriter> writer_of(int32_t handle) noexcept {
    if (handle < 0) return nullptr;
    try {
      return writers().of(handle);
    } catch (...) {
      return nullptr;
    }
  }

  void hand_to_writer(DeviceTurn& turn, std::size_t request) {
    if (turn.writer) {
      try {
        {
          const std::lock_guard lock(cycle_->mutex);
          ++cycle_->unwritten;
        }
        turn.writer->hand(cycle_, request);
        return;
      } catch (...) {
        const std::lock_guard lock(cycle_->mutex);
        --cycle_->unwritten;
        turn.writer.reset();
      }
    }
    // No writer to be had: this device's writes block the calling thread instead.
    write_request(*cycle_, request);
  }

  // Until the deadline at most: a write that blocks past it is the next cycle's to wait behind.
  void wait_written() {
    std::unique_lock lock(cycle_->mutex);
    cycle_->written.wait_until(lock, cycle_->deadline, [this] { return cycle_->unwritten == 0; });
  }

  void end_current(DeviceTurn& turn, hid::ExchangeResult result) {
    current(turn).result = result;
    ++turn.current;
    turn.other_reports = 0;
  }

  void take_write_failures() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wake_fd_, &count, sizeof count);
    for (DeviceTurn& turn : turns_) {
      if (turn.finished()) continue;
      std::optional<hid::ExchangeResult> failure;
      {
        const std::lock_guard lock(cycle_->mutex);
        failure = cycle_->write_failures[turn.exchanges[turn.current]];
      }
      if (!failure) continue;
      end_current(turn, *failure);
      send_current(turn);
    }
  }

  // Reads the reports waiting for the device's current exchange, up to the one that ends it.
  void take_reports(DeviceTurn& turn) {
    // A failed write may have ended the turn since the poll.
    while (!turn.finished()) {
      CycleExchange& exchange = current(turn);
      const hid::ReplyStep step =
          hid::read_reply(turn.handle, exchange.request[hid::kTagOffset], 0, exchange.reply);
      if (step == hid::ReplyStep::kNothing) return;
      if (step == hid::ReplyStep::kOther && ++turn.other_reports <= hid::kMaxStaleReplies) continue;
      end_current(turn, step == hid::ReplyStep::kReply  ? hid::ExchangeResult::kReply
                        : step == hid::ReplyStep::kGone ? hid::ExchangeResult::kGone
                                                        : hid::ExchangeResult::kNoReply);
      send_current(turn);
      return;
    }
  }

  const DeviceTable& table_;
  std::span<CycleExchange> exchanges_;
  std::shared_ptr<Cycle> cycle_;
  std::vector<DeviceTurn> turns_;
  int wake_fd_ = -1;
  std::vector<pollfd> fds_;          // wake_fd_, then the devices of polled_
  std::vector<DeviceTurn*> polled_;  // the turns not finished
};

}  // namespace

void exchange_all(const DeviceTable& table, std::span<CycleExchange> exchanges,
                  Exchanging how) noexcept {
  if (how == Exchanging::kInTurn) {
    exchange_in_turn(table, exchanges);
    return;
  }
  std::optional<Collector> collector;
  try {
    collector.emplace(table, exchanges);
  } catch (...) {
    exchange_in_turn(table, exchanges);
    return;
  }
  collector->run();
}

void close_handle(int32_t handle) noexcept {
  // Joined here, before the descriptor is closed and its number can be given to another device.
  writers().take(handle).reset();
  hid::close_device(handle);
}

}  // namespace kestrine::usbio
