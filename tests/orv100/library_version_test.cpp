// The version exports of the three libraries the program checks at start-up.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "orv100/orv100.h"
#include "orv_usb_io/orv_usb_io.h"
#include "orv_usb_probe/orv_usb_probe.h"

namespace {

struct VersionCase {
  std::string name;
  // The shared signature lets one test body run against all three exports.
  double (*version)(char*);
  const char* text;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, WritesTextAndZeroByteOnly) {
  std::array<char, 16> buffer;
  // The filler makes every byte the export leaves alone recognisable.
  buffer.fill('#');
  EXPECT_EQ(GetParam().version(buffer.data()), 0.0);

  std::array<char, 16> expected;
  expected.fill('#');
  // Eight bytes are the seven characters of "Ver1.21" and the zero byte after them. Entries 8 to
  // 15 keep '#', so a longer write fails the comparison. A new text must also have seven
  // characters.
  std::memcpy(expected.data(), GetParam().text, 8);
  EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, VersionTest,
                         testing::Values(VersionCase{"orv100", ov_Version, "Ver1.21"},
                                         VersionCase{"orv_usb_io", ov_usbio_Version, "Ver1.00"},
                                         VersionCase{"orv_usb_probe", ov_usbprobe_Version,
                                                     "Ver1.00"}),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace
