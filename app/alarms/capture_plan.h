// Triggered captures: which rows of a run are logged when logging follows a start alarm. Plain
// objects for the sampling thread, fed row by row; nothing here allocates after construction.
//
// A capture starts on the row where the start alarm is raised. It holds the run's rows from
// pre before that row up to post after the row where the alarm clears; raised again before that
// end, the same capture goes on. Edges:
// - a row exactly pre before the raising row belongs to the capture; rows before the run's start
//   do not exist, so a raise early in the run starts with the run's first row;
// - the post window is measured from the clearing row's elapsed time, both ends included; a raise
//   on the row exactly at its end still continues the capture;
// - a row that both raises and clears: while the alarm is up it clears first and raises again (the
//   alarm stays up); otherwise it raises first and clears (a capture of that one row plus pre and
//   post);
// - a raise while the alarm is up, or a clear while it is down, changes nothing;
// - a row is logged once: pre rows that the capture before already holds stay with it, so a
//   capture starting soon after another begins after that one's last row;
// - a capture still open when the run ends ends with the run (the caller's last row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "logging/log_layout.h"

namespace kestrine {

class CapturePlan {
 public:
  struct Decision {
    // This row is logged.
    bool inCapture = false;
    // A capture starts here: the kept rows from preFromMs on come before this row.
    bool starts = false;
    // Raise time minus pre; may lie before the run's start.
    double preFromMs = 0.0;
    // The capture before ended with the previous row (a new one may start on this row).
    bool endedBefore = false;
  };

  // Negative or non-finite windows count as 0.
  CapturePlan(double preMs, double postMs);

  Decision onRow(double elapsedMs, bool raised, bool cleared);

  // Whether the last row fed was in a capture.
  bool capturing() const { return state_ != State::Idle; }
  double preMs() const { return preMs_; }
  double postMs() const { return postMs_; }

 private:
  enum class State { Idle, Raised, Post };

  double preMs_;
  double postMs_;
  State state_ = State::Idle;
  double clearedAtMs_ = 0.0;
};

// The rows outside captures, as many as a pre window can ask for, so that a capture can start
// with them. Fixed capacity allocated once; pushing past it drops the oldest row.
class PreTriggerRing {
 public:
  // Room for every row of a pre window of preMs at one row per periodMs, the row exactly pre
  // before included, plus one for a row that comes early; at most kMaxCells cells in all (rows of
  // cellsPerRow cells, at least one row).
  static constexpr std::size_t kMaxCells = std::size_t{1} << 23;
  static std::size_t capacityFor(double preMs, double periodMs, std::size_t cellsPerRow);

  PreTriggerRing(double preMs, double periodMs, std::size_t cellsPerRow);

  // Keeps a row. False, and nothing kept, when its cell count is not the ring's.
  bool push(double elapsedMs, const LogCells& cells);

  // Hands each kept row with elapsedMs >= fromMs to sink(double elapsedMs, const LogCells&) in
  // the order pushed, then empties the ring. The cells given are valid during the call.
  template <typename Sink>
  void takeFrom(double fromMs, Sink&& sink) {
    for (std::size_t i = 0; i < size_; ++i) {
      const std::size_t slot = (head_ + i) % capacity_;
      if (times_[slot] < fromMs) continue;
      const LogCell* row = cells_.data() + slot * cellsPerRow_;
      for (std::size_t c = 0; c < cellsPerRow_; ++c) scratch_[c] = row[c];
      sink(times_[slot], static_cast<const LogCells&>(scratch_));
    }
    clear();
  }

  void clear() {
    head_ = 0;
    size_ = 0;
  }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  // Rows dropped while still within the pre window of the newest row: rows came faster than the
  // period the ring was made for, and a capture starting now would miss them.
  uint64_t overruns() const { return overruns_; }

 private:
  double preMs_;
  std::size_t cellsPerRow_;
  std::size_t capacity_;
  std::vector<double> times_;
  LogCells cells_;
  LogCells scratch_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  uint64_t overruns_ = 0;
};

}  // namespace kestrine
