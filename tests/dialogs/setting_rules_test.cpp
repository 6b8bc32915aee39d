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
      {NumberBox::StartBit, "0", ""},
      {NumberBox::StartBit, "7", ""},
      {NumberBox::StartBit, "8", "0～7を入力"},
      {NumberBox::StartBit, "-0.6", "0～7を入力"},
      {NumberBox::StartBit, "b3", "0～7を入力"},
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

// The box shows the bit's number, b0 to b7, where the stored start bit counts from 1.
TEST(NumberRefusal, StartBitIsShownAndTypedAsTheBitsNumber) {
  const struct {
    int32_t stored;
    const char* shown;
  } shown[] = {{1, "0"}, {8, "7"}, {0, ""}, {9, ""}, {-2147483647 - 1, ""}};
  for (const auto& c : shown) EXPECT_EQ(shownStartBit(c.stored), QString::fromUtf8(c.shown));
  EXPECT_EQ(storedStartBit(u"0"), 1);
  EXPECT_EQ(storedStartBit(u"7"), 8);
  EXPECT_EQ(storedStartBit(u"2.5"), 3);
  EXPECT_EQ(shownDataLength(128), QStringLiteral("128"));
  EXPECT_EQ(shownDataLength(129), QString());
}

}  // namespace
}  // namespace kestrine
