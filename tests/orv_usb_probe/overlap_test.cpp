// The overlapped read cycles of liborv_usb_probe.so against the same cycles made one probe after
// another, on twin sets of simulated probes: every reading and failure count must come out the
// same, cycle after cycle.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/overlap.h"
#include "orv_usb_probe/orv_usb_probe.h"
#include "orv_usb_probe/probe_io.h"
#include "tests/support/process_threads.h"
#include "tests/support/simulated_devices.h"

namespace {

using kestrine::test::SimulatedDevices;
using kestrine::test::threadsNamed;
using kestrine::test::threadsNamedFallTo;
using kestrine::usbio::Exchanging;
using Strings = std::vector<std::string>;

constexpr int32_t kMaxDevice = 8;
constexpr int32_t kPins = 6;
constexpr int32_t kMaxPin = 48;
// As in the digital library's test: the shortest reply deadline of the cycles compared.
constexpr std::chrono::milliseconds kShortest{80};

// The analog device object's arrays after a search, with the channels of `shared` (channel,
// channel it shares the probe of) added to the channel map.
struct Analog {
  explicit Analog(const std::vector<std::pair<int32_t, int32_t>>& shared) {
    handles.fill(-1);
    channelMap.fill(-1);
    raw.fill(-1);
    opened = search_USBProbe(handles.data(), channelMap.data(), kMaxDevice, inLen.data(),
                             outLen.data(), ORV_USBPROBE_STATUS_OK);
    for (const auto& [channel, probe] : shared) channelMap[channel] = channelMap[probe];
  }
  // Closed by this program's copy of the cycles, which the tests run beside the library's: each
  // keeps its own state by handle.
  ~Analog() { kestrine::usbio::close_slots(handles.data(), kMaxDevice + 1); }
  Analog(const Analog&) = delete;
  Analog& operator=(const Analog&) = delete;

  int32_t overlapped(bool watching) {
    if (!watching) {
      return recive_USBProbe(handles.data(), channelMap.data(), 8, inLen.data(), outLen.data(),
                             raw.data(), kMaxPin, kPins);
    }
    return recive_watch_USBProbe(handles.data(), channelMap.data(), 8, inLen.data(), outLen.data(),
                                 raw.data(), kMaxPin, kPins, failures.data());
  }
  // The cycle of the exports, overlapped or one probe after another, with kShortest.
  int32_t cycle(bool watching, Exchanging how) {
    return kestrine::usbprobe::read_probes({handles.data(), inLen.data(), outLen.data()},
                                           channelMap.data(), 8, raw.data(), kPins,
                                           watching ? failures.data() : nullptr, how,
                                           {{}, kestrine::usbio::Deadlines::kPerDevice, kShortest});
  }

  int32_t opened = 0;
  std::array<int32_t, kMaxDevice + 1> handles{}, channelMap{}, inLen{}, outLen{}, failures{};
  std::array<int32_t, kMaxPin + 1> raw{};
};

struct OverlapCase {
  std::string name;
  Strings devices;                                  // simulator arguments
  std::vector<std::pair<int32_t, int32_t>> shared;  // (channel, channel whose probe it reads)
  int cycles;
};
void PrintTo(const OverlapCase& c, std::ostream* os) {
  *os << c.name;
}

// The identification takes one reply of every probe before the cycles.
std::vector<OverlapCase> overlapCases() {
  return {
      {"MixedReportLengths",
       {"probe:0,pin0=ramp", "probe:1,inlen=90,outlen=70,pin0=ramp:3,pin5=fixed:0xBEEF",
        "probe:2,outlen=300,pin2=ramp:7"},
       {},
       4},
      // Channel 5 reads the probe of channel 0 right after it: the ramp tells the order.
      {"SharedChannel", {"probe:0,pin0=ramp", "probe:1,pin0=ramp"}, {{5, 0}}, 4},
      {"SilentProbe",
       {"probe:0,pin0=ramp", "probe:1,pin0=ramp,silent=3", "probe:2,pin0=ramp"},
       {},
       5},
      // The probe unplugs after its fourth reply: between channel 3's read and channel 6's.
      {"UnpluggedMidCycle", {"probe:3,pin0=ramp,disconnect=4", "probe:4,pin0=ramp"}, {{6, 3}}, 3},
      {"StaleReplies",
       {"probe:0,pin0=ramp,stale=2", "probe:1,pin0=ramp,stale=16", "probe:2,pin0=ramp,stale=17"},
       {},
       4},
      {"EveryFaultAtOnce",
       {"probe:0,pin0=ramp,inlen=80", "probe:1,pin1=ramp,silent=2", "probe:2,pin0=ramp,stale=4",
        "probe:3,pin0=ramp,disconnect=4", "probe:4,pin3=ramp:9,wtime=2", "probe:5,pin0=ramp"},
       {{6, 3}, {7, 0}},
       5},
  };
}

class ProbeOverlapTest : public testing::TestWithParam<OverlapCase> {};

void expectSameCycles(const OverlapCase& c, bool watching) {
  SCOPED_TRACE(watching ? "recive_watch_USBProbe" : "recive_USBProbe");
  SimulatedDevices overlappedProbes(c.devices);
  Analog overlapped(c.shared);
  SimulatedDevices inTurnProbes(c.devices);
  Analog inTurn(c.shared);
  ASSERT_EQ(overlapped.opened, static_cast<int32_t>(c.devices.size()));
  ASSERT_EQ(inTurn.channelMap, overlapped.channelMap);

  for (int cycle = 0; cycle < c.cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    EXPECT_EQ(overlapped.cycle(watching, Exchanging::kOverlapped),
              inTurn.cycle(watching, Exchanging::kInTurn));
    EXPECT_EQ(overlapped.raw, inTurn.raw);
    EXPECT_EQ(overlapped.failures, inTurn.failures);
  }
}

TEST_P(ProbeOverlapTest, GivesWhatOneProbeAfterAnotherGives) {
  expectSameCycles(GetParam(), true);
  expectSameCycles(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(ProbeSets, ProbeOverlapTest, testing::ValuesIn(overlapCases()),
                         [](const auto& instance) { return instance.param.name; });

TEST(ProbeOverlap, WritersEndWithTheirHandles) {
  SimulatedDevices sim({"probe:0", "probe:1"});
  Analog an({});
  ASSERT_EQ(an.opened, 2);
  // Sockets take their requests from the calling thread: no writer.
  an.overlapped(true);
  EXPECT_EQ(threadsNamed(kestrine::usbio::kWriterThreadName), 0u);
  kestrine::usbprobe::read_probes({an.handles.data(), an.inLen.data(), an.outLen.data()},
                                  an.channelMap.data(), 8, an.raw.data(), kPins, an.failures.data(),
                                  Exchanging::kOverlapped,
                                  {kestrine::usbio::WritePath::kWriterThreads});
  EXPECT_EQ(threadsNamed(kestrine::usbio::kWriterThreadName), 2u);
  EXPECT_EQ(an.failures, decltype(an.failures){});

  kestrine::usbio::close_slot(an.handles.data(), 0);
  EXPECT_TRUE(threadsNamedFallTo(kestrine::usbio::kWriterThreadName, 1));
  kestrine::usbio::close_slots(an.handles.data(), kMaxDevice + 1);
  EXPECT_TRUE(threadsNamedFallTo(kestrine::usbio::kWriterThreadName, 0));
}

}  // namespace
