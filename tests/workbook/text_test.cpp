// Texts that become numbers, and cell addresses.
#include "workbook/numeric_text.h"
#include "workbook/cell_range.h"

#include <gtest/gtest.h>

#include <QString>

namespace kestrine::workbook {
namespace {

// Blanks around the number, a sign, and a missing digit on one side of the point are all accepted.
// EXPECT_EQ compares doubles exactly, so 0.001125 must come out as the very double the compiler
// makes of the literal. -0.0 equals 0, so the "-0" case does not check the sign.
TEST(NumberTextTest, TextsThatReadAsNumbers) {
  const struct {
    const char16_t* text;
    double value;
  } cases[] = {
      {u"12.5", 12.5},         {u"-3", -3},     {u"1e3", 1000}, {u"+7", 7},
      {u" 42 ", 42},           {u"\t0.5", 0.5}, {u".5", 0.5},   {u"5.", 5},
      {u"2.5E-3", 0.0025},     {u"-0", 0},      {u"0001", 1},   {u"1e+2", 100},
      {u"0.001125", 0.001125},
  };
  for (const auto& c : cases) {
    const auto value = numericValue(QStringView(c.text));
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(value.has_value()) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(*value, c.value) << QString::fromUtf16(c.text).toStdString();
  }
}

TEST(NumberTextTest, TextsThatStayTexts) {
  // Hexadecimal, grouping commas, full-width digits and the names of infinity are refused, and so
  // is 1e400, which is beyond the largest double (about 1.8e308).
  for (const char16_t* text : {u"",         u" ",    u"2026/12/17 9:05:03",
                               u"SD-1",     u"0x10", u"1,000",
                               u"inf",      u"-inf", u"nan",
                               u"Infinity", u"1e",   u"e3",
                               u".",        u"-",    u"+-1",
                               u"1.2.3",    u"12 5", u"１２",
                               u"1e400",    u"b0",   u"経過時間 [ms]"}) {
    EXPECT_FALSE(numericValue(QStringView(text)).has_value())
        << QString::fromUtf16(text).toStdString();
  }
}

TEST(CellRangeTest, Addresses) {
  const struct {
    const char16_t* address;
    // Order: first row, first column, last row, last column. DY is 4 * 26 + 25 = 129.
    CellRange range;
  } cases[] = {
      {u"J1:M1", {1, 10, 1, 13}},
      {u"H1:I1", {1, 8, 1, 9}},
      {u"A7", {7, 1, 7, 1}},
      {u"$A$7:$DY$20008", {7, 1, 20008, 129}},
      {u"m1:j1", {1, 10, 1, 13}},
      {u"B:DY", {1, 2, 65536, 129}},
      {u"IV65536", {65536, 256, 65536, 256}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellRange::fromAddress(QStringView(c.address)), c.range)
        << QString::fromUtf16(c.address).toStdString();
  }
  // IW is column 257 and row 65537 is one too far.
  for (const char16_t* address :
       {u"", u"A0", u"IW1", u"A65537", u"A1:B", u"1:2", u"A1:", u"A$", u"A1B"}) {
    EXPECT_FALSE(CellRange::fromAddress(QStringView(address)).has_value())
        << QString::fromUtf16(address).toStdString();
  }
}

}  // namespace
}  // namespace kestrine::workbook
