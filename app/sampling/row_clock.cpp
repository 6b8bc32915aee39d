#include "sampling/row_clock.h"

#include <algorithm>

namespace kestrine {

RowClock::RowClock(int devices, int depth, int64_t giveUpSteps)
    : depth_(std::max(1, depth)),
      give_up_steps_(std::max<int64_t>(1, giveUpSteps)),
      devices_(static_cast<std::size_t>(std::max(0, devices))) {}

std::vector<int> RowClock::requestsFor(int64_t step) {
  std::vector<int> asked;
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    Device& device = devices_[d];
    if (static_cast<int>(device.out.size()) >= depth_) continue;
    device.out.push_back(step);
    asked.push_back(static_cast<int>(d));
  }
  return asked;
}

bool RowClock::reply(int device, int64_t step, uint64_t value) {
  if (device < 0 || device >= static_cast<int>(devices_.size())) return false;
  Device& d = devices_[static_cast<std::size_t>(device)];
  const auto found = std::find(d.out.begin(), d.out.end(), step);
  if (found == d.out.end()) return false;
  // Requests are answered in order: one older than this reply will not be answered any more.
  d.out.erase(d.out.begin(), found + 1);
  int64_t row = std::max(step, open_row_);
  // One value of a device per row: behind the values already waiting.
  if (!d.values.empty()) row = std::max(row, d.values.back().row + 1);
  d.values.push_back({row, {step, value}});
  return true;
}

std::vector<std::optional<RowClock::Reading>> RowClock::take(int64_t step) {
  std::vector<std::optional<Reading>> row(devices_.size());
  // A row not taken before is taken now: the caller takes them in order.
  open_row_ = std::max(open_row_, step);
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    Device& device = devices_[d];
    if (!device.values.empty() && device.values.front().row <= open_row_) {
      row[d] = device.values.front().reading;
      device.values.pop_front();
    }
    while (!device.out.empty() && open_row_ + 1 - device.out.front() >= give_up_steps_)
      device.out.pop_front();
  }
  ++open_row_;
  // Values that waited for a row now taken go into the next one.
  for (Device& device : devices_)
    for (Waiting& waiting : device.values) waiting.row = std::max(waiting.row, open_row_);
  return row;
}

int RowClock::outstanding(int device) const {
  if (device < 0 || device >= static_cast<int>(devices_.size())) return 0;
  return static_cast<int>(devices_[static_cast<std::size_t>(device)].out.size());
}

}  // namespace kestrine
