#include "hid/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kestrine::hid {
namespace {

struct DescriptorCase {
  std::string name;
  std::vector<uint8_t> descriptor;
  int32_t input;
  int32_t output;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

// A vendor-defined 64-byte input and output report, as the digital I/O devices and probes carry.
const std::vector<uint8_t> kVendor64 = {
    0x06, 0x00, 0xFF,  // usage page (vendor)
    0x09, 0x01,        // usage
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        // logical minimum 0
    0x26, 0xFF, 0x00,  // logical maximum 255
    0x75, 0x08,        // report size 8
    0x95, 0x40,        // report count 64
    0x09, 0x01,        // usage
    0x81, 0x02,        // input
    0x09, 0x02,        // usage
    0x91, 0x02,        // output
    0xC0,              // end collection
};

std::vector<DescriptorCase> descriptorCases() {
  std::vector<uint8_t> truncated = kVendor64;
  truncated.resize(23);  // the output item's data byte is missing
  return {
      {"Empty", {}, 0, 0},
      {"VendorIo", kVendor64, 65, 65},
      {"InputOnly", {0x75, 0x08, 0x95, 0x08, 0x81, 0x02}, 9, 0},
      // 3 one-bit buttons and 5 padding bits make one byte.
      {"BitsRoundedUpToBytes",
       {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81, 0x03},
       2,
       0},
      {"PartialByteRoundsUp", {0x75, 0x01, 0x95, 0x03, 0x81, 0x02}, 2, 0},
      // Report 1: 8 bytes, report 2: 32 bytes; the longest counts.
      {"NumberedReportsLongestWins",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x95, 0x20, 0x81, 0x02, 0x91,
        0x02},
       33,
       33},
      {"FeatureIgnored", {0x75, 0x08, 0x95, 0x10, 0xB1, 0x02}, 0, 0},
      // Push keeps size 8, count 4; the 16-bit items after it are undone by pop.
      {"PushPop",
       {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x91, 0x02},
       5,
       5},
      {"FourByteItemData", {0x75, 0x08, 0x97, 0x00, 0x01, 0x00, 0x00, 0x81, 0x02}, 257, 0},
      {"LongItemSkipped", {0xFE, 0x02, 0x10, 0x81, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, 3, 0},
      {"TruncatedKeepsWhatWasRead", truncated, 65, 0},
      {"LongItemCutOff", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xFE}, 2, 0},
      {"HugeCountsSaturate",
       {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02},
       INT32_MAX,
       0},
  };
}

class ReportLengthsTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportLengthsTest, CountsLongestReportPlusReportId) {
  const DescriptorCase& c = GetParam();
  const ReportLengths lengths = report_lengths(c.descriptor);
  EXPECT_EQ(lengths.input, c.input);
  EXPECT_EQ(lengths.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ReportLengthsTest, testing::ValuesIn(descriptorCases()),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace kestrine::hid
