// liborv_usb_probe.so against simulated probes (kestrine-hidsim).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "orv_usb_probe/orv_usb_probe.h"
#include "tests/support/simulated_devices.h"

namespace {

using kestrine::test::SimulatedDevices;
using Strings = std::vector<std::string>;

constexpr int32_t kMaxDevice = 8;
constexpr int32_t kPins = 6;
// Channel c owns the readings from c * kPins on, so 48 covers channels 0 to 7. Channel 8 has a map
// entry but no room for readings.
constexpr int32_t kMaxPin = 48;

// The arrays of the analog device object, with the sizes it gives them.
struct Analog {
  // -1 means a closed slot in handles and no probe in channelMap. In raw it marks a reading never
  // stored, since real readings are unsigned 16-bit numbers.
  Analog() {
    handles.fill(-1);
    channelMap.fill(-1);
    raw.fill(-1);
  }
  // Covers all nine slots, so a handle from attach is closed too once a test has put it into the
  // array.
  ~Analog() { close_All_USBProbe(handles.data(), kMaxDevice + 1); }

  // Fills handles and report lengths by slot and the channel map by probe number. Probes whose
  // identification reply carries another status are not kept open.
  int32_t search(int32_t status = ORV_USBPROBE_STATUS_OK) {
    return search_USBProbe(handles.data(), channelMap.data(), kMaxDevice, inLen.data(),
                           outLen.data(), status);
  }
  void read() {
    recive_USBProbe(handles.data(), channelMap.data(), 8, inLen.data(), outLen.data(), raw.data(),
                    kMaxPin, kPins);
  }
  // Reads like read(), but also updates failures by channel and returns how many channels are
  // lost.
  int32_t watch() {
    return recive_watch_USBProbe(handles.data(), channelMap.data(), 8, inLen.data(), outLen.data(),
                                 raw.data(), kMaxPin, kPins, failures.data());
  }
  struct Attached {
    int32_t handle = -1, inLen = 0, outLen = 0;
  };
  // The open handles go in so that attach can pass over probes already in use. The new handle is
  // not stored in the array: the caller must put it into a slot or close it, otherwise it leaks.
  std::optional<Attached> attach(int32_t number, int32_t status = ORV_USBPROBE_STATUS_OK) const {
    Attached found;
    if (attach_USBProbe(number, handles.data(), kMaxDevice + 1, status, &found.handle, &found.inLen,
                        &found.outLen) != 1) {
      return std::nullopt;
    }
    return found;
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

  std::array<int32_t, kMaxDevice + 1> handles{}, channelMap{}, inLen{}, outLen{}, failures{};
  std::array<int32_t, kMaxPin + 1> raw{};
};

// A pin read of channel 0 alone. The simulator takes in every request that waits before it
// answers one, so afterwards its trace holds every request sent before.
void settle(Analog& an) {
  // A separate map leaves the real one untouched. Channel 0 keeps its slot and the others are -1,
  // so no other probe gets a request. The read does overwrite the readings of channel 0 and moves
  // a ramp on by one.
  std::array<int32_t, kMaxDevice + 1> channel0;
  channel0.fill(-1);
  channel0[0] = an.channelMap[0];
  recive_USBProbe(an.handles.data(), channel0.data(), 1, an.inLen.data(), an.outLen.data(),
                  an.raw.data(), kMaxPin, kPins);
}

std::array<int32_t, 9> mapWith(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  std::array<int32_t, 9> map;
  map.fill(-1);
  for (const auto& [channel, slot] : entries) map[channel] = slot;
  return map;
}

// Slots go to probes in device order and the tag of each identification is the slot: io:1 takes
// none, so the seventh device gets slot 5. The result of 6 counts the probes asked, including
// probe 9 and the one with another status, whose slots 3 and 4 are closed again. Of the two probes
// numbered 2, the later one wins the map entry, while the earlier stays open in slot 0.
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

// Nine probes are offered. The ninth must not even be asked, which the trace shows by having no
// line that starts with its position, 08.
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

// The probe sits in slot 0 but reports number 3, so its readings land at 18 to 23 and its request
// carries tag 3, the channel and not the slot. 65535 must stay positive, and the neighbouring
// channel must stay at -1.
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
  // 0x1234 is 4660, and 4660 * 0.001 gives 4.66. The second calculation starts from the same raw
  // reading with rounding on and gives 4.7.
  EXPECT_EQ(values[18], 4.66);
  roundOn[18] = 1;
  roundValue[18] = 2;
  dataCalculation_USBProbe(an.channelMap.data(), 8, values.data(), multiply.data(), addition.data(),
                           roundOn.data(), roundValue.data(), an.raw.data(), kMaxPin, kPins);
  EXPECT_EQ(values[18], 4.7);
}

// The search accepts this probe because the caller asked for 0x66. The read cycle takes no status
// argument: it still sends the request, but does not store the readings of such a reply.
TEST(ProbeReadCycle, OtherStatusLeavesReadings) {
  SimulatedDevices sim({"probe:1,status=0x66,pin0=fixed:5"});
  Analog an;
  ASSERT_EQ(an.search(0x66), 1);
  ASSERT_EQ(an.channelMap[1], 0);
  an.read();
  EXPECT_EQ(an.pins(1), std::vector<int32_t>(kPins, -1));
  EXPECT_EQ(sim.trace().back(), "00-probe-1 15 01");
}

// The cycle is called with a count of 8 and so ends at channel 7. The trace holds the
// identification alone.
TEST(ProbeReadCycle, ProbeNumber8IsAssignedButNeverRead) {
  SimulatedDevices sim({"probe:8,pin0=fixed:1"});
  Analog an;
  ASSERT_EQ(an.search(), 1);
  EXPECT_EQ(an.channelMap[8], 0);
  an.read();
  EXPECT_EQ(sim.trace(), (Strings{"00-probe-8 14 00"}));
  EXPECT_TRUE(std::all_of(an.raw.begin(), an.raw.end(), [](int32_t v) { return v == -1; }));
}

// The silent probe counts in the search result, because it was opened and asked, but its slot is
// closed again for want of a reply.
TEST(ProbeReadCycle, UnansweringOrUnpluggedProbesKeepReadings) {
  SimulatedDevices sim({"probe:0,pin0=fixed:7", "probe:1,noreply"});
  Analog an;
  EXPECT_EQ(an.search(), 2);
  EXPECT_EQ(an.openSlots(), (std::vector<int32_t>{0}));
  an.read();
  EXPECT_EQ(an.raw[0], 7);

  sim.stop();
  // A value other than the probe's 7 tells an untouched reading from one stored again. The time
  // limit makes sure that a vanished probe does not hold up the cycle.
  an.raw[0] = 99;
  const auto start = std::chrono::steady_clock::now();
  an.read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(an.raw[0], 99);
}

// The channel map decides what is read, not the handles: slot 0 is still open, yet it gets no
// request.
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

namespace {

// The replies counted in the watched argument include the one to the search. With disconnect=2 the
// probe therefore answers the search and the first cycle, then goes; the next cycle raises the
// count straight to 3, and only one pin read has reached it.
struct ProbeWatchCase {
  std::string name;
  std::string watched;            // the probe on channel 1; probe:0 on channel 0 always answers
  std::vector<int32_t> failures;  // failures[1] after each cycle
  int readsReaching;              // pin reads of channel 1 that reached the probe
};
void PrintTo(const ProbeWatchCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeWatchTest : public testing::TestWithParam<ProbeWatchCase> {};

TEST_P(ProbeWatchTest, CountsFailuresAndSkipsLostProbes) {
  const ProbeWatchCase& c = GetParam();
  SimulatedDevices sim({"probe:0,pin0=ramp:1", c.watched + ",pin0=fixed:0x55"});
  Analog an;
  ASSERT_EQ(an.search(), 2);
  ASSERT_EQ(an.channelMap, mapWith({{0, 0}, {1, 1}}));
  // Unmapped channels start at 7, above the limit. They must neither be reported as lost by any
  // cycle nor change, which the last loop of the test checks.
  an.failures.fill(7);
  an.failures[0] = 0;
  an.failures[1] = 0;

  for (std::size_t cycle = 0; cycle < c.failures.size(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    EXPECT_EQ(an.watch(), c.failures[cycle] >= ORV_USBPROBE_LOST_AFTER ? 1 : 0);
    EXPECT_EQ(an.failures[1], c.failures[cycle]);
    EXPECT_EQ(an.failures[0], 0);
    // The ramp starts at 0 and rises by one with each pin read, so a reading equal to the cycle
    // number proves that probe 0 was read exactly once per cycle, whatever its neighbour did.
    EXPECT_EQ(an.raw[0], static_cast<int32_t>(cycle));
  }
  // Must come after the loop, because it reads channel 0 once more, and before the trace is taken,
  // so that requests left unanswered are recorded too.
  settle(an);
  const Strings trace = sim.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "01-probe-1 15 01"), c.readsReaching);
  // Channel 1 starts at raw index 6. Its last good reading outlives the failed cycles.
  EXPECT_EQ(an.raw[6], 0x55);
  for (int32_t channel = 2; channel <= kMaxDevice; ++channel) EXPECT_EQ(an.failures[channel], 7);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeWatchTest,
    testing::Values(ProbeWatchCase{"Answering", "probe:1", {0, 0, 0}, 3},
                    ProbeWatchCase{"SilentAfterTwoReplies", "probe:1,silent=2", {0, 1, 1, 1, 1}, 2},
                    ProbeWatchCase{"Unplugged", "probe:1,disconnect=2", {0, 3, 3}, 1}),
    [](const auto& instance) { return instance.param.name; });

// Failures measure whether the probe answers, not whether its readings are usable: the count of 2
// falls to 0 although no reading is stored, and all four requests are sent.
TEST(ProbeWatch, ReplyWithOtherStatusCountsAsAnAnswer) {
  SimulatedDevices sim({"probe:1,status=0x66,pin0=fixed:5"});
  Analog an;
  ASSERT_EQ(an.search(0x66), 1);
  an.failures[1] = 2;
  for (int cycle = 0; cycle < 4; ++cycle) EXPECT_EQ(an.watch(), 0);
  EXPECT_EQ(an.failures[1], 0);
  EXPECT_EQ(an.pins(1), std::vector<int32_t>(kPins, -1));
  const Strings trace = sim.trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "00-probe-1 15 01"), 4);
}

