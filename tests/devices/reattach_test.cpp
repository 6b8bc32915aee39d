// The re-attach machinery of the device objects with a scripted library: a pass never waits for
// the worker, attempts are spaced by the interval, and no handle the worker found is lost.
#include "devices/reattach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using Clock = LostDeviceReattacher::Clock;

constexpr int32_t kLostAfter = 3;

// The attach and close exports, as seen from both threads. Attach may be held at a gate.
class FakeLibrary {
 public:
  AttachFunction attach() {
    return [this](int32_t number, const std::vector<int32_t>& open, AttachedDevice& found) {
      std::unique_lock lock(mutex_);
      calls_.emplace_back(number, open);
      changed_.notify_all();
      changed_.wait(lock, [this] { return gateOpen_; });
      const auto present = present_.find(number);
      if (present == present_.end()) return false;
      found = present->second;
      return true;
    };
  }
  CloseFunction close() {
    return [this](int32_t handle) {
      const std::lock_guard lock(mutex_);
      closed_.push_back(handle);
    };
  }

  void plugIn(int32_t number, int32_t handle) {
    const std::lock_guard lock(mutex_);
    present_[number] = AttachedDevice{-1, handle, 65, 64};
  }
  void holdAttach() {
    const std::lock_guard lock(mutex_);
    gateOpen_ = false;
  }
  void releaseAttach() {
    {
      const std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    changed_.notify_all();
  }
  // Waits (generous deadline) until attach has been called `count` times in all.
  bool awaitCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= count; });
  }
  std::vector<std::pair<int32_t, std::vector<int32_t>>> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<int32_t> closed() {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  std::map<int32_t, AttachedDevice> present_;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> calls_;
  std::vector<int32_t> closed_;
};

// A device object's arrays: four channels read; channel c in slot c unless a test says otherwise.
struct Device {
  Device() {
    HidCh.fill(4, -1);
    HidHandle.fill(4, -1);
    for (int16_t c = 0; c < 4; ++c) {
      HidCh.set(c, c);
      HidHandle.set(c, 100 + c);
    }
  }
  DeviceSlots slots() {
    return {entries(HidCh),    entries(HidFail),   entries(HidHandle),
            entries(HidInLen), entries(HidOutLen), 4,
            kLostAfter};
  }
  void lose(int16_t channel) {
    HidFail.set(channel, kLostAfter);
    HidHandle.set(static_cast<int16_t>(HidCh.get(channel)), -1);
  }

  IndexedArray<int32_t, 5> HidCh, HidFail, HidHandle, HidInLen, HidOutLen;
};

// Passes, as the sampling loop makes them, until `done` holds (generous deadline).
template <typename Done>
bool passUntil(LostDeviceReattacher& reattacher, Device& device, FakeLibrary& library, Done done) {
  const auto deadline = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    reattacher.pass(device.slots(), library.attach(), library.close());
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Reattach, PassNeverWaitsForTheWorkerAndInstallsWhatItFound) {
  FakeLibrary library;
  library.plugIn(2, 42);
  library.holdAttach();
  Device device;
  device.lose(2);
  device.lose(3);
  LostDeviceReattacher reattacher;

  // Both passes return while the worker is held inside the attach export.
  reattacher.pass(device.slots(), library.attach(), library.close());
  ASSERT_TRUE(library.awaitCalls(1));
  reattacher.pass(device.slots(), library.attach(), library.close());
  EXPECT_TRUE(reattacher.inFlight());
  EXPECT_EQ(device.HidHandle.get(2), -1);
  // The worker was handed the lost numbers and the handles open at the time.
  EXPECT_EQ(library.calls().front(), (std::pair{2, std::vector<int32_t>{100, 101}}));

  library.releaseAttach();
  ASSERT_TRUE(passUntil(reattacher, device, library, [&] { return !reattacher.inFlight(); }));
  EXPECT_EQ(device.HidHandle.get(2), 42);
  EXPECT_EQ(device.HidInLen.get(2), 65);
  EXPECT_EQ(device.HidOutLen.get(2), 64);
  EXPECT_EQ(device.HidFail.get(2), 0);
  EXPECT_EQ(device.HidCh.get(2), 2);
  // Channel 3 was looked for too, with the handle just found counted as open; it stays lost.
  ASSERT_EQ(library.calls().size(), 2u);
  EXPECT_EQ(library.calls()[1], (std::pair{3, std::vector<int32_t>{100, 101, 42}}));
  EXPECT_EQ(device.HidFail.get(3), kLostAfter);
  EXPECT_TRUE(library.closed().empty());
}

