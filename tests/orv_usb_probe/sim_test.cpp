// liborv_usb_probe.so against simulated probes (kestrine-hidsim).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orv_usb_probe/orv_usb_probe.h"
#include "tests/support/simulated_devices.h"

namespace {

using kestrine::test::SimulatedDevices;
using Strings = std::vector<std::string>;

constexpr int32_t kMaxDevice = 8;
constexpr int32_t kPins = 6;
constexpr int32_t kMaxPin = 48;

// The arrays of the analog device object, with the sizes it gives them.
struct Analog {
  Analog() {
    handles.fill(-1);
    channelMap.fill(-1);
    raw.fill(-1);
  }
  ~Analog() { close_All_USBProbe(handles.data(), kMaxDevice + 1); }

  int32_t search(int32_t status = ORV_USBPROBE_STATUS_OK) {
    return search_USBProbe(handles.data(), channelMap.data(), kMaxDevice, inLen.data(),
                           outLen.data(), status);
  }
  void read() {
    recive_USBProbe(handles.data(), channelMap.data(), 8, inLen.data(), outLen.data(), raw.data(),
                    kMaxPin, kPins);
  }
  std::vector<int32_t> openSlots() const {
    std::vector<int32_t> slots;
    for (int32_t s = 0; s <= kMaxDevice; ++s) {
      if (handles[s] != -1) slots.push_back(s);
    }
    return slots;
  }
  // Pin readings of one channel.
  std::vector<int32_t> pins(int32_t channel) const {
    return {raw.begin() + channel * kPins, raw.begin() + (channel + 1) * kPins};
  }

  std::array<int32_t, kMaxDevice + 1> handles{}, channelMap{}, inLen{}, outLen{};
  std::array<int32_t, kMaxPin + 1> raw{};
};

std::array<int32_t, 9> mapWith(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  std::array<int32_t, 9> map;
  map.fill(-1);
  for (const auto& [channel, slot] : entries) map[channel] = slot;
  return map;
}

TEST(ProbeSearch, IdentifiesAndAssignsByProbeNumber) {
  SimulatedDevices sim(
      {"probe:2", "probe:0", "probe:2", "probe:9", "probe:1,status=0x66", "io:1", "probe:8"});
  Analog an;
  an.channelMap[5] = 77;  // a search never clears the map

  EXPECT_EQ(an.search(), 6);

  EXPECT_EQ(an.openSlots(), (std::vector<int32_t>{0, 1, 2, 5}));
  EXPECT_EQ(an.channelMap, mapWith({{0, 1}, {2, 2}, {5, 77}, {8, 5}}));
  EXPECT_EQ(an.inLen[5], 65);
  EXPECT_EQ(sim.trace(), (Strings{"00-probe-2 14 00", "01-probe-0 14 01", "02-probe-2 14 02",
                                  "03-probe-9 14 03", "04-probe-1 14 04", "06-probe-8 14 05"}));
}

TEST(ProbeSearch, OpensAtMostEightProbes) {
  Strings devices;
  for (int i = 0; i <= 8; ++i) devices.push_back("probe:" + std::to_string(i));
  SimulatedDevices sim(devices);
  Analog an;
  EXPECT_EQ(an.search(), 8);
  EXPECT_EQ(an.openSlots(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(an.channelMap,
            mapWith({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
  const Strings trace = sim.trace();
  EXPECT_EQ(trace.size(), 8u);
  EXPECT_TRUE(std::none_of(trace.begin(), trace.end(),
                           [](const std::string& line) { return line.starts_with("08-"); }));
}

TEST(ProbeReadCycle, StoresPinReadingsTaggedByChannelAndScalesThem) {
  SimulatedDevices sim({"probe:3,pin0=fixed:0x1234,pin2=fixed:1,pin5=fixed:65535"});
  Analog an;
  ASSERT_EQ(an.search(), 1);
  an.read();
  EXPECT_EQ(an.pins(3), (std::vector<int32_t>{4660, 0, 1, 0, 0, 65535}));
  EXPECT_EQ(an.pins(2), std::vector<int32_t>(kPins, -1));
  EXPECT_EQ(sim.trace().back(), "00-probe-3 15 03");

  std::array<double, kMaxPin + 1> values{}, multiply{}, addition{};
  std::array<int32_t, kMaxPin + 1> roundOn{}, roundValue{};
  multiply.fill(0.001);
  dataCalculation_USBProbe(an.channelMap.data(), 8, values.data(), multiply.data(), addition.data(),
                           roundOn.data(), roundValue.data(), an.raw.data(), kMaxPin, kPins);
  EXPECT_EQ(values[18], 4.66);
  roundOn[18] = 1;
  roundValue[18] = 2;
  dataCalculation_USBProbe(an.channelMap.data(), 8, values.data(), multiply.data(), addition.data(),
                           roundOn.data(), roundValue.data(), an.raw.data(), kMaxPin, kPins);
  EXPECT_EQ(values[18], 4.7);
}

TEST(ProbeReadCycle, OtherStatusLeavesReadings) {
  SimulatedDevices sim({"probe:1,status=0x66,pin0=fixed:5"});
  Analog an;
  ASSERT_EQ(an.search(0x66), 1);
  ASSERT_EQ(an.channelMap[1], 0);
  an.read();
  EXPECT_EQ(an.pins(1), std::vector<int32_t>(kPins, -1));
  EXPECT_EQ(sim.trace().back(), "00-probe-1 15 01");
}

TEST(ProbeReadCycle, ProbeNumber8IsAssignedButNeverRead) {
  SimulatedDevices sim({"probe:8,pin0=fixed:1"});
  Analog an;
  ASSERT_EQ(an.search(), 1);
  EXPECT_EQ(an.channelMap[8], 0);
  an.read();
  EXPECT_EQ(sim.trace(), (Strings{"00-probe-8 14 00"}));
  EXPECT_TRUE(std::all_of(an.raw.begin(), an.raw.end(), [](int32_t v) { return v == -1; }));
}

TEST(ProbeReadCycle, UnansweringOrUnpluggedProbesKeepReadings) {
  SimulatedDevices sim({"probe:0,pin0=fixed:7", "probe:1,noreply"});
  Analog an;
  EXPECT_EQ(an.search(), 2);
  EXPECT_EQ(an.openSlots(), (std::vector<int32_t>{0}));
  an.read();
  EXPECT_EQ(an.raw[0], 7);

  sim.stop();
  an.raw[0] = 99;
  const auto start = std::chrono::steady_clock::now();
  an.read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(an.raw[0], 99);
}

TEST(ProbeReadCycle, EmptyChannelMapSendsNothing) {
  SimulatedDevices sim({"probe:1"});
  Analog an;
  ASSERT_EQ(an.search(), 1);
  an.channelMap.fill(-1);
  an.read();
  EXPECT_EQ(sim.trace(), (Strings{"00-probe-1 14 00"}));
  EXPECT_TRUE(std::all_of(an.raw.begin(), an.raw.end(), [](int32_t v) { return v == -1; }));
}

}  // namespace
