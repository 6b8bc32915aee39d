// liborv_usb_io.so against simulated devices (kestrine-hidsim).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "orv_usb_io/orv_usb_io.h"
#include "tests/support/simulated_devices.h"

#include <optional>

namespace {

using kestrine::test::SimulatedDevices;
using Strings = std::vector<std::string>;

constexpr int32_t kMaxDevice = 16;
constexpr int32_t kSlots = kMaxDevice + 1;
constexpr int32_t kPlain = 0;

// The arrays of the digital device object, with the sizes it gives them.
struct Digital {
  Digital() {
    handles.fill(-1);
    channelMap.fill(-1);
    portBytes.fill(-1);
    portBits.fill(-1);
    startBit.fill(1);
    dataLength.fill(8);
    makeData.fill(-1);
    makeBits.fill(-1);
  }
  ~Digital() { close_All_USBIO(handles.data(), kSlots); }

  int32_t search(int32_t mode) {
    return search_USBIO(handles.data(), channelMap.data(), kMaxDevice, inLen.data(), outLen.data(),
                        mode);
  }
  int32_t research(int32_t mode) {
    close_All_USBIO(handles.data(), kSlots);
    return search(mode);
  }
  void read() {
    recive_USBIO(handles.data(), channelMap.data(), 16, inLen.data(), outLen.data(),
                 portBytes.data(), portBits.data(), startBit.data(), dataLength.data(),
                 makeData.data(), makeBits.data(), bitReverse.data(), bitTurn.data());
  }
  int32_t watch() {
    return recive_watch_USBIO(handles.data(), channelMap.data(), 16, inLen.data(), outLen.data(),
                              portBytes.data(), portBits.data(), startBit.data(), dataLength.data(),
                              makeData.data(), makeBits.data(), bitReverse.data(), bitTurn.data(),
                              failures.data());
  }
  // attach_USBIO over the whole handle table; the found device's handle and report lengths.
  struct Attached {
    int32_t handle = -1, inLen = 0, outLen = 0;
  };
  std::optional<Attached> attach(int32_t number, int32_t n = kSlots) const {
    Attached found;
    if (attach_USBIO(number, handles.data(), n, &found.handle, &found.inLen, &found.outLen) != 1) {
      return std::nullopt;
    }
    return found;
  }
  // Asks attach_USBIO again and again, up to a generous deadline, as the device object does.
  std::optional<Attached> attachWithin(int32_t number) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<Attached> found;
    while (!(found = attach(number)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  }
  // What the device object does with a lost channel's slot, and with an attached device.
  void closeSlot(int32_t slot) {
    close_USBIO(handles[slot]);
    handles[slot] = -1;
  }
  void install(int32_t channel, const Attached& found) {
    const int32_t slot = channelMap[channel];
    handles[slot] = found.handle;
    inLen[slot] = found.inLen;
    outLen[slot] = found.outLen;
    failures[channel] = 0;
  }
  std::vector<int32_t> openSlots() const {
    std::vector<int32_t> slots;
    for (int32_t s = 0; s < kSlots; ++s) {
      if (handles[s] != -1) slots.push_back(s);
    }
    return slots;
  }

  std::array<int32_t, kSlots> handles{}, channelMap{}, inLen{}, outLen{}, portBytes{}, startBit{},
      dataLength{}, makeData{}, bitReverse{}, bitTurn{}, failures{};
  std::array<int32_t, 129> portBits{}, makeBits{};
};

// Lines of the trace from `first` on.
Strings traceFrom(const SimulatedDevices& sim, std::size_t first) {
  const Strings trace = sim.trace();
  return first < trace.size() ? Strings(trace.begin() + first, trace.end()) : Strings();
}

std::ptrdiff_t openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return std::distance(begin(fds), end(fds));
}

std::array<int32_t, kSlots> mapWith(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  std::array<int32_t, kSlots> map;
  map.fill(-1);
  for (const auto& [channel, slot] : entries) map[channel] = slot;
  return map;
}

TEST(DigitalSearch, ValidatesAndAssignsByDeviceNumber) {
  SimulatedDevices sim({"io:3,port=fixed:0x31", "io:0", "io:3,port=fixed:0x32", "io:16",
                        "io:5,unconfigured", "hid:1352:0122", "probe:0", "io:7,pid=0x0121"});
  Digital io;
  io.channelMap[9] = 12;  // a search never clears the map

  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 6);

