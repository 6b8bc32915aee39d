/*
 * Checks the steps that turn a port byte into a scaled value. store_port_byte spreads a byte over
 * a bit array in which channel n starts at bit 8 * n, extract_field cuts a field out of those bits
 * and writes its made bits, and calculate_value converts, scales and rounds the field value. The
 * extraction tests chain the first two steps, while the calculation tests take field value and
 * made bits straight from their tables. Rounding also has a table of its own.
 */
#include "orv_usb_io/field.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "orv_usb_io/digital_io.h"

namespace kestrine::usbio {
namespace {

// Neither 0 nor 1, so an entry that was never written differs from both bit values.
constexpr int32_t kUntouched = 7;
using Bits = std::array<int32_t, kInputBits + 1>;

// Bits from a string of '0' and '1' written at `first`; every other entry is kUntouched.
Bits bitsAt(int32_t first, const std::string& text) {
  Bits bits;
  bits.fill(kUntouched);
  // The comparison stores 1 or 0. An empty text leaves the whole array untouched, which is how a
  // case expects that no made bit is written.
  for (std::size_t i = 0; i < text.size(); ++i) bits[first + i] = text[i] == '1';
  return bits;
}

struct ExtractCase {
  std::string name;
  std::vector<std::pair<int32_t, uint8_t>> portBytes;  // channel, byte
  int32_t channel;
  // In braces: start bit counted from 1, length, order code, inversion code.
  FieldSettings settings;
  int32_t value;
  // Equals 8 * channel + start - 1: channel 3 with start bit 3 gives 26.
  int32_t firstMade;
  std::string made;  // made bits expected from firstMade on; empty: none written
};
void PrintTo(const ExtractCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ExtractCase> extractCases() {
  // The largest length there is: adding a position to it in 32 bits would overflow.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // 0xB4 is 10110100, so four bits from start bit 3 are 1101, or 13. In RunsIntoNextChannel the
  // last four bits of 0x0A, 1010, join the first four of 0xC0, 1100, to give 0xAC. Settings or
  // channels out of range give 0 and write no made bits, even with inversion on.
  return {
      {"PlainB4", {{0, 0xB4}}, 0, {1, 8, 0, 0}, 180, 0, "10110100"},
      // The bit order reverses the value; made bits still run from its most significant bit.
      {"ReversedB4", {{0, 0xB4}}, 0, {1, 8, 1, 0}, 45, 0, "00101101"},
      {"InvertedB4", {{0, 0xB4}}, 0, {1, 8, 0, 1}, 75, 0, "01001011"},
      {"ReversedInvertedB4", {{0, 0xB4}}, 0, {1, 8, 1, 1}, 210, 0, "11010010"},
      {"StartInsideByte", {{3, 0xB4}}, 3, {3, 4, 0, 0}, 13, 26, "1101"},
      {"RunsIntoNextChannel", {{0, 0x0A}, {1, 0xC0}}, 0, {5, 8, 0, 0}, 0xAC, 4, "10101100"},
      {"Channel15LastBitOnly", {{15, 0x01}}, 15, {8, 8, 0, 0}, 1, 127, "1"},
      // 40 bits requested: the value keeps 32, a 32-bit field with its first bit set is negative.
      {"WidthCappedAt32",
       {{0, 0x80}, {1, 0x00}, {2, 0x00}, {3, 0x01}, {4, 0xFF}},
       0,
       {1, 40, 0, 0},
       std::numeric_limits<int32_t>::min() + 1,
       0,
       "10000000000000000000000000000001"},
      {"HugeLengthStopsAtBit127", {{15, 0x5A}}, 15, {1, kMax, 0, 0}, 0x5A, 120, "01011010"},
      {"OrderCode2", {{0, 0xB4}}, 0, {1, 8, 2, 0}, 0, 0, ""},
      {"InversionCodeMinus1", {{0, 0xB4}}, 0, {1, 8, 0, -1}, 0, 0, ""},
      {"StartBit0", {{1, 0xFF}}, 1, {0, 8, 0, 0}, 0, 0, ""},
      {"StartBit9", {{1, 0xFF}}, 1, {9, 8, 0, 0}, 0, 0, ""},
      {"ZeroLength", {{0, 0xFF}}, 0, {1, 0, 0, 0}, 0, 0, ""},
      {"NegativeLength", {{0, 0xFF}}, 0, {1, -5, 0, 1}, 0, 0, ""},
      {"SpareChannel16", {{15, 0xFF}}, 16, {1, 8, 0, 1}, 0, 0, ""},
      {"NegativeChannel", {{0, 0xFF}}, -1, {1, 8, 0, 1}, 0, 0, ""},
  };
}

class ExtractFieldTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFieldTest, CutsFieldAndWritesMadeBits) {
  const ExtractCase& c = GetParam();
  std::array<int32_t, kChannelSlots> portBytes{};
  // Starts at zero, so channels without a byte in the case read as 0 bits.
  Bits portBits{};
  for (const auto& [channel, byte] : c.portBytes) {
    store_port_byte(channel, byte, portBytes.data(), portBits.data());
  }
  Bits made;
  made.fill(kUntouched);

