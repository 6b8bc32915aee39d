// Rows on the clock: the rule by which the replies of a pipelined read cycle become log rows.
// Requests go out on steps of one clock tick; with a logging period of P ticks, row k holds the
// ticks kP .. kP + P - 1 and is taken at tick (k + 1)P, or `giveUpTicks` after kP when that
// comes sooner (a long period does not hold its row back: its values came at its start).
// - On each tick every device with fewer than `depth` requests out gets a request of that tick,
//   with a tag of its own (the device echoes it).
// - A reply is matched by its tag to its request (tick s, row s / P). Its value goes into that
//   row when the row has not been taken, else into the oldest row not yet taken; a row holds at
//   most one value of a device, so a value that finds its row already holding one of the
//   device's waits for the next row, and at most two values of a device wait (the open row and
//   the next: more would drift behind the clock; a value beyond is shown, not logged). A row takes
//   the value of its device's first answered request of the row: the value of a later request of
//   the same row that comes while the row is open is shown, not logged; one that comes after the
//   row was taken is late like any other.
//   Replies of one device come in the order of its requests, so its values keep their order, none
//   is used twice, and no value lands in a row before its request's.
// - A device with no value for a row leaves its cells empty in that row.
// - A request out for `giveUpTicks` ticks is given up: a reply that still comes for it is dropped.
// A device slower than P is read at its own pace (its column filled as often as it answers) and
// holds up no other device. Plain logic: the caller runs the clock and the exchanges.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kestrine {

class RowClock {
 public:
  // A device's reading as its reply gave it: a board's port byte, a probe's six pin readings.
  using Sample = std::array<int32_t, 6>;
  struct Reading {
    int64_t tick = 0;  // of its request
    Sample value{};
  };
  struct Request {
    int device = 0;
    uint8_t tag = 0;
    bool operator==(const Request&) const = default;
  };

  RowClock(int devices, int depth, int64_t ticksPerRow, int64_t giveUpTicks);

  // The devices that get a request of `tick` (fewer than depth out), with the tags their
  // requests carry; counts them as out.
  std::vector<Request> requestsFor(int64_t tick);
  // A request that could not be sent is not out.
  void unsent(const Request& request);
  // A reply of `device` with `tag`: the tick of its request, which is no longer out (nor are the
  // device's older ones: a device answers in order). nullopt when no such request is out (given
  // up, or never sent): the reply is dropped.
  std::optional<int64_t> answered(int device, uint8_t tag);
  // Puts the value of the device's request of `tick` into its row by the rule above.
  void land(int device, int64_t tick, const Sample& value);
  // answered() then land(); false when the reply is dropped.
  bool reply(int device, uint8_t tag, const Sample& value);

  // Whether the open row is due at tick `now`.
  bool rowDue(int64_t now) const {
    return open_row_ * ticks_per_row_ + std::min(ticks_per_row_, give_up_ticks_) <= now;
  }
  // Takes the open row: each device's reading or none.
  std::vector<std::optional<Reading>> take();
  // Gives up the requests out for giveUpTicks or more at tick `now`.
  void giveUp(int64_t now);
  // The device was closed: nothing of it is out, no value of it waits.
  void forget(int device);

  // The next row to be taken.
  int64_t openRow() const { return open_row_; }
  int outstanding(int device) const;
  // The tick of the device's first request since its last reply, while one is out or given up
  // unanswered; nullopt once it has answered.
  std::optional<int64_t> waitingSince(int device) const;

 private:
  struct Out {
    int64_t tick;
    uint8_t tag;
  };
  struct Waiting {
    int64_t row;  // the row the value goes into at the earliest
    Reading reading;
  };
  struct Device {
    std::deque<Out> out;  // oldest first
    std::deque<Waiting> values;
    uint8_t next_tag = 0;
    int64_t last_row_of_request = -1;  // the request row of its last value landed
    std::optional<int64_t> waiting_since;
  };
  Device* device(int index);

  int depth_;
  int64_t ticks_per_row_;
  int64_t give_up_ticks_;
  int64_t open_row_ = 0;
  std::vector<Device> devices_;
};

}  // namespace kestrine