  EXPECT_EQ(io.openSlots(), (std::vector<int32_t>{0, 1, 2, 5}));
  EXPECT_EQ(io.channelMap, mapWith({{0, 1}, {3, 2}, {7, 5}, {9, 12}}));
  EXPECT_EQ(io.inLen[5], 65);
  EXPECT_EQ(io.outLen[5], 65);
  EXPECT_EQ(sim.trace(),
            (Strings{"00-io-3 F8 00", "00-io-3 20 00", "01-io-0 F8 01", "01-io-0 20 01",
                     "02-io-3 F8 02", "02-io-3 20 02", "03-io-16 F8 03", "03-io-16 20 03",
                     "04-io-5 F8 04", "07-io-7 F8 05", "07-io-7 20 05"}));

  io.read();
  EXPECT_EQ(io.portBytes[3], 0x32);  // the later of the two devices numbered 3
}

TEST(DigitalSearch, PlainSearchOpensWithoutSending) {
  SimulatedDevices sim({"io:1,unconfigured", "io:2"});
  Digital io;
  io.channelMap[4] = 9;
  EXPECT_EQ(io.search(kPlain), 2);
  EXPECT_EQ(io.openSlots(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(io.channelMap, mapWith({{4, 9}}));
  EXPECT_TRUE(sim.trace().empty());
}

TEST(DigitalSearch, OpensAtMostSeventeenDevices) {
  Strings devices;
  for (int i = 0; i < 18; ++i) devices.push_back("io:" + std::to_string(i % 16));
  SimulatedDevices sim(devices);
  Digital io;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 17);
  EXPECT_EQ(io.openSlots().size(), 17u);
  const Strings trace = sim.trace();
  EXPECT_EQ(trace.size(), 34u);
  EXPECT_TRUE(std::none_of(trace.begin(), trace.end(),
                           [](const std::string& line) { return line.starts_with("17-"); }));
  // Slot 16 holds the second device numbered 0.
  EXPECT_EQ(io.channelMap[0], 16);
}

TEST(DigitalSearch, NoMatchingDeviceEmptiesSlotsAndSendsNothing) {
  SimulatedDevices sim({"hid:1234:0001", "probe:1", "io:1,inlen=64", "io:2,outlen=64"});
  Digital io;
  io.handles.fill(99);
  io.channelMap[2] = 5;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 0);
  EXPECT_TRUE(io.openSlots().empty());
  EXPECT_EQ(io.channelMap, mapWith({{2, 5}}));
  EXPECT_TRUE(sim.trace().empty());
}

TEST(DigitalSearch, LongerReportsAreServedShorterOnesNot) {
  SimulatedDevices sim({"io:1,inlen=64", "io:3,inlen=100,outlen=80,port=fixed:0x5A"});
  Digital io;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  EXPECT_EQ(io.channelMap, mapWith({{3, 0}}));
  EXPECT_EQ(io.inLen[0], 100);
  EXPECT_EQ(io.outLen[0], 80);
  io.read();
  EXPECT_EQ(io.portBytes[3], 0x5A);
}

TEST(DigitalSearch, StaleRepliesDiscardedUpToTheLimit) {
  SimulatedDevices sim({"io:1,stale=3,port=fixed:5", "io:2,stale=17"});
  Digital io;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 2);
  EXPECT_EQ(io.openSlots(), (std::vector<int32_t>{0}));
  EXPECT_EQ(io.channelMap, mapWith({{1, 0}}));
  io.read();
  EXPECT_EQ(io.portBytes[1], 5);
}

