/*
 * Checks the digital I/O protocol helpers on 64-byte payloads held in memory, with no device or
 * simulator involved. Expected payloads are spelled out as literal offsets and values, so a
 * changed command constant fails here instead of changing both sides of the comparison. Requests
 * are compared whole, while replies are built by hand and passed to the functions that interpret
 * them.
 */
#include "orv_usb_io/protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kestrine::usbio {
namespace {

// A payload of zeros with the given bytes set.
Payload payloadWith(const std::map<std::size_t, uint8_t>& bytes) {
  // Value-initialised, so comparing against the result also proves that every byte not listed is
  // zero.
  Payload payload{};
  for (const auto& [offset, value] : bytes) payload[offset] = value;
  return payload;
}

struct RequestCase {
  std::string name;
  Payload request;
  Payload expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase; a failure then prints the name instead of raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, HasCommandBytesAndTag) {
  EXPECT_EQ(GetParam().request, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    testing::Values(RequestCase{"ReadConfiguration", make_request(kReadConfigurationHead, 0x05),
                                payloadWith({{0, 0xF8}, {63, 0x05}})},
                    RequestCase{
                        "WriteConfiguration", make_request(kWriteConfigurationHead, 0x10),
                        payloadWith({{0, 0xF9}, {2, 0x01}, {5, 0xFF}, {6, 0x0F}, {63, 0x10}})},
                    RequestCase{"PortRead", make_request(kPortReadHead, 0xFF),
                                payloadWith({{0, 0x20}, {1, 0x01}, {3, 0x02}, {63, 0xFF}})}),
    [](const auto& instance) { return instance.param.name; });

struct ConfigurationCase {
  std::string name;
  Payload reply;
  bool required;
};
void PrintTo(const ConfigurationCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigurationTest : public testing::TestWithParam<ConfigurationCase> {};

TEST_P(ConfigurationTest, ChecksBytes2And5AndLowBitsOf6) {
  EXPECT_EQ(has_required_configuration(GetParam().reply), GetParam().required);
}

// The accepted bytes 2, 5 and 6 are the ones the WriteConfiguration request carries at the same
// offsets. For byte 6 only the low four bits count: 0xFF passes like 0x0F, but 0xF7 lacks bit 3
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConfigurationTest,
    testing::Values(
        ConfigurationCase{"Written", payloadWith({{2, 0x01}, {5, 0xFF}, {6, 0x0F}}), true},
        ConfigurationCase{"HighBitsOf6Ignored",
                          payloadWith({{1, 0x33}, {2, 0x01}, {5, 0xFF}, {6, 0xFF}}), true},
        ConfigurationCase{"Unconfigured", Payload{}, false},
        ConfigurationCase{"Byte2Differs", payloadWith({{2, 0x03}, {5, 0xFF}, {6, 0x0F}}), false},
        ConfigurationCase{"Byte5Differs", payloadWith({{2, 0x01}, {5, 0xFE}, {6, 0x0F}}), false},
        ConfigurationCase{"Byte6LowBitMissing", payloadWith({{2, 0x01}, {5, 0xFF}, {6, 0xF7}}),
                          false}),
    [](const auto& instance) { return instance.param.name; });

TEST(PortReadReply, CarriesPortByteAndDeviceNumber) {
  // The tag (3) differs from the device number (12), so reading the number from byte 63 would
  // fail.
  const Payload reply = payloadWith({{0, 0x20}, {1, 0xB4}, {2, 0x0C}, {63, 0x03}});
  EXPECT_EQ(port_byte(reply), 0xB4);
  EXPECT_EQ(device_number(reply), 0x0C);
}

TEST(Identity, AcceptsBothDigitalIoProducts) {
  // The refused pairs include a near miss in the product alone and one in the vendor alone: both
  // must match.
  const std::vector<std::tuple<uint16_t, uint16_t, bool>> cases = {
      {0x1352, 0x0120, true},  {0x1352, 0x0121, true},  {0x1352, 0x0122, false},
      {0x1353, 0x0120, false}, {0x04D8, 0x0000, false},
  };
  for (const auto& [vendor, product, accepted] : cases) {
    EXPECT_EQ(is_digital_io(vendor, product), accepted) << std::hex << vendor << ":" << product;
  }
}

}  // namespace
}  // namespace kestrine::usbio
