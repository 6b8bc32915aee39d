// The rule that fits a number into a label, with made-up text widths, and the widths it takes
// from a font's characters against the widths Qt measures.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "look/fonts.h"
#include "views/number_fit.h"

namespace kestrine::test {
namespace {

int sixPixelsEach(const QString& text) {
  return 6 * static_cast<int>(text.size());
}

// A narrow '1' and point: fitting goes by the measured width, not by the count of characters.
int narrowOnes(const QString& text) {
  int width = 0;
  for (QChar c : text) width += c == u'1' ? 3 : c == u'.' ? 2 : 6;
  return width;
}

TEST(NumberFit, ANumberTooWideKeepsTheMostDigitsThatFit) {
  struct Case {
    double value;
    int width;
    TextWidth widthOf;
    const char* shown;
  } cases[] = {
      {108.882352941176, 16 * 6, sixPixelsEach, "108.882352941176"},
      {108.882352941176, 13 * 6, sixPixelsEach, "108.882352941"},
      {108.882352941176, 13 * 6 - 1, sixPixelsEach, "108.88235294"},
      {108.882352941176, 11 * 6, sixPixelsEach, "108.8823529"},
      // Rounded, not cut off.
      {108.882352941176, 8 * 6, sixPixelsEach, "108.8824"},
      {99.99999999999999, 4 * 6, sixPixelsEach, "100"},
      {-0.000123456789012345, 10 * 6, sixPixelsEach, "-0.0001235"},
      {123456789012345, 10 * 6, sixPixelsEach, "1.2346e+14"},
      {3.33333333333333e-301, 8 * 6, sixPixelsEach, "3.3e-301"},
      {-0.0, 1, sixPixelsEach, "0"},
      // Nothing fits: the narrowest text, here with three digits (one digit would be 1e+02).
      {108.88, 2 * 6, sixPixelsEach, "109"},
      {111.111111111111, 40, narrowOnes, "111.111111111"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittingNumberText(c.value, c.width, c.widthOf), QLatin1String(c.shown))
        << c.value << " in " << c.width;
  }
}

TEST(NumberFit, ACaptionChangesOnlyWhenItIsANumberThatDoesNotFit) {
  struct Case {
    const char* caption;
    int characters;
    const char* shown;
  } cases[] = {
      {"---", 1, "---"},
      {"12.5", 4, "12.5"},
      {"108.882352941176", 16, "108.882352941176"},
      {"108.882352941176", 8, "108.8824"},
      {"1.23456789012345e+300", 12, "1.23457e+300"},
      {"1.23456789012345e+300", 13, "1.234568e+300"},
      {"abc-not-a-number", 3, "abc-not-a-number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittingCaption(QLatin1String(c.caption), 6 * c.characters, sixPixelsEach),
              QLatin1String(c.shown))
        << c.caption << " in " << c.characters << " characters";
  }
}

TEST(NumberFit, WidthsFromCharactersAreTheWidthsQtMeasures) {
  const char* const texts[] = {
      "0",   "-12.5", "108.882352941176", "1.23456789012345e+300", "-0.000123456789012345", "---",
      "Ch3", "",
  };
  for (double points : {9.0, 15.75, 20.25, 28.0}) {
    const QFont font = gothicFont(points);
    const NumberTextWidths widthOf(font);
    const QFontMetrics metrics(font);
    for (const char* text : texts) {
      EXPECT_EQ(widthOf(QLatin1String(text)), metrics.horizontalAdvance(QLatin1String(text)))
          << text << " at " << points << " points";
    }
  }
}

}  // namespace
}  // namespace kestrine::test