TEST(DigitalReadCycle, TagsRequestsWithChannelAndFillsArrays) {
  SimulatedDevices sim({"io:9,port=fixed:0xB4"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  io.read();
  EXPECT_EQ(io.portBytes[9], 0xB4);
  EXPECT_TRUE(std::equal(io.portBits.begin() + 72, io.portBits.begin() + 80,
                         std::array<int32_t, 8>{1, 0, 1, 1, 0, 1, 0, 0}.begin()));
  EXPECT_EQ(io.makeData[9], 180);
  EXPECT_EQ(io.portBytes[8], -1);
  EXPECT_EQ(sim.trace().back(), "00-io-9 20 09");
}

// The typical reply time tells a board that answers in 20 ms from one that answers at once, and
// is unknown for a handle without replies.
TEST(DigitalReadCycle, ReplyTimeIsTheDevicesTypicalReply) {
  SimulatedDevices sim({"io:0", "io:3,delay=20"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 2);
  for (int i = 0; i < 9; ++i) io.read();
  const double quick = reply_time_USBIO(io.handles[io.channelMap[0]]);
  const double slow = reply_time_USBIO(io.handles[io.channelMap[3]]);
  EXPECT_GE(quick, 0.0);
  EXPECT_GE(slow, 20.0);
  EXPECT_LT(slow, 250.0);
  EXPECT_LT(quick, slow);
  EXPECT_EQ(reply_time_USBIO(-1), -1.0);
  EXPECT_EQ(reply_time_USBIO(123456), -1.0);
}

TEST(DigitalReadCycle, EmptyChannelMapSendsNothing) {
  SimulatedDevices sim({"io:1"});
  Digital io;
  ASSERT_EQ(io.search(kPlain), 1);
  const Digital before = io;
  io.read();
  EXPECT_EQ(io.portBytes, before.portBytes);
  EXPECT_EQ(io.portBits, before.portBits);
  EXPECT_EQ(io.makeData, before.makeData);
  EXPECT_TRUE(sim.trace().empty());
}

TEST(DigitalReadCycle, UnansweringDeviceIsRejectedOrKeepsReadings) {
  SimulatedDevices sim({"io:4,noreply"});
  Digital io;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  EXPECT_TRUE(io.openSlots().empty());
  EXPECT_EQ(io.channelMap[4], -1);

  ASSERT_EQ(io.research(kPlain), 1);
  io.channelMap[4] = 0;
  io.portBytes[4] = 0x77;
  const auto start = std::chrono::steady_clock::now();
  io.read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(io.portBytes[4], 0x77);
}

TEST(DigitalReadCycle, UnpluggedDevicesKeepTheirReadings) {
  SimulatedDevices sim({"io:0,port=counter", "io:1,disconnect=3,port=fixed:0x42"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 2);
  io.read();
  EXPECT_EQ(io.portBytes[0], 1);  // the validation's port read was the counter's 0
  EXPECT_EQ(io.portBytes[1], 0x42);

  // Device 1 has gone after its third reply; device 0 goes on.
  io.read();
  EXPECT_EQ(io.portBytes[0], 2);
  EXPECT_EQ(io.portBytes[1], 0x42);

  sim.stop();
  const Digital before = io;
  const auto start = std::chrono::steady_clock::now();
  io.read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(io.portBytes, before.portBytes);
  EXPECT_EQ(io.portBits, before.portBits);
  EXPECT_EQ(io.makeData, before.makeData);
}

TEST(SettingWrite, ConfiguresDevicesThatAnswer) {
  SimulatedDevices sim({"io:1,unconfigured", "io:2", "io:3,noreply"});
  Digital io;
  EXPECT_EQ(io.search(ORV_USBIO_VALIDATE), 3);
  EXPECT_EQ(io.openSlots(), (std::vector<int32_t>{1}));

  ASSERT_EQ(io.research(kPlain), 3);
  const std::size_t traceBefore = sim.trace().size();
  EXPECT_EQ(setting_write_USBIO(io.handles.data(), 16, io.inLen.data(), io.outLen.data()), 2);
  const Strings trace = sim.trace();
  EXPECT_EQ(Strings(trace.begin() + traceBefore, trace.end()),
            (Strings{"00-io-1 F9 00", "01-io-2 F9 01", "02-io-3 F9 02"}));

  EXPECT_EQ(io.research(ORV_USBIO_VALIDATE), 3);
  EXPECT_EQ(io.openSlots(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(io.channelMap, mapWith({{1, 0}, {2, 1}}));

  close_All_USBIO(io.handles.data(), kSlots);
  const std::size_t traceAfter = sim.trace().size();
  EXPECT_EQ(setting_write_USBIO(io.handles.data(), 16, io.inLen.data(), io.outLen.data()), 0);
  EXPECT_EQ(sim.trace().size(), traceAfter);
}

}  // namespace

namespace {

struct WatchCase {
  std::string name;
  std::string watched;            // the device on channel 1; io:0 on channel 0 always answers
  std::vector<int32_t> failures;  // failures[1] after each cycle
  int readsReaching;              // port reads of channel 1 that reached the device
  int32_t port;                   // port byte of channel 1 at the end (-1: never read)
};
void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<WatchCase> watchCases() {
  return {
      {"Answering", "io:1,port=fixed:0x5A", {0, 0, 0, 0}, 4, 0x5A},
      // The missed request stays on its way: the next cycles, well within 250 ms of it, ask
      // nothing more and count no more (device_pace_test follows a silent board until it is lost).
      {"SilentAfterOneReply", "io:1,port=fixed:0x5A,silent=1", {0, 1, 1, 1}, 2, 0x5A},
      {"Unplugged", "io:1,port=fixed:0x5A,disconnect=1", {0, 3, 3}, 1, 0x5A},
      // A hundred stale reports before each reply: three requests in a row find only those.
      {"StaleOnly", "io:1,port=fixed:0x5A,stale=100", {1, 2, 3, 3}, 3, -1},
      // Twenty before each reply: every second request finds the previous request's reply (the
      // same tag) behind them.
      {"ReplyClearsTheCount", "io:1,port=fixed:0x5A,stale=20", {1, 0, 1, 0}, 4, 0x5A},
  };
}

class DigitalWatchTest : public testing::TestWithParam<WatchCase> {};

// A port read of channel 0 alone. The simulator takes in every request that waits before it
// answers one, so afterwards its trace holds every request sent before, even those whose reply
// was found queued before the simulator had read them.
void settle(Digital& io) {
  std::array<int32_t, kSlots> channel0;
  channel0.fill(-1);
  channel0[0] = io.channelMap[0];
  recive_USBIO(io.handles.data(), channel0.data(), 1, io.inLen.data(), io.outLen.data(),
               io.portBytes.data(), io.portBits.data(), io.startBit.data(), io.dataLength.data(),
               io.makeData.data(), io.makeBits.data(), io.bitReverse.data(), io.bitTurn.data());
}

TEST_P(DigitalWatchTest, CountsFailuresAndSkipsLostChannels) {
  const WatchCase& c = GetParam();
  SimulatedDevices sim({"io:0,port=counter", c.watched});
  Digital io;
  ASSERT_EQ(io.search(kPlain), 2);
  io.channelMap[0] = 0;
  io.channelMap[1] = 1;
  io.failures.fill(7);  // unmapped channels' counts are not touched
  io.failures[0] = 0;
  io.failures[1] = 0;

  for (std::size_t cycle = 0; cycle < c.failures.size(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int32_t lost = io.watch();
    EXPECT_EQ(io.failures[1], c.failures[cycle]);
    EXPECT_EQ(lost, c.failures[cycle] >= ORV_USBIO_LOST_AFTER ? 1 : 0);
    // The healthy channel beside it goes on.
    EXPECT_EQ(io.failures[0], 0);
    EXPECT_EQ(io.portBytes[0], static_cast<int32_t>(cycle));
    EXPECT_EQ(io.makeData[0], static_cast<int32_t>(cycle));
  }
  settle(io);
  const Strings trace = sim.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "01-io-1 20 01"), c.readsReaching);
  EXPECT_EQ(io.portBytes[1], c.port);
  for (int32_t channel = 2; channel < kSlots; ++channel) EXPECT_EQ(io.failures[channel], 7);

  if (c.failures.back() < ORV_USBIO_LOST_AFTER) return;
  // A lost channel's fields are not extracted again, even from changed port bits.
  const int32_t field = io.makeData[1];
  std::fill(io.portBits.begin() + 8, io.portBits.begin() + 16, 1 - io.portBits[8]);
  io.watch();
  EXPECT_EQ(io.makeData[1], field);
  EXPECT_EQ(sim.trace().size(), trace.size() + 1);  // channel 0's request only
}

INSTANTIATE_TEST_SUITE_P(Devices, DigitalWatchTest, testing::ValuesIn(watchCases()),
                         [](const auto& instance) { return instance.param.name; });

TEST(DigitalWatch, MissingFailureArraySendsNothing) {
  SimulatedDevices sim({"io:1"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  const std::size_t before = sim.trace().size();
  EXPECT_EQ(
      recive_watch_USBIO(io.handles.data(), io.channelMap.data(), 16, io.inLen.data(),
                         io.outLen.data(), io.portBytes.data(), io.portBits.data(),
                         io.startBit.data(), io.dataLength.data(), io.makeData.data(),
                         io.makeBits.data(), io.bitReverse.data(), io.bitTurn.data(), nullptr),
      0);
  EXPECT_EQ(sim.trace().size(), before);
  EXPECT_EQ(io.portBytes[1], -1);
}

TEST(DigitalAttach, FindsARepluggedBoardAgain) {
  SimulatedDevices sim({"io:0,port=counter", "io:3,port=fixed:0x33,disconnect=3,replug=300"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 2);
  ASSERT_EQ(io.channelMap[3], 1);
  io.watch();  // the third reply: unplugged
  io.watch();
  ASSERT_EQ(io.failures[3], ORV_USBIO_LOST_AFTER);
  const std::size_t traceBefore = sim.trace().size();
  const auto descriptors = openDescriptors();

  // The dead handle stays in the table: it is behind no device any more.
  const auto found = io.attachWithin(3);
  ASSERT_TRUE(found);
  EXPECT_EQ(openDescriptors(), descriptors + 1);
  EXPECT_EQ(found->inLen, 65);
  EXPECT_EQ(found->outLen, 65);
  // The open board was never asked.
  for (const std::string& line : traceFrom(sim, traceBefore)) {
    EXPECT_TRUE(line.starts_with("01-io-3 ")) << line;
  }

  io.closeSlot(1);
  io.install(3, *found);
  io.portBytes[3] = 0;
  EXPECT_EQ(io.watch(), 0);
  EXPECT_EQ(io.portBytes[3], 0x33);
  EXPECT_EQ(io.failures[3], 0);
}

TEST(DigitalAttach, FindsAPausedDeviceOnceItAnswersAgain) {
  SimulatedDevices sim({"io:2,port=fixed:0x22,pause=3:1500"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  io.watch();  // the third reply; the pause begins
  while (io.failures[2] < ORV_USBIO_LOST_AFTER) io.watch();
  io.closeSlot(0);

  const auto found = io.attachWithin(2);
  ASSERT_TRUE(found);
  io.install(2, *found);
  io.portBytes[2] = 0;
  io.watch();
  EXPECT_EQ(io.portBytes[2], 0x22);
  EXPECT_EQ(io.failures[2], 0);
}

TEST(DigitalAttach, NeverADeviceAlreadyOpen) {
  SimulatedDevices sim({"io:4"});
  Digital io;
  ASSERT_EQ(io.search(ORV_USBIO_VALIDATE), 1);
  const std::size_t traceBefore = sim.trace().size();
  EXPECT_FALSE(io.attach(4));
  EXPECT_TRUE(traceFrom(sim, traceBefore).empty());

  // The same device is found when the table does not list it.
  const auto second = io.attach(4, 0);
  ASSERT_TRUE(second);
  EXPECT_NE(second->handle, io.handles[0]);
  EXPECT_EQ(traceFrom(sim, traceBefore), (Strings{"00-io-4 F8 04", "00-io-4 20 04"}));
  close_USBIO(second->handle);
}

TEST(DigitalAttach, NeverADeviceWithAnotherNumberAndClosesWhatItOpened) {
  SimulatedDevices sim({"io:5", "io:7,unconfigured", "probe:7", "io:9,noreply", "io:16"});
  Digital io;
  const auto descriptors = openDescriptors();
  int32_t handle = -2, inLen = -2, outLen = -2;
  EXPECT_EQ(attach_USBIO(7, io.handles.data(), kSlots, &handle, &inLen, &outLen), 0);
  EXPECT_EQ(handle, -2);
  EXPECT_EQ(inLen, -2);
  EXPECT_EQ(outLen, -2);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(sim.trace(), (Strings{"00-io-5 F8 07", "00-io-5 20 07", "01-io-7 F8 07",
                                  "03-io-9 F8 07", "04-io-16 F8 07", "04-io-16 20 07"}));

  // No device can carry a number beyond 15: nothing is opened for one.
  EXPECT_EQ(attach_USBIO(16, io.handles.data(), kSlots, &handle, &inLen, &outLen), 0);
  EXPECT_EQ(attach_USBIO(-1, io.handles.data(), kSlots, &handle, &inLen, &outLen), 0);
  EXPECT_EQ(sim.trace().size(), 6u);
  EXPECT_EQ(attach_USBIO(5, nullptr, 0, &handle, &inLen, &outLen), 0);
  EXPECT_EQ(attach_USBIO(5, io.handles.data(), kSlots, &handle, nullptr, &outLen), 0);
  EXPECT_EQ(handle, -2);
}

}  // namespace
