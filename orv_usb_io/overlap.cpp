#include "orv_usb_io/overlap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_usb_io/device_table.h"

namespace kestrine::usbio {
namespace {

using Clock = std::chrono::steady_clock;

// An exchange as a worker makes it, with what it needs copied out of the caller's arrays: those
// may change once a cycle has given up waiting.
struct WorkerExchange {
  int32_t handle = hid::kNoHandle;
  int32_t in_len = 0;
  int32_t out_len = 0;
  hid::Payload request{};
  hid::Payload reply{};
  hid::ExchangeResult result = hid::ExchangeResult::kNoReply;
};

// One open device's share of a cycle: indices into Cycle::exchanges, in the caller's order.
struct DeviceShare {
  int32_t handle = hid::kNoHandle;
  std::vector<std::size_t> exchanges;
  bool done = false;  // guarded by Cycle::mutex
};

// Shared by the calling thread and the workers; the last to let go frees it, so a worker still
// busy after the deadline never writes into freed memory. The exchanges of a share are its
// worker's until the share is done, then the caller's; an unfinished share is never read.
struct Cycle {
  Clock::time_point deadline;
  std::vector<WorkerExchange> exchanges;  // parallel to the caller's; slot -1 ones unused
  std::vector<DeviceShare> shares;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t unfinished = 0;  // guarded by mutex
};

void run_share(Cycle& cycle, DeviceShare& share) {
  for (const std::size_t i : share.exchanges) {
    WorkerExchange& e = cycle.exchanges[i];
    e.result =
        hid::exchange_until(e.handle, e.request, e.in_len, e.out_len, e.reply, cycle.deadline);
  }
  const std::lock_guard lock(cycle.mutex);
  share.done = true;
  if (--cycle.unfinished == 0) cycle.finished.notify_one();
}

// The thread of one open device: runs the shares handed to it one after another, so exchanges
// with one device never overlap.
class DeviceWorker {
 public:
  DeviceWorker() : thread_([this] { run(); }) {}
  // Finishes the shares handed over, then ends.
  ~DeviceWorker() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  void hand(std::shared_ptr<Cycle> cycle, std::size_t share) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(cycle), share});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::shared_ptr<Cycle> cycle;
    std::size_t share = 0;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run_share(*job.cycle, job.cycle->shares[job.share]);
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

// The library's workers by handle value, guarded by mutex_. A cycle shares the workers it hands
// work to, so a worker lives until both the table and those cycles let go of it.
class Workers {
 public:
  std::shared_ptr<DeviceWorker> of(int32_t handle) {
    const std::lock_guard lock(mutex_);
    std::shared_ptr<DeviceWorker>& worker = workers_[handle];
    if (!worker) worker = std::make_shared<DeviceWorker>();
    return worker;
  }

  std::shared_ptr<DeviceWorker> take(int32_t handle) noexcept {
    const std::lock_guard lock(mutex_);
    const auto found = workers_.find(handle);
    if (found == workers_.end()) return nullptr;
    std::shared_ptr<DeviceWorker> worker = std::move(found->second);
    workers_.erase(found);
    return worker;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int32_t, std::shared_ptr<DeviceWorker>> workers_;
};

// Destroyed when the library is unloaded, joining the workers still there.
Workers& workers() {
  static Workers all;
  return all;
}

void exchange_in_turn(const DeviceTable& table, std::span<CycleExchange> exchanges) {
  for (CycleExchange& e : exchanges) {
    if (e.slot < 0) continue;
    e.result = exchange_result_on_slot(table.handles, table.in_len, table.out_len, e.slot,
                                       e.request, e.reply);
  }
}

std::shared_ptr<Cycle> plan_cycle(const DeviceTable& table,
                                  std::span<const CycleExchange> exchanges) {
  auto cycle = std::make_shared<Cycle>();
  cycle->deadline = Clock::now() + std::chrono::milliseconds(hid::kReplyTimeoutMs);
  cycle->exchanges.resize(exchanges.size());
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const int32_t slot = exchanges[i].slot;
    if (slot < 0) continue;
    const int32_t handle = table.handles[slot];
    cycle->exchanges[i] = {handle, table.in_len[slot], table.out_len[slot], exchanges[i].request};
    // Slots are grouped by handle: two slots holding one handle are one device.
    auto share = std::find_if(cycle->shares.begin(), cycle->shares.end(),
                              [handle](const DeviceShare& s) { return s.handle == handle; });
    if (share == cycle->shares.end()) share = cycle->shares.insert(share, {handle, {}});
    share->exchanges.push_back(i);
  }
  cycle->unfinished = cycle->shares.size();
  return cycle;
}

bool hand_to_worker(const std::shared_ptr<Cycle>& cycle, std::size_t share) noexcept {
  try {
    workers().of(cycle->shares[share].handle)->hand(cycle, share);
    return true;
  } catch (...) {
    return false;
  }
}

void exchange_overlapped(const DeviceTable& table, std::span<CycleExchange> exchanges) {
  std::shared_ptr<Cycle> cycle;
  try {
    cycle = plan_cycle(table, exchanges);
  } catch (...) {
    exchange_in_turn(table, exchanges);
    return;
  }
  for (std::size_t s = 0; s < cycle->shares.size(); ++s) {
    // An empty slot needs no thread: its exchanges end at once.
    if (cycle->shares[s].handle < 0 || !hand_to_worker(cycle, s)) {
      run_share(*cycle, cycle->shares[s]);
    }
  }
  std::unique_lock lock(cycle->mutex);
  cycle->finished.wait_until(lock, cycle->deadline, [&] { return cycle->unfinished == 0; });
  for (const DeviceShare& share : cycle->shares) {
    for (const std::size_t i : share.exchanges) {
      if (!share.done) {
        exchanges[i].result = hid::ExchangeResult::kNoReply;
        continue;
      }
      exchanges[i].result = cycle->exchanges[i].result;
      if (exchanges[i].result == hid::ExchangeResult::kReply) {
        exchanges[i].reply = cycle->exchanges[i].reply;
      }
    }
  }
}

}  // namespace

void exchange_all(const DeviceTable& table, std::span<CycleExchange> exchanges,
                  Exchanging how) noexcept {
  if (how == Exchanging::kInTurn) {
    exchange_in_turn(table, exchanges);
  } else {
    exchange_overlapped(table, exchanges);
  }
}

void close_handle(int32_t handle) noexcept {
  // Joined here, before the descriptor is closed and its number can be given to another device.
  workers().take(handle).reset();
  hid::close_device(handle);
}

}  // namespace kestrine::usbio
