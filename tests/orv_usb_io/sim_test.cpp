// liborv_usb_io.so against simulated devices (kestrine-hidsim).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orv_usb_io/orv_usb_io.h"
#include "tests/support/simulated_devices.h"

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
  std::vector<int32_t> openSlots() const {
    std::vector<int32_t> slots;
    for (int32_t s = 0; s < kSlots; ++s) {
      if (handles[s] != -1) slots.push_back(s);
    }
    return slots;
  }

  std::array<int32_t, kSlots> handles{}, channelMap{}, inLen{}, outLen{}, portBytes{}, startBit{},
      dataLength{}, makeData{}, bitReverse{}, bitTurn{};
  std::array<int32_t, 129> portBits{}, makeBits{};
};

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
