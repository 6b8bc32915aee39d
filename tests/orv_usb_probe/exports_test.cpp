// The calculation and the read cycle's loops with no probe attached.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "orv_usb_probe/orv_usb_probe.h"

namespace {

constexpr int32_t kPins = 6;
// Eight channels of six pins. The arrays hold one element more, so index 48 shows whether a loop
// ran too far.
constexpr int32_t kMaxPin = 48;

// Arrays for the exports, with every channel unmapped and every slot closed. Values start at
// -99.0, which no calculation here produces, so an entry still holding it was not written.
struct Analog {
  Analog() {
    handles.fill(-1);
    channelMap.fill(-1);
    inLen.fill(65);
    outLen.fill(65);
    raw.fill(0);
    values.fill(-99.0);
    multiply.fill(1.0);
    addition.fill(0.0);
    roundOn.fill(0);
    roundValue.fill(0);
  }
  void calculate(int32_t count) {
    dataCalculation_USBProbe(channelMap.data(), count, values.data(), multiply.data(),
                             addition.data(), roundOn.data(), roundValue.data(), raw.data(),
                             kMaxPin, kPins);
  }

  std::array<int32_t, 9> handles{}, channelMap{}, inLen{}, outLen{};
  std::array<int32_t, kMaxPin + 1> raw{}, roundOn{}, roundValue{};
  std::array<double, kMaxPin + 1> values{}, multiply{}, addition{};
};

// Channel 1 owns pins 6 to 11. 0x1234 is 4660, which scales to 4.66 and becomes 4.7 where rounding
// is on. Pin 11 gives 100 * 0.001 - 0.05 = 0.05, compared with a tolerance because the subtraction
// may be off in the last bits. Pin 12 belongs to unmapped channel 2 and keeps its start value.
TEST(ProbeCalculation, ScalesAndRoundsPinsOfMappedChannels) {
  Analog an;
  an.channelMap[1] = 0;
  an.raw[6] = 0x1234;
  an.raw[7] = 0x1234;
  an.raw[11] = 100;
  an.multiply.fill(0.001);
  an.addition[11] = -0.05;
  an.roundOn[7] = 1;
  an.roundValue[7] = 2;
  an.raw[0] = 5;  // channel 0 has no probe

  an.calculate(8);

  EXPECT_EQ(an.values[6], 4.66);
  EXPECT_EQ(an.values[7], 4.7);
  EXPECT_DOUBLE_EQ(an.values[11], 0.05);
  EXPECT_EQ(an.values[0], -99.0);
  EXPECT_EQ(an.values[12], -99.0);
}

// All nine channels are mapped and the count is 9, yet channel 8 must be skipped: its pins would
// begin at 8 * 6 = 48, the last element of the arrays.
TEST(ProbeCalculation, NeverPastChannel7) {
  Analog an;
  an.channelMap.fill(0);
  an.addition.fill(1.0);
  an.calculate(9);
  EXPECT_EQ(an.values[47], 1.0);
  EXPECT_EQ(an.values[48], -99.0);
}

// Every channel points to slot 0, whose handle is -1, so a mapped channel without an open handle
// must leave the old readings alone.
TEST(ProbeReadCycle, EmptySlotsLeaveReadings) {
  Analog an;
  an.channelMap.fill(0);
  an.raw.fill(3);
  recive_USBProbe(an.handles.data(), an.channelMap.data(), 9, an.inLen.data(), an.outLen.data(),
                  an.raw.data(), kMaxPin, kPins);
  std::array<int32_t, kMaxPin + 1> expected;
  expected.fill(3);
  EXPECT_EQ(an.raw, expected);
}

TEST(ProbeClose, ClosesHandlesBelowCountAndEmptiesTheirSlots) {
  std::array<int32_t, 3> handles{};
  for (int32_t& handle : handles) handle = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Closing overwrites the slots with -1, so the descriptor numbers are kept here to ask the
  // system about them afterwards.
  const std::array<int32_t, 3> opened = handles;

  EXPECT_EQ(close_All_USBProbe(handles.data(), 2), 0);
  EXPECT_EQ(handles, (std::array<int32_t, 3>{-1, -1, opened[2]}));
  // F_GETFD fails with -1 on a descriptor that is no longer open, which proves the close reached
  // the system and did not just clear the slot.
  EXPECT_EQ(fcntl(opened[1], F_GETFD), -1);
  EXPECT_EQ(close_USBProbe(opened[2]), 0);
  EXPECT_EQ(fcntl(opened[2], F_GETFD), -1);
}

}  // namespace
