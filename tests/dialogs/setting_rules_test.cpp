// What the number boxes of the channel dialogs take and how they show stored values, without a
// window.
#include <gtest/gtest.h>

#include <QString>

#include "dialogs/setting_rules.h"

namespace kestrine {
namespace {

TEST(NumberRefusal, EachBoxTakesWhatItCanStoreAndSaysWhyNot) {
  const struct {
    NumberBox box;
    const char* typed;
    const char* reason;  // empty: taken
  } cases[] = {
      {NumberBox::Factor, "abc", "数値を入力"},
      {NumberBox::Factor, "", "数値を入力"},
      {NumberBox::Factor, "1,5", "数値を入力"},
      {NumberBox::Factor, " -1.5e2 ", ""},
      {NumberBox::Factor, "1e300", ""},
      {NumberBox::FontSize, "999", "8～64を入力"},
      {NumberBox::FontSize, "7", "8～64を入力"},
      {NumberBox::FontSize, "64.6", "8～64を入力"},
      {NumberBox::FontSize, "", "8～64を入力"},
      {NumberBox::FontSize, "8", ""},
      {NumberBox::FontSize, "64.5", ""},
      {NumberBox::StartBit, "1", ""},
      {NumberBox::StartBit, "8", ""},
      {NumberBox::StartBit, "0", "1～8を入力"},
      {NumberBox::StartBit, "9", "1～8を入力"},
      {NumberBox::StartBit, "-0.6", "1～8を入力"},
      {NumberBox::StartBit, "b3", "1～8を入力"},
      {NumberBox::DataLength, "128", ""},
      {NumberBox::DataLength, "129", "1～128を入力"},
      {NumberBox::DataLength, "0.5", "1～128を入力"},
      {NumberBox::RoundDigit, "2.5", ""},
      {NumberBox::RoundDigit, "10.6", "1～10を入力"},
      {NumberBox::RoundDigit, "1e10", "1～10を入力"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numberRefusal(c.box, QString::fromUtf8(c.typed)), QString::fromUtf8(c.reason))
        << static_cast<int>(c.box) << " \"" << c.typed << '"';
  }
}

// The box counts the start bit from 1 as it is stored; beside it the bit's name, b0 to b7, as the
// panels and the logs give it. A stored value out of range shows as "0", which is refused.
TEST(NumberRefusal, StartBitCountsFromOneAndNamesTheBit) {
  const struct {
    int32_t stored;
    const char* shown;
  } shown[] = {{1, "1"}, {8, "8"}, {0, "0"}, {9, "0"}, {-2147483647 - 1, "0"}};
  for (const auto& c : shown) EXPECT_EQ(shownStartBit(c.stored), QString::fromUtf8(c.shown));
  EXPECT_EQ(storedStartBit(u"1"), 1);
  EXPECT_EQ(storedStartBit(u"8"), 8);
  EXPECT_EQ(storedStartBit(u"2.5"), 2);
  EXPECT_EQ(storedStartBit(u"9"), 1);
  EXPECT_EQ(numberHint(NumberBox::StartBit, u"3"), QStringLiteral("= b2 から"));
  EXPECT_EQ(numberHint(NumberBox::StartBit, u"9"), QString());
  EXPECT_EQ(numberHint(NumberBox::DataLength, u"3"), QString());
  EXPECT_EQ(shownDataLength(128), QStringLiteral("128"));
  EXPECT_EQ(shownDataLength(129), QStringLiteral("0"));
}

}  // namespace
}  // namespace kestrine
