/*
 * Finds lost devices again without holding up the sampling loop. Each pass closes the handles of
 * lost channels, installs what the worker thread found and, when no attempt is outstanding and the
 * interval is over, submits the lost numbers with a copy of the open handles. The worker makes the
 * slow attach calls with its mutex released and queues the outcome for a later pass. A generation
 * number travels with each attempt, so that finds from before forget() are closed instead of
 * installed.
 */
#include "reattach.h"

#include <algorithm>
#include <utility>

#include "common/thread_name.h"

namespace kestrine {

namespace {

// The channel's HidHandle slot, when its HidCh entry names one.
std::optional<std::size_t> slotOf(const DeviceSlots& device, std::size_t channel) {
  if (channel >= device.HidCh.size()) return std::nullopt;
  const int32_t slot = device.HidCh[channel];
  if (slot < 0 || static_cast<std::size_t>(slot) >= device.HidHandle.size()) return std::nullopt;
  return static_cast<std::size_t>(slot);
}

bool isLost(const DeviceSlots& device, std::size_t channel) {
  return channel < device.HidFail.size() && slotOf(device, channel) &&
         isLostEntry(device.HidCh[channel], device.HidFail[channel], device.lost_after);
}

// Channels 0..max_device - 1 within the arrays.
std::size_t channelsRead(const DeviceSlots& device) {
  // The clamp comes before the cast: a max_device of -1 would otherwise become a huge unsigned
  // count.
  return std::min({static_cast<std::size_t>(std::max(device.max_device, 0)), device.HidCh.size(),
                   device.HidFail.size()});
}

}  // namespace

AttachWorker::~AttachWorker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The worker has ended by now, so finished_ is read without the lock.
  for (const Outcome& outcome : finished_) {
    for (const AttachedDevice& device : outcome.found) outcome.close(device.handle);
  }
}

void AttachWorker::submit(Attempt attempt) {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(attempt));
  }
  ++outstanding_;
  // The request is queued before the thread starts or is woken, so a worker not yet waiting finds
  // it through the wait's predicate.
  if (!thread_.joinable()) thread_ = std::thread(&AttachWorker::run, this);
  wake_.notify_one();
}

std::vector<AttachWorker::Outcome> AttachWorker::takeFinished() {
  std::vector<Outcome> taken;
  {
    const std::lock_guard lock(mutex_);
    taken.assign(std::make_move_iterator(finished_.begin()),
                 std::make_move_iterator(finished_.end()));
    finished_.clear();
  }
  outstanding_ -= taken.size();
  return taken;
}

void AttachWorker::run() {
  nameThisThread("kes-reattach");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
    if (stop_) return;
    Attempt attempt = std::move(requests_.front());
    requests_.pop_front();
    Outcome outcome{attempt.generation, {}, attempt.close};
    for (const int32_t number : attempt.numbers) {
      if (stop_) break;
      // The attach export may take seconds (every candidate's exchanges may time out).
      lock.unlock();
      AttachedDevice found;
      const bool attached = attempt.attach(number, attempt.open_handles, found);
      lock.lock();
      if (!attached) continue;
      found.number = number;
      outcome.found.push_back(found);
      // Keeps the next number off the device just found: with 2 and 5 lost, the handle found for 2
      // is excluded in the search for 5.
      attempt.open_handles.push_back(found.handle);
    }
    // Queued even when nothing was found, since outstanding_ drops only as outcomes are taken, and
    // a missing one would block all later attempts. After a stop it lets the destructor close the
    // handles.
    finished_.push_back(std::move(outcome));
  }
}

void LostDeviceReattacher::closeLost(const DeviceSlots& device, const CloseFunction& close) {
  for (std::size_t channel = 0; channel < channelsRead(device); ++channel) {
    if (!isLost(device, channel)) continue;
    int32_t& handle = device.HidHandle[*slotOf(device, channel)];
    if (handle == -1) continue;
    if (close) close(handle);
    handle = -1;
  }
}

void LostDeviceReattacher::pass(const DeviceSlots& device, const AttachFunction& attach,
                                const CloseFunction& close) {
  if (!attach || !close) return;
  // A lost channel's HidHandle slot is empty from here on: what is installed fills an empty slot.
  closeLost(device, close);
  // Comes before the inFlight test because taking the outcome ends the attempt, so a channel still
  // lost can be tried again in this same pass.
  install(device);
  if (inFlight()) return;
  std::vector<int32_t> lost;
  for (std::size_t channel = 0; channel < channelsRead(device); ++channel) {
    if (isLost(device, channel)) lost.push_back(static_cast<int32_t>(channel));
  }
  if (lost.empty()) return;
  const Clock::time_point now = clock();
  if (last_attempt_ && now - *last_attempt_ < interval) return;
  last_attempt_ = now;
  std::vector<int32_t> open;
  for (const int32_t handle : device.HidHandle) {
    if (handle != -1) open.push_back(handle);
  }
  worker_.submit({generation_, std::move(lost), std::move(open), attach, close});
}

void LostDeviceReattacher::install(const DeviceSlots& device) {
  for (const AttachWorker::Outcome& outcome : worker_.takeFinished()) {
    for (const AttachedDevice& found : outcome.found) {
      const auto channel = static_cast<std::size_t>(found.number);
      const auto slot = slotOf(device, channel);
      if (outcome.generation != generation_ || channel >= channelsRead(device) ||
          !isLost(device, channel)) {
        outcome.close(found.handle);
        continue;
      }
      device.HidHandle[*slot] = found.handle;
      device.HidInLen[*slot] = found.in_len;
      device.HidOutLen[*slot] = found.out_len;
      // The channel no longer counts as lost, so a second find for it would be closed above.
      device.HidFail[channel] = 0;
    }
  }
}

void LostDeviceReattacher::forget() {
  // A running attempt is not interrupted: inFlight() stays true until a later pass takes its
  // outcome and closes the handles.
  ++generation_;
}

}  // namespace kestrine
