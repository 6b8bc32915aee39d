// Rows on the clock: the rule by which the replies of a pipelined read cycle become log rows. With
// a logging period P > 0, step k is at k x P on the run's clock and row k is taken at step k + 1.
// - On each step every device with fewer than `depth` requests out gets a request of that step.
// - A reply carries its request's step s (by its tag). Its value goes into row s when row s has
//   not been taken yet, else into the oldest row not yet taken; a row holds at most one value of
//   a device, so a value that finds its row already holding one waits for the next row. Replies
//   of one device come in the order of its requests, so its values keep their order and none is
//   used twice, and no value lands in a row before its request's step.
// - A device with no value for a row leaves its cells empty in that row.
// - A request out for `giveUpSteps` steps is given up: a reply that still comes for it is dropped.
// A device slower than P is read at its own pace (its column filled as often as it answers) and
// holds up no other device. Plain logic: the caller runs the clock and the exchanges.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kestrine {

class RowClock {
 public:
  struct Reading {
    int64_t step = 0;  // of its request
    uint64_t value = 0;
  };

  RowClock(int devices, int depth, int64_t giveUpSteps);

  // The devices that get a request of `step` (fewer than depth out); counts them as out.
  std::vector<int> requestsFor(int64_t step);
  // The reply of device `device` to its request of `step`. False when it is dropped: no request of
  // that step is out (given up, or never sent).
  bool reply(int device, int64_t step, uint64_t value);
  // Takes row `step`, the oldest row not yet taken: each device's reading or none. Gives up the
  // requests out for giveUpSteps steps or more.
  std::vector<std::optional<Reading>> take(int64_t step);

  // The next row to be taken.
  int64_t openRow() const { return open_row_; }
  int outstanding(int device) const;

 private:
  struct Waiting {
    int64_t row;  // the row the value goes into at the earliest
    Reading reading;
  };
  struct Device {
    std::deque<int64_t> out;  // steps of the requests out, oldest first
    std::deque<Waiting> values;
  };

  int depth_;
  int64_t give_up_steps_;
  int64_t open_row_ = 0;
  std::vector<Device> devices_;
};

}  // namespace kestrine
