#include "sampling/row_clock.h"

#include <algorithm>

namespace kestrine {

RowClock::RowClock(int devices, int depth, int64_t ticksPerRow, int64_t giveUpTicks)
    : depth_(std::max(1, depth)),
      ticks_per_row_(std::max<int64_t>(1, ticksPerRow)),
      give_up_ticks_(std::max<int64_t>(1, giveUpTicks)),
      devices_(static_cast<std::size_t>(std::max(0, devices))) {}

RowClock::Device* RowClock::device(int index) {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return nullptr;
  return &devices_[static_cast<std::size_t>(index)];
}

std::vector<RowClock::Request> RowClock::requestsFor(int64_t tick) {
  std::vector<Request> asked;
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    Device& device = devices_[d];
    if (static_cast<int>(device.out.size()) >= depth_) continue;
    const uint8_t tag = device.next_tag++;
    device.out.push_back({tick, tag});
    if (!device.waiting_since) device.waiting_since = tick;
    asked.push_back({static_cast<int>(d), tag});
  }
  return asked;
}

void RowClock::unsent(const Request& request) {
  Device* d = device(request.device);
  if (!d) return;
  const auto found = std::find_if(d->out.begin(), d->out.end(),
                                  [&](const Out& out) { return out.tag == request.tag; });
  if (found == d->out.end()) return;
  const int64_t tick = found->tick;
  d->out.erase(found);
  // It alone made the device wait.
  if (d->out.empty() && d->waiting_since == tick) d->waiting_since.reset();
}

std::optional<int64_t> RowClock::answered(int index, uint8_t tag) {
  Device* d = device(index);
  if (!d) return std::nullopt;
  const auto found =
      std::find_if(d->out.begin(), d->out.end(), [tag](const Out& out) { return out.tag == tag; });
  if (found == d->out.end()) return std::nullopt;
  const int64_t tick = found->tick;
  // Requests are answered in order: one older than this reply will not be answered any more.
  d->out.erase(d->out.begin(), found + 1);
  d->waiting_since.reset();
  if (!d->out.empty()) d->waiting_since = d->out.front().tick;
  return tick;
}

void RowClock::land(int index, int64_t tick, const Sample& value) {
  Device* d = device(index);
  if (!d) return;
  const int64_t requestRow = tick / ticks_per_row_;
  // On time, but its row has the value of an earlier request of the device: only shown.
  if (requestRow <= d->last_row_of_request && requestRow >= open_row_) return;
  int64_t row = std::max(requestRow, open_row_);
  // One value of a device per row: behind the values already waiting.
  if (!d->values.empty()) row = std::max(row, d->values.back().row + 1);
  // At most two values of a device wait: more would drift behind the clock.
  if (row > open_row_ + 1) return;
  d->last_row_of_request = std::max(d->last_row_of_request, requestRow);
  d->values.push_back({row, {tick, value}});
}

bool RowClock::reply(int index, uint8_t tag, const Sample& value) {
  const std::optional<int64_t> tick = answered(index, tag);
  if (!tick) return false;
  land(index, *tick, value);
  return true;
}

std::vector<std::optional<RowClock::Reading>> RowClock::take() {
  std::vector<std::optional<Reading>> row(devices_.size());
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    Device& device = devices_[d];
    if (!device.values.empty() && device.values.front().row <= open_row_) {
      row[d] = device.values.front().reading;
      device.values.pop_front();
    }
  }
  ++open_row_;
  // Values that waited for a row now taken go into the next one.
  for (Device& device : devices_)
    for (Waiting& waiting : device.values) waiting.row = std::max(waiting.row, open_row_);
  return row;
}

void RowClock::giveUp(int64_t now) {
  for (Device& device : devices_)
    while (!device.out.empty() && now - device.out.front().tick >= give_up_ticks_)
      device.out.pop_front();
}

void RowClock::forget(int index) {
  Device* d = device(index);
  if (!d) return;
  d->out.clear();
  d->values.clear();
  d->waiting_since.reset();
}

int RowClock::outstanding(int index) const {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return 0;
  return static_cast<int>(devices_[static_cast<std::size_t>(index)].out.size());
}

std::optional<int64_t> RowClock::waitingSince(int index) const {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return std::nullopt;
  return devices_[static_cast<std::size_t>(index)].waiting_since;
}

}  // namespace kestrine
