// The exports with no device attached: the loops over the caller's arrays, the field extraction
// after a read cycle whose reads fail, and the calculation.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "orv_usb_io/orv_usb_io.h"

namespace {

// Prefilled where a test must tell an entry the library skipped from one it wrote; no expected
// result here equals 7.
constexpr int32_t kUntouched = 7;
constexpr int32_t kSpare = 17;  // arrays are one larger than the library may touch

// The caller's arrays in a neutral state: no open handle, no mapped channel, 8-bit fields from bit
// 1, a factor of 1 and an addition of 0. Each test changes only the entries it is about.
struct Channels {
  Channels() {
    handles.fill(-1);
    channelMap.fill(-1);
    inLen.fill(65);
    outLen.fill(65);
    portBytes.fill(kUntouched);
    portBits.fill(0);
    startBit.fill(1);
    dataLength.fill(8);
    makeData.fill(kUntouched);
    makeBits.fill(kUntouched);
    bitReverse.fill(0);
    bitTurn.fill(0);
    value.fill(-99.0);
    multiply.fill(1.0);
    addition.fill(0.0);
    conversion.fill(0);
    roundOn.fill(0);
    roundValue.fill(0);
  }
  void readCycle(int32_t count) {
    recive_USBIO(handles.data(), channelMap.data(), count, inLen.data(), outLen.data(),
                 portBytes.data(), portBits.data(), startBit.data(), dataLength.data(),
                 makeData.data(), makeBits.data(), bitReverse.data(), bitTurn.data());
  }
  void calculate(int32_t count) {
    dataCalculation_USBIO(channelMap.data(), count, value.data(), multiply.data(), addition.data(),
                          conversion.data(), roundOn.data(), roundValue.data(), makeData.data(),
                          makeBits.data(), startBit.data(), dataLength.data());
  }

  // Entries 0 to 15 are the channels, 16 is the spare and 17 is the guard that must keep its fill
  // value.
  std::array<int32_t, kSpare + 1> handles, channelMap, inLen, outLen, portBytes, startBit,
      dataLength, makeData, bitReverse, bitTurn, conversion, roundOn, roundValue;
  std::array<int32_t, 129 + 1> portBits, makeBits;
  std::array<double, kSpare + 1> value, multiply, addition;
};

TEST(ReadCycleWithoutDevices, ExtractsFieldsFromKeptPortBitsHigherChannelWins) {
  Channels ch;
  // Channel 0 reads 16 bits over channel 1's; channel 1 reverses its own 8 bits.
  ch.channelMap[0] = 0;
  // Channel 1 lies inside channel 0's 16 bits, so both channels write made bits 8 to 15.
  ch.channelMap[1] = 1;
  ch.dataLength[0] = 16;
  ch.bitReverse[1] = 1;
  for (int32_t bit : {0, 2, 3, 8, 9}) ch.portBits[bit] = 1;  // 0xB0 0xC0

  ch.readCycle(16);

  EXPECT_EQ(ch.portBytes[0], kUntouched);  // failed reads leave the readings
  EXPECT_EQ(ch.makeData[0], 0xB0C0);
  // 0xC0 is 11000000; reversed it is 00000011, or 0x03.
  EXPECT_EQ(ch.makeData[1], 0x03);
  EXPECT_EQ(ch.makeData[2], kUntouched);
  // Channel 0 alone would leave 11000000 in the second half. The 00000011 there shows that channel
  // 1 was written after it.
  const std::array<int32_t, 16> expected = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ch.makeBits.begin()));
  EXPECT_EQ(ch.makeBits[16], kUntouched);
}

