/*
 * Pins down how typed text becomes a number: which spellings are read as a double, how halves
 * round, and which rounded results still fit a 32-bit integer, with nullopt standing for a
 * refusal.
 */
#include <gtest/gtest.h>

#include <QString>
#include <optional>

#include "workbook/numeric_text.h"

namespace kestrine {
namespace {

// Too small and too large differ: 1e-400 underflows to 0 and is accepted, while 1e400 overflows
// and is refused.
TEST(NumericText, AcceptsBlanksSignPointAndExponentOnly) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12", 12.0},
      {" 12 ", 12.0},
      {"\t-7\t", -7.0},
      {"+1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"-2.5e1", -25.0},
      {"1E+3", 1000.0},
      {"4e-2", 0.04},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"1,000", std::nullopt},
      {"1 000", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"1e400", std::nullopt},
      {"１２", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> value = numericValue(QString::fromUtf8(c.text));
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(NumericText, WholeNumbersRoundHalfToEvenAndMustFit32Bits) {
  const struct {
    double value;
    double rounded;
  } halves[] = {{2.5, 2.0}, {3.5, 4.0}, {-2.5, -2.0}, {-3.5, -4.0}, {0.5, 0.0},
                {1.5, 2.0}, {2.4, 2.0}, {2.6, 3.0},   {10.6, 11.0}, {-0.4, 0.0}};
  // A zero of either sign passes, since -0.0 == 0.0, so the -0.4 row does not fix the sign.
  for (const auto& c : halves) EXPECT_EQ(roundHalfEven(c.value), c.rounded) << c.value;

  EXPECT_EQ(wholeNumberValue(u"250.5"), 250);
  EXPECT_EQ(wholeNumberValue(u" 2147483647 "), 2147483647);
  // Rounding comes before the range check: -2147483648.4 lies below the smallest 32-bit value but
  // rounds up to it. The expected value is a subtraction because 2147483648 itself does not fit an
  // int.
  EXPECT_EQ(wholeNumberValue(u"-2147483648.4"), -2147483647 - 1);
  EXPECT_EQ(wholeNumberValue(u"2147483648"), std::nullopt);
  EXPECT_EQ(wholeNumberValue(u"1e10"), std::nullopt);
  EXPECT_EQ(wholeNumberValue(u"abc"), std::nullopt);
}

}  // namespace
}  // namespace kestrine