TEST(Reattach, AttemptsAreSpacedByTheIntervalAndOnlyWhileSomethingIsLost) {
  FakeLibrary library;
  Device device;
  device.lose(1);
  LostDeviceReattacher reattacher;
  Clock::time_point now{};
  reattacher.clock = [&now] { return now; };

  ASSERT_TRUE(passUntil(reattacher, device, library,
                        [&] { return library.calls().size() == 1 && !reattacher.inFlight(); }));
  // The clock stands still: more passes, no new attempt.
  for (int i = 0; i < 20; ++i) reattacher.pass(device.slots(), library.attach(), library.close());
  now += 999ms;
  for (int i = 0; i < 20; ++i) reattacher.pass(device.slots(), library.attach(), library.close());
  EXPECT_EQ(library.calls().size(), 1u);

  now += 1ms;
  reattacher.pass(device.slots(), library.attach(), library.close());
  ASSERT_TRUE(library.awaitCalls(2));
  ASSERT_TRUE(passUntil(reattacher, device, library, [&] { return !reattacher.inFlight(); }));

  // Nothing lost (channel 1 lies beyond the channels read): no attempt however long it waits.
  device.HidFail.set(1, 0);
  device.HidCh.set(4, 4);
  device.lose(4);
  now += 1h;
  for (int i = 0; i < 20; ++i) reattacher.pass(device.slots(), library.attach(), library.close());
  EXPECT_EQ(library.calls().size(), 2u);
}

TEST(Reattach, DeviceNoLongerWantedIsClosedNotInstalled) {
  struct Case {
    const char* name;
    void (*change)(Device&, LostDeviceReattacher&);
  };
  const Case cases[] = {
      {"a new search", [](Device&, LostDeviceReattacher& r) { r.forget(); }},
      {"channel answers again", [](Device& d, LostDeviceReattacher&) { d.HidFail.set(2, 0); }},
      {"channel has no slot", [](Device& d, LostDeviceReattacher&) { d.HidCh.set(2, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibrary library;
    library.plugIn(2, 42);
    library.holdAttach();
    Device device;
    device.lose(2);
    LostDeviceReattacher reattacher;
    reattacher.pass(device.slots(), library.attach(), library.close());
    ASSERT_TRUE(library.awaitCalls(1));
    c.change(device, reattacher);
    const Device before = device;
    library.releaseAttach();
    ASSERT_TRUE(passUntil(reattacher, device, library, [&] { return !library.closed().empty(); }));
    EXPECT_EQ(library.closed(), std::vector<int32_t>{42});
    EXPECT_EQ(device.HidHandle, before.HidHandle);
    EXPECT_EQ(device.HidFail, before.HidFail);
  }
}

TEST(Reattach, DestructionClosesWhatTheWorkerFoundButNobodyInstalled) {
  FakeLibrary library;
  library.plugIn(1, 55);
  library.holdAttach();
  Device device;
  device.lose(1);
  std::thread release;
  {
    LostDeviceReattacher reattacher;
    reattacher.pass(device.slots(), library.attach(), library.close());
    ASSERT_TRUE(library.awaitCalls(1));
    // The worker finishes the attach it is in while the owner goes away (whichever comes first,
    // the outcome is the same).
    release = std::thread([&library] {
      std::this_thread::sleep_for(20ms);
      library.releaseAttach();
    });
  }
  release.join();
  EXPECT_EQ(library.closed(), std::vector<int32_t>{55});
  EXPECT_EQ(device.HidHandle.get(1), -1);
}

TEST(Reattach, CloseLostClosesTheHandlesOfLostChannelsOnly) {
  FakeLibrary library;
  Device device;
  device.HidFail.set(1, kLostAfter);      // lost, handle still open
  device.lose(2);                         // lost, handle already closed
  device.HidFail.set(0, kLostAfter - 1);  // not yet lost
  device.HidCh.set(4, 4);                 // lost, but beyond the channels read
  device.HidHandle.set(4, 104);
  device.HidFail.set(4, kLostAfter);
  LostDeviceReattacher::closeLost(device.slots(), library.close());
  EXPECT_EQ(library.closed(), std::vector<int32_t>{101});
  EXPECT_EQ(device.HidHandle.get(1), -1);
  EXPECT_EQ(device.HidCh.get(1), 1);
  EXPECT_EQ(device.HidHandle.get(0), 100);
  EXPECT_EQ(device.HidHandle.get(4), 104);
}

}  // namespace
}  // namespace kestrine