TEST(ReadCycleWithoutDevices, CountLimitsChannelsAndNothingPastTheSpareIsTouched) {
  Channels ch;
  ch.channelMap.fill(0);
  ch.portBits.fill(1);
  ch.readCycle(3);
  EXPECT_EQ(ch.makeData[2], 0xFF);
  // Channel 3 is mapped as well, so only the count of 3 keeps it from being written.
  EXPECT_EQ(ch.makeData[3], kUntouched);

  // A count far above the array size must end at the spare entry: entry 16 is processed and entry
  // 17 is not.
  ch.readCycle(1000);
  EXPECT_EQ(ch.makeData[15], 0xFF);
  EXPECT_EQ(ch.makeData[16], 0);  // the spare channel's field lies past bit 127
  EXPECT_EQ(ch.makeData[kSpare], kUntouched);
  EXPECT_EQ(ch.makeBits[128], kUntouched);
}

TEST(Calculation, ComputesMappedChannelsOnly) {
  Channels ch;
  // A mapped channel is calculated at its own index. The result goes to value[0], and value[3]
  // stays at -99.
  ch.channelMap[0] = 3;
  ch.channelMap[2] = 0;
  ch.makeData[0] = 11;
  ch.makeData[2] = 11;
  ch.makeBits.fill(0);
  // Channel 2 starts at bit 2 * 8 = 16, so both channels hold the made bits 1011.
  for (int32_t bit : {0, 2, 3, 16, 18, 19}) ch.makeBits[bit] = 1;
  for (int32_t c : {0, 2}) ch.dataLength[c] = 4;
  // Code 2 reads 1011 as two's complement, 11 - 16 = -5. Code 1 takes the first bit as the sign of
  // the other three, which gives -3.
  ch.conversion[0] = 2;
  ch.conversion[2] = 1;
  ch.multiply[2] = 0.5;
  ch.addition[2] = 0.25;
  ch.roundOn[2] = 1;
  // Position 2 is the first decimal, so -1.25 becomes -1.3, with the half rounded away from zero.
  ch.roundValue[2] = 2;

  ch.calculate(16);

  EXPECT_EQ(ch.value[0], -5.0);
  EXPECT_EQ(ch.value[1], -99.0);
  EXPECT_EQ(ch.value[2], -1.3);  // -3 * 0.5 + 0.25 = -1.25
  EXPECT_EQ(ch.value[3], -99.0);
}

TEST(Calculation, CountBeyondTheSpareStopsThere) {
  Channels ch;
  ch.channelMap.fill(0);
  ch.makeData.fill(0);
  ch.addition.fill(4.0);
  ch.calculate(1 << 30);
  // The field value 0 times 1 plus 4 gives 4, which shows that the spare entry was still
  // calculated.
  EXPECT_EQ(ch.value[16], 4.0);
  EXPECT_EQ(ch.value[kSpare], -99.0);
}

TEST(SettingWrite, EmptyTableWritesNothing) {
  Channels ch;
  EXPECT_EQ(setting_write_USBIO(ch.handles.data(), 16, ch.inLen.data(), ch.outLen.data()), 0);
}

TEST(Close, ClosesEveryHandleBelowCountAndEmptiesItsSlot) {
  std::array<int32_t, 4> handles{};
  // Real descriptors let the test ask the system afterwards whether each one was closed.
  for (int32_t& handle : handles) handle = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::array<int32_t, 4> opened = handles;
  // An empty slot in the middle must not stop the loop before slot 2.
  handles[1] = -1;

  EXPECT_EQ(close_All_USBIO(handles.data(), 3), 0);
  EXPECT_EQ(handles, (std::array<int32_t, 4>{-1, -1, -1, opened[3]}));
  // fcntl returns -1 for a descriptor that is no longer open.
  EXPECT_EQ(fcntl(opened[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(opened[2], F_GETFD), -1);
  EXPECT_NE(fcntl(opened[3], F_GETFD), -1);

  EXPECT_EQ(close_USBIO(opened[3]), 0);
  EXPECT_EQ(fcntl(opened[3], F_GETFD), -1);
  EXPECT_EQ(close_USBIO(-1), 0);
}

}  // namespace