  EXPECT_EQ(extract_field(c.channel, c.settings, portBits.data(), made.data()), c.value);
  // Compares the whole array, so a made bit written outside the field fails as well.
  EXPECT_EQ(made, bitsAt(c.firstMade, c.made));
}

INSTANTIATE_TEST_SUITE_P(Fields, ExtractFieldTest, testing::ValuesIn(extractCases()),
                         [](const auto& instance) { return instance.param.name; });

TEST(StorePortByte, WritesEightBitsMostSignificantFirstAndNothingPastBit127) {
  std::array<int32_t, kChannelSlots> portBytes{};
  Bits portBits;
  portBits.fill(kUntouched);
  store_port_byte(2, 0xB4, portBytes.data(), portBits.data());
  // Channel 16 has an entry for its byte, but its bits would start at 128. The byte is kept and
  // the bits are dropped.
  store_port_byte(16, 0xFF, portBytes.data(), portBits.data());
  EXPECT_EQ(portBytes[2], 0xB4);
  EXPECT_EQ(portBytes[16], 0xFF);
  EXPECT_EQ(portBits, bitsAt(16, "10110100"));
}

struct ValueCase {
  std::string name;
  int32_t channel;
  int32_t start;
  int32_t length;
  // Given apart from the made bits because the one-bit count reads those bits and not this number:
  // Length40CountsAll40 has field value 0 and still yields 6.
  int32_t fieldValue;
  std::string made;  // made bits from the field's position on
  ValueSettings settings;
  double value;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

// In braces: conversion, factor, addition, rounding switch, rounding position. Only the conversion
// can change the result here.
ValueSettings plain(int32_t conversion) {
  return {conversion, 1.0, 0.0, 0, 0};
}

std::vector<ValueCase> valueCases() {
  // As a 32-bit number this is -2147483648 + 3. With a leading sign, the first bit only means
  // minus and the rest is 3, so the value is -3.
  const std::string negative32 = "10000000000000000000000000000011";
  const int32_t negative32Value = std::numeric_limits<int32_t>::min() + 3;
  // For 1011 the leading sign gives -3, two's complement 11 - 16 = -5 and the count 3.
  // CountStopsAtBit127 supplies nine ones from bit 120 on; the ninth sits at index 128 and must
  // not be counted. ScaleThenAdd fixes the order: 10 * 0.5 + 1 = 6, where adding first would give
  // 5.5.
  return {
      {"Field1011None", 0, 1, 4, 11, "1011", plain(kConversionNone), 11},
      {"Field1011LeadingSign", 0, 1, 4, 11, "1011", plain(kConversionLeadingSign), -3},
      {"Field1011TwosComplement", 0, 1, 4, 11, "1011", plain(kConversionTwosComplement), -5},
      {"Field1011OneBitCount", 0, 1, 4, 11, "1011", plain(kConversionOneBitCount), 3},
      {"Positive0011LeadingSign", 2, 3, 4, 3, "0011", plain(kConversionLeadingSign), 3},
      {"Positive0011TwosComplement", 2, 3, 4, 3, "0011", plain(kConversionTwosComplement), 3},
      {"OneBitSignOnly", 0, 1, 1, 1, "1", plain(kConversionLeadingSign), 0},
      {"OneBitTwosComplement", 0, 1, 1, 1, "1", plain(kConversionTwosComplement), -1},
      {"Negative32None", 0, 1, 32, negative32Value, negative32, plain(kConversionNone),
       negative32Value},
      {"Negative32TwosComplement", 0, 1, 32, negative32Value, negative32,
       plain(kConversionTwosComplement), negative32Value},
      {"Negative32LeadingSign", 0, 1, 32, negative32Value, negative32,
       plain(kConversionLeadingSign), -3},
      // The count of one-bits goes past the 32 bits of the value, as far as the length reaches.
      {"Length40CountsAll40", 0, 1, 40, 0, "1000000000000000000000000000000111110000",
       plain(kConversionOneBitCount), 6},
      {"CountStopsAtBit127", 15, 1, 40, 0, "111111111", plain(kConversionOneBitCount), 8},
      {"UnknownConversion", 0, 1, 4, 11, "1011", plain(9), 11},
      {"StartBitOutsideCountsNothing",
       0,
       0,
       4,
       11,
       "1011",
       {kConversionOneBitCount, 2, 5, 0, 0},
       5},
      {"ScaleThenAdd", 1, 1, 8, 10, "00001010", {kConversionNone, 0.5, 1.0, 0, 0}, 6},
      {"ScaledAndRounded", 0, 1, 8, 1, "00000001", {kConversionNone, 7.5, 0.0, 1, 1}, 8},
      {"RoundingOffWhenNot1", 0, 1, 8, 1, "00000001", {kConversionNone, 7.5, 0.0, 2, 1}, 7.5},
      // What a bad order code leaves: field 0, value = addition (rounded when set).
      {"EmptyFieldGivesAddition", 0, 1, 8, 0, "", {kConversionTwosComplement, 3, 2.5, 1, 1}, 3},
  };
}

class CalculateValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(CalculateValueTest, ConvertsScalesAndRounds) {
  const ValueCase& c = GetParam();
  const FieldGeometry field = field_geometry(c.channel, c.start, c.length);
  // The made bits go where field_geometry places the field, so the table gives them without their
  // channel offset.
  const Bits made = bitsAt(field.position, c.made);
  EXPECT_EQ(calculate_value(c.channel, c.fieldValue, c.start, c.length, c.settings, made.data()),
            c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, CalculateValueTest, testing::ValuesIn(valueCases()),
                         [](const auto& instance) { return instance.param.name; });

struct RoundCase {
  std::string name;
  double x;
  // Position 1 rounds to units, 2 to the first decimal, 0 to tens and -1 to hundreds.
  int32_t position;
  double rounded;
};
void PrintTo(const RoundCase& c, std::ostream* os) {
  *os << c.name;
}

class RoundTest : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundTest, RoundsHalfAwayFromZero) {
  const RoundCase& c = GetParam();
  const double rounded = round_at_position(c.x, c.position);
  EXPECT_EQ(rounded, c.rounded);
  // -0.0 compares equal to 0.0, so only the sign bit shows that a result of zero lost its minus.
  EXPECT_EQ(std::signbit(rounded), std::signbit(c.rounded));
}

// The values beyond 32 bits fail if the result passes through an int32_t. At position 400 a power
// of ten no longer fits a double, and the input must come back unchanged instead of as infinity or
// not a number.
INSTANTIATE_TEST_SUITE_P(
    Positions, RoundTest,
    testing::Values(
        RoundCase{"MinusOnePointTwoFive", -1.25, 2, -1.3},
        RoundCase{"OnePointTwoFive", 1.25, 2, 1.3}, RoundCase{"SevenPointFive", 7.5, 1, 8},
        RoundCase{"MinusSevenPointFive", -7.5, 1, -8}, RoundCase{"TensDown", 1234, 0, 1230},
        RoundCase{"TensUp", 1235, 0, 1240}, RoundCase{"Hundreds", 150, -1, 200},
        RoundCase{"TwoDecimals", 1234.5678, 3, 1234.57}, RoundCase{"ProbeReading", 4.66, 2, 4.7},
        RoundCase{"NegativeZeroBecomesZero", -0.3, 1, 0.0},
        RoundCase{"NegativeZeroInput", -0.0, 2, 0.0}, RoundCase{"SmallNegativeTens", -4, 0, 0.0},
        RoundCase{"BeyondInt32", 3e9 + 0.5, 1, 3000000001.0},
        RoundCase{"JustBeyondInt32", 2147483647.6, 1, 2147483648.0},
        RoundCase{"NegativeBeyondInt32", -4294967296.5, 1, -4294967297.0},
        RoundCase{"BeyondInt32WithDecimals", 123456789.126, 3, 123456789.13},
        RoundCase{"HugeValue", 1e300, 1, 1e300},
        RoundCase{"TooManyDecimalsKeepsValue", 1.5, 400, 1.5},
        RoundCase{"ZeroWithTooManyDecimals", -0.0, 400, 0.0},
        RoundCase{"FarLeftOfPointIsZero", 12345.678, std::numeric_limits<int32_t>::min(), 0.0}),
    [](const auto& instance) { return instance.param.name; });

// Not a number never equals itself, so this case cannot go into the table above, which compares
// with EXPECT_EQ.
TEST(Round, NotANumberStaysNotANumber) {
  EXPECT_TRUE(std::isnan(round_at_position(std::nan(""), 2)));
}

}  // namespace
}  // namespace kestrine::usbio
