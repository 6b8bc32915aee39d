// Taking lost devices back, shared by both device objects. The object's watching read cycle marks
// a channel lost; the object closes its handle but keeps the channel's slot in HidCh, so the
// channel keeps its place in logs and windows. Once a second a pass hands the lost device numbers
// to a worker thread, which looks for each through the library's attach export; a later pass
// installs what it found into the channel's slot. A pass never waits for the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/indexed_array.h"

namespace kestrine {

// A device found again: its number (the channel or probe it belongs to), handle and report
// lengths.
struct AttachedDevice {
  int32_t number = -1;
  int32_t handle = -1;
  int32_t in_len = 0;
  int32_t out_len = 0;
};

// The library's attach export with the device kind's other arguments bound: looks for device
// `number` among the devices behind none of `open_handles`; true with `found` filled. Bound on the
// object's thread (binding exports is not thread-safe), called on the worker.
using AttachFunction = std::function<bool(int32_t number, const std::vector<int32_t>& open_handles,
                                          AttachedDevice& found)>;
// The handle array to pass to an attach export: never a null pointer, which the exports refuse,
// even when no handle is open (every device gone).
inline const int32_t* handleArray(const std::vector<int32_t>& open_handles) {
  static constexpr int32_t kNone = -1;
  return open_handles.empty() ? &kNone : open_handles.data();
}

// The library's close export.
using CloseFunction = std::function<void(int32_t handle)>;

// Lost: a connected channel whose exchanges failed lost_after times in a row.
inline bool isLostEntry(int32_t slot, int32_t failures, int32_t lost_after) {
  return slot >= 0 && failures >= lost_after;
}

// The arrays of a device object that re-attaching works on, and its limits.
struct DeviceSlots {
  std::span<const int32_t> HidCh;  // by channel
  std::span<int32_t> HidFail;      // by channel
  std::span<int32_t> HidHandle;    // by slot
  std::span<int32_t> HidInLen;     // by slot
  std::span<int32_t> HidOutLen;    // by slot
  int32_t max_device;              // channels 0..max_device - 1 are read
  int32_t lost_after;
};

template <std::size_t N>
std::span<int32_t> entries(IndexedArray<int32_t, N>& array) {
  return {array.data(), N};
}

// One worker thread, started at the first attempt and kept until destruction, that runs the
// attempts handed to it one after another.
class AttachWorker {
 public:
  struct Attempt {
    uint64_t generation = 0;
    std::vector<int32_t> numbers;
    std::vector<int32_t> open_handles;
    AttachFunction attach;
    CloseFunction close;
  };
  struct Outcome {
    uint64_t generation = 0;
    std::vector<AttachedDevice> found;
    CloseFunction close;  // closes what nobody installs
  };

  AttachWorker() = default;
  // Asks the thread to stop after the attach it is in, joins it and closes every handle it found
  // that was never taken.
  ~AttachWorker();
  AttachWorker(const AttachWorker&) = delete;
  AttachWorker& operator=(const AttachWorker&) = delete;

  void submit(Attempt attempt);
  // The outcomes of the attempts finished since the last call; their handles are the caller's.
  std::vector<Outcome> takeFinished();
  // From submit() until takeFinished() has handed over the attempt's outcome.
  bool inFlight() const { return outstanding_ > 0; }

 private:
  void run();

  // Shared with the worker, guarded by mutex_: requests_ (the owner pushes, the worker pops),
  // finished_ (the worker pushes, the owner takes; the handles in it are the worker's until
  // taken) and stop_ (the owner sets it).
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Attempt> requests_;
  std::deque<Outcome> finished_;
  bool stop_ = false;
  // The owner's alone: the thread object and the count of attempts not yet taken back.
  std::thread thread_;
  std::size_t outstanding_ = 0;
};

// The re-attach policy of a device object. Every member function runs on the object's thread.
class LostDeviceReattacher {
 public:
  using Clock = std::chrono::steady_clock;
  // Injectable for tests: the time of a pass, and the least time between two attempts.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  Clock::duration interval = std::chrono::seconds(1);

  // Closes the handle of every lost channel below max_device that still holds one and empties
  // its HidHandle slot; HidCh keeps the slot.
  static void closeLost(const DeviceSlots& device, const CloseFunction& close);

  // Once per pass of the sampling loop: installs what the worker found (handle into the lost
  // channel's slot, report lengths, HidFail 0; a device no longer wanted is closed), then, when
  // some channel is lost, no attempt is in flight and `interval` has passed since the last one,
  // hands the lost numbers and a copy of the open handles to the worker.
  void pass(const DeviceSlots& device, const AttachFunction& attach, const CloseFunction& close);

  // Devices found by attempts started before are closed, never installed: the device state was
  // reset (a new search).
  void forget();

  bool inFlight() const { return worker_.inFlight(); }

 private:
  void install(const DeviceSlots& device);

  AttachWorker worker_;
  std::optional<Clock::time_point> last_attempt_;
  uint64_t generation_ = 0;
};

}  // namespace kestrine