TEST(ProbeAttach, FindsARepluggedProbeAgain) {
  SimulatedDevices sim({"probe:0,pin0=ramp:1", "probe:2,pin1=fixed:0x22,disconnect=2,replug=300"});
  Analog an;
  ASSERT_EQ(an.search(), 2);
  an.watch();  // the second reply: unplugged
  an.watch();
  ASSERT_EQ(an.failures[2], ORV_USBPROBE_LOST_AFTER);
  // Trace lines from here on come from attach alone. They may name only probe 2, because probe 0
  // is still open and must not be disturbed.
  const std::size_t traceBefore = sim.trace().size();

  std::optional<Analog::Attached> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Attach finds nothing until the probe is back, so it is tried again every 20 ms, up to a limit
  // that keeps a failure from hanging the test.
  while (!(found = an.attach(2)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(found);
  const Strings trace = sim.trace();
  for (auto line = trace.begin() + traceBefore; line != trace.end(); ++line) {
    EXPECT_TRUE(line->starts_with("01-probe-2 ")) << *line;
  }

  // The old handle has to be closed before its slot is overwritten, or nothing could close it
  // later. Channel 2 still maps to slot 1, so the map needs no change.
  close_USBProbe(an.handles[1]);
  an.handles[1] = found->handle;
  an.inLen[1] = found->inLen;
  an.outLen[1] = found->outLen;
  // The caller must reset the count. A lost channel is not read, so no reply could ever clear it.
  // The reading checked below is pin 1 of channel 2, at 2 * 6 + 1 = 13.
  an.failures[2] = 0;
  EXPECT_EQ(an.watch(), 0);
  EXPECT_EQ(an.raw[13], 0x22);
}

// Here the identification tag is the wanted number, not a slot. io:3 and the device with another
// product number are never asked, and probe 9 is asked but does not match.
TEST(ProbeAttach, IdentifiesAsTheSearchDoesAndNeverTakesAnOpenProbe) {
  SimulatedDevices sim({"probe:3,status=0x66", "io:3", "probe:9", "probe:3,pid=0x0001"});
  Analog an;
  EXPECT_FALSE(an.attach(3));
  EXPECT_EQ(sim.trace(), (Strings{"00-probe-3 14 03", "02-probe-9 14 03"}));

  // The expected status is the caller's, as in the search.
  const auto found = an.attach(3, 0x66);
  ASSERT_TRUE(found);
  // Storing the handle makes the probe count as open for the next attach and lets the destructor
  // close it.
  an.handles[0] = found->handle;
  // The four trace lines expected next are two from the first attach, one from the attach that
  // succeeded and stopped at probe 3, and one from this call.
  EXPECT_FALSE(an.attach(3, 0x66));
  // The open probe was not asked again; probe 9 was.
  EXPECT_EQ(sim.trace().size(), 4u);
  EXPECT_EQ(sim.trace().back(), "02-probe-9 14 03");

  // No probe reports a number beyond 8: nothing is opened for one.
  EXPECT_FALSE(an.attach(9));
  EXPECT_FALSE(an.attach(-1));
  EXPECT_EQ(sim.trace().size(), 4u);
  // -2 is neither a handle nor the empty mark, so it shows that a refused call leaves its outputs
  // alone. A null output pointer and a null handle array are both refused with 0.
  int32_t handle = -2, inLen = -2, outLen = -2;
  EXPECT_EQ(attach_USBProbe(3, an.handles.data(), kMaxDevice + 1, 0x66, nullptr, &inLen, &outLen),
            0);
  EXPECT_EQ(attach_USBProbe(3, nullptr, 0, 0x66, &handle, &inLen, &outLen), 0);
  EXPECT_EQ(handle, -2);
}

}  // namespace
