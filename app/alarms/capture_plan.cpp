/*
 * Tracks when a capture runs and keeps the rows just before it. onRow turns each row's raise and
 * clear into a move between Idle, Raised and Post; when it reports a start, preFromMs is the time
 * from which rows kept by PreTriggerRing belong in front. The two classes share no state, so the
 * code that feeds them has to join them.
 */
#include "alarms/capture_plan.h"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

double window(double ms) {
  return std::isfinite(ms) && ms > 0.0 ? ms : 0.0;
}

}  // namespace

CapturePlan::CapturePlan(double preMs, double postMs)
    : preMs_(window(preMs)), postMs_(window(postMs)) {}

CapturePlan::Decision CapturePlan::onRow(double elapsedMs, bool raised, bool cleared) {
  Decision decision;
  // Checked before the raise, so a raise on the first row past the window starts a new capture.
  // With post 500 and a clear at 1000, the row at 1500 is still in.
  if (state_ == State::Post && elapsedMs - clearedAtMs_ > postMs_) {
    state_ = State::Idle;
    decision.endedBefore = true;
  }
  if (state_ == State::Raised) {
    // Up: a clear comes first, so a clear and raise on one row keep the alarm up.
    if (cleared && !raised) {
      state_ = State::Post;
      clearedAtMs_ = elapsedMs;
    }
  } else if (raised) {
    if (state_ == State::Idle) {
      decision.starts = true;
      decision.preFromMs = elapsedMs - preMs_;
    }
    state_ = cleared ? State::Post : State::Raised;
    clearedAtMs_ = elapsedMs;
  }
  decision.inCapture = state_ != State::Idle;
  return decision;
}

std::size_t PreTriggerRing::capacityFor(double preMs, double periodMs, std::size_t cellsPerRow) {
  const double pre = window(preMs);
  const double period = std::isfinite(periodMs) && periodMs >= 1.0 ? periodMs : 1.0;
  const std::size_t most =
      std::max<std::size_t>(1, kMaxCells / std::max<std::size_t>(1, cellsPerRow));
  // The small addend keeps 300 / 100 from flooring to 2.
  const double rows = std::floor(pre / period + 1e-9) + 1.0;
  // Compared as doubles, so a huge row count is capped before the cast could go out of range.
  if (!(rows < static_cast<double>(most))) return most;
  return static_cast<std::size_t>(rows);
}

PreTriggerRing::PreTriggerRing(double preMs, double periodMs, std::size_t cellsPerRow)
    : preMs_(window(preMs)),
      cellsPerRow_(cellsPerRow),
      capacity_(capacityFor(preMs, periodMs, cellsPerRow)),
      times_(capacity_),
      cells_(capacity_ * cellsPerRow),
      scratch_(cellsPerRow) {}

bool PreTriggerRing::push(double elapsedMs, const LogCells& cells) {
  if (cells.size() != cellsPerRow_) return false;
  std::size_t slot;
  if (size_ < capacity_) {
    slot = (head_ + size_) % capacity_;
    ++size_;
  } else {
    slot = head_;
    // Must come before the slot is overwritten below, while the dropped row's time is still there
    // to compare.
    if (times_[slot] >= elapsedMs - preMs_) ++overruns_;
    head_ = (head_ + 1) % capacity_;
  }
  times_[slot] = elapsedMs;
  std::copy(cells.begin(), cells.end(), cells_.begin() + slot * cellsPerRow_);
  return true;
}

}  // namespace kestrine
