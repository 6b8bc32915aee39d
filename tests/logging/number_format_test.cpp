/*
 * Checks the formatter that turns a double into text of at most fifteen significant digits, in its
 * buffer form and its QString form. A table pins exact texts, and random values are then compared
 * with what snprintf writes for %.15g. The remaining tests put decimal-comma locales in force and
 * hold the QString form to the same texts.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "common/number_format.h"

namespace kestrine {
namespace {

// The returned value tells where the text ends, so the buffer needs no terminating zero.
std::string general(double value) {
  char text[kGeneralNumberMaxLength];
  return std::string(text, appendGeneralNumber(text, value));
}

// snprintf takes its decimal point from LC_NUMERIC, so this reference fits only while that locale
// uses a point.
std::string printfG15(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The exponent form starts at 1e15, so 999999999999999 is still written in full. Negative zero
// loses its sign, unlike in printf.
TEST(GeneralNumberFormat, WritesFifteenSignificantDigitsWithoutTrailingZeros) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-7, "-7"},
      {300, "300"},
      {123456789, "123456789"},
      {0.1 + 0.2, "0.3"},
      {0.001125, "0.001125"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {1e15, "1e+15"},
      {999999999999999, "999999999999999"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"},
      {0.0001, "0.0001"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::max(), "1.79769313486232e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(general(c.value), c.text) << c.text;
}

TEST(GeneralNumberFormat, MatchesPrintfOverManyMagnitudes) {
  std::mt19937_64 random(20241216);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    ASSERT_EQ(general(value), printfG15(value)) << value;
    const double whole = std::trunc(value);
    // -0.4 truncates to -0.0, which printf writes as -0 but the formatter as 0, so zeros are left
    // out.
    if (whole != 0) {
      ASSERT_EQ(general(whole), printfG15(whole)) << whole;
    }
  }
  // Values that round up at the fifteenth digit, and whole numbers near the exponent switch.
  for (double value : {0.99999999999999994, 9.9999999999999995e14, 99999999999999.99, 1e16 - 2}) {
    EXPECT_EQ(general(value), printfG15(value));
  }
}

TEST(GeneralNumberFormat, DecimalPointIgnoresTheLocale) {
  // Both the C library's and Qt's locale with a decimal comma, where the machine has one.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
  // Both locales are process-wide. The checks below are EXPECT, so the restoring lines run even
  // after a failure.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(general(2.5), "2.5");
  EXPECT_EQ(generalNumberText(-0.25), QStringLiteral("-0.25"));
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(GeneralNumberFormat, TextMatchesTheBufferForm) {
  EXPECT_EQ(generalNumberText(1e20), QStringLiteral("1e+20"));
  EXPECT_EQ(generalNumberText(-0.0), QStringLiteral("0"));
  EXPECT_EQ(generalNumberText(0.1 + 0.2), QStringLiteral("0.3"));
}

}  // namespace
}  // namespace kestrine
