// A device that falls silent, answers slowly or is unplugged, among healthy boards that answer
// after 1 ms: who is declared lost, and whether the healthy boards are read in the passes
// meanwhile. Counted in passes and simulator trace lines, not in wall-clock time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "orv_usb_io/orv_usb_io.h"
#include "orv_usb_probe/orv_usb_probe.h"
#include "tests/support/simulated_devices.h"

namespace {

using kestrine::test::SimulatedDevices;

constexpr int32_t kMaxDevice = 16;
constexpr int32_t kHealthy = 4;
constexpr int32_t kSubject = kHealthy;  // the board under test: device number and channel 4

struct PaceCase {
  std::string name;
  std::string subject;  // simulator options of board 4
  bool lost;            // declared lost within the passes
  int passes;           // passes run at most; a lost board ends the run early
  int least_requests;   // trace lines of the subject by the end: its slow replies did happen
};
void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<PaceCase> paceCases() {
  return {
      // Answers 20 times, then never again.
      {"Silent", ",silent=20", true, 20000, 0},
      {"Slow20ms", ",delay=20", false, 60, 60},
      // Every tenth reply after 100 ms, the others after 1 ms.
      {"Occasional100ms", ",slow=10:100", false, 600, 40},
      {"Unplugged", ",disconnect=20", true, 20000, 0},
  };
}

// What one pass showed.
struct Pass {
  int32_t subject_failures = 0;
  bool healthy_read = false;  // every healthy board answered in it
  bool healthy_lost = false;
};

class DevicePace : public testing::TestWithParam<PaceCase> {};

TEST_P(DevicePace, OnlyAFailedBoardIsLostAndTheOthersAreReadMeanwhile) {
  const PaceCase& c = GetParam();
  std::vector<std::string> args{"--delay", "1"};
  for (int n = 0; n < kHealthy; ++n) args.push_back("io:" + std::to_string(n) + ",port=counter");
  args.push_back("io:" + std::to_string(kSubject) + ",port=counter" + c.subject);
  SimulatedDevices sim(args);

  std::array<int32_t, kMaxDevice + 1> handles{}, map{}, inLen{}, outLen{}, bytes{}, start{},
      length{}, made{}, reverse{}, turn{}, failures{};
  std::array<int32_t, 129> bits{}, madeBits{};
  handles.fill(-1);
  map.fill(-1);
  start.fill(1);
  length.fill(8);
  ASSERT_EQ(search_USBIO(handles.data(), map.data(), kMaxDevice, inLen.data(), outLen.data(),
                         ORV_USBIO_VALIDATE),
            kHealthy + 1);

  std::vector<Pass> passes;
  for (int n = 0; n < c.passes && !(c.lost && failures[kSubject] >= ORV_USBIO_LOST_AFTER); ++n) {
    recive_watch_USBIO(handles.data(), map.data(), kMaxDevice, inLen.data(), outLen.data(),
                       bytes.data(), bits.data(), start.data(), length.data(), made.data(),
                       madeBits.data(), reverse.data(), turn.data(), failures.data());
    Pass pass{failures[kSubject], true, false};
    for (int32_t ch = 0; ch < kHealthy; ++ch) {
      pass.healthy_read = pass.healthy_read && failures[ch] == 0;
      pass.healthy_lost = pass.healthy_lost || failures[ch] >= ORV_USBIO_LOST_AFTER;
    }
    passes.push_back(pass);
  }
  close_All_USBIO(handles.data(), kMaxDevice + 1);

  EXPECT_EQ(failures[kSubject] >= ORV_USBIO_LOST_AFTER, c.lost);
  EXPECT_TRUE(
      std::none_of(passes.begin(), passes.end(), [](const Pass& p) { return p.healthy_lost; }));
  const std::vector<std::string> trace = sim.trace();
  const auto subjectLines = std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
    return line.rfind("04-io-4 20", 0) == 0;
  });
  EXPECT_GE(subjectLines, c.least_requests);
  if (!c.lost) return;

  // From the first pass it missed to the pass that declared it lost, the healthy boards were read.
  const auto firstMiss = std::find_if(passes.begin(), passes.end(),
                                      [](const Pass& p) { return p.subject_failures > 0; });
  const auto healthyPasses =
      std::count_if(firstMiss, passes.end(), [](const Pass& p) { return p.healthy_read; });
  if (c.name == "Silent") {
    // Its first miss waits for it once, for its own short deadline; after that the passes go on
    // at the healthy boards' pace. One wait of 250 ms per miss would leave three passes here.
    EXPECT_GE(healthyPasses, 20) << passes.end() - firstMiss << " passes";
  } else {
    // An unplugged board is lost in the pass that finds it gone.
    EXPECT_EQ(passes.end() - firstMiss, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Behaviours, DevicePace, testing::ValuesIn(paceCases()),
                         [](const auto& instance) { return instance.param.name; });

// The same for a probe among probes.
TEST(ProbePace, SilentProbeIsLostWhileTheOthersAreRead) {
  SimulatedDevices sim(
      {"--delay", "1", "probe:0,pin0=ramp", "probe:1,pin0=ramp", "probe:2,pin0=ramp,silent=10"});
  std::array<int32_t, 9> handles{}, map{}, inLen{}, outLen{}, failures{};
  std::array<int32_t, 49> raw{};
  handles.fill(-1);
  map.fill(-1);
  ASSERT_EQ(search_USBProbe(handles.data(), map.data(), 8, inLen.data(), outLen.data(),
                            ORV_USBPROBE_STATUS_OK),
            3);
  int missing = 0;
  int healthyRead = 0;
  for (int n = 0; n < 20000 && failures[2] < ORV_USBPROBE_LOST_AFTER; ++n) {
    recive_watch_USBProbe(handles.data(), map.data(), 8, inLen.data(), outLen.data(), raw.data(),
                          48, 6, failures.data());
    if (failures[2] == 0) continue;
    ++missing;
    if (failures[0] == 0 && failures[1] == 0) ++healthyRead;
  }
  close_All_USBProbe(handles.data(), 9);
  EXPECT_GE(failures[2], ORV_USBPROBE_LOST_AFTER);
  EXPECT_LT(failures[0], ORV_USBPROBE_LOST_AFTER);
  EXPECT_LT(failures[1], ORV_USBPROBE_LOST_AFTER);
  EXPECT_GE(healthyRead, 20) << missing << " passes while it was missing";
}

}  // namespace
