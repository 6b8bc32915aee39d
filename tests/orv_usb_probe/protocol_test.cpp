/*
 * Checks the byte layout of probe requests and replies against payloads built by hand, and the
 * vendor and product numbers that mark a device as a probe.
 */
#include "orv_usb_probe/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace kestrine::usbprobe {
namespace {

TEST(ProbeRequests, CommandInByte0TagInByte63) {
  Payload identify{};
  identify[0] = 0x14;
  identify[63] = 0x03;
  Payload pinRead{};
  pinRead[0] = 0x15;
  pinRead[63] = 0xFE;
  EXPECT_EQ(make_identify(0x03), identify);
  EXPECT_EQ(make_pin_read(0xFE), pinRead);
}

TEST(ProbeReplies, StatusNumberAndPinsLowByteFirst) {
  Payload reply{};
  reply[1] = 0x65;
  reply[2] = 0x07;
  // Pin n takes bytes 3 + 2n and 4 + 2n, so pin 5 ends at byte 14. Unequal byte pairs such as
  // 0xFF, 0x00 would expose a swapped order, and 0x8000 a sign error.
  const std::vector<std::tuple<int32_t, uint8_t, uint8_t, uint16_t>> pins = {
      {0, 0x34, 0x12, 0x1234},
      {1, 0xFF, 0x00, 0x00FF},
      {4, 0x00, 0x80, 0x8000},
      {5, 0xFF, 0xFF, 0xFFFF}};
  for (const auto& [pin, low, high, reading] : pins) {
    reply[3 + 2 * pin] = low;
    reply[4 + 2 * pin] = high;
  }
  EXPECT_EQ(status(reply), 0x65);
  EXPECT_EQ(probe_number(reply), 7);
  for (const auto& [pin, low, high, reading] : pins) {
    EXPECT_EQ(pin_reading(reply, pin), reading) << "pin " << pin;
  }
}

TEST(ProbeIdentity, OnlyVendor04D8Product0000) {
  EXPECT_TRUE(is_probe(0x04D8, 0x0000));
  EXPECT_FALSE(is_probe(0x04D8, 0x0001));
  EXPECT_FALSE(is_probe(0x1352, 0x0120));
}

}  // namespace
}  // namespace kestrine::usbprobe
