#include "common/cp932.h"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

QByteArray hex(const char* digits) {
  return QByteArray::fromHex(digits);
}

TEST(Cp932, EncodesAndDecodesKnownTexts) {
  struct Case {
    QString text;
    QByteArray bytes;
  };
  const Case cases[] = {
      {QStringLiteral("Ch15 a\\~"), QByteArray("Ch15 a\\~")},
      {QStringLiteral("ケストリン"), hex("835083588367838a8393")},
      {QStringLiteral("日本語のコメントです"), hex("93fa967b8cea82cc835283818393836782c582b7")},
      {QStringLiteral("ｶﾅ"), hex("b6c5")},       // half-width katakana: one byte each
      {QStringLiteral("①～"), hex("87408160")},  // Windows extensions of code page 932
      {QString(), QByteArray()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toCp932(c.text), c.bytes) << c.text.toStdString();
    EXPECT_EQ(fromCp932(c.bytes), c.text) << c.text.toStdString();
  }
}

TEST(Cp932, UnencodableCharacterBecomesOneQuestionMark) {
  QString loneSurrogates = QStringLiteral("x");
  loneSurrogates += QChar(0xDC00);
  loneSurrogates += QStringLiteral("あ");
  loneSurrogates += QChar(0xD800);  // high surrogate at the very end

  EXPECT_EQ(toCp932(QStringLiteral("a€bé")), QByteArray("a?b?"));
  EXPECT_EQ(toCp932(QStringLiteral("😀ア😀")), QByteArray("?") + hex("8341") + "?");
  EXPECT_EQ(toCp932(loneSurrogates), QByteArray("x?") + hex("82a0") + "?");
}

TEST(Cp932, InvalidBytesDecodeToReplacementCharacters) {
  const QChar bad = QChar::ReplacementCharacter;
  EXPECT_EQ(fromCp932(hex("8120")), QString(bad) + u' ');  // lead byte, then no trail byte
  EXPECT_EQ(fromCp932(hex("41ff42")), u'A' + QString(bad) + u'B');
  EXPECT_EQ(fromCp932(hex("82a082")), QStringLiteral("あ") + bad);  // cut off at the end
}

TEST(Cp932, DecodingStopsAtTheEndOfTheView) {
  // The byte after the view would complete the character; it must not be read.
  const QByteArray buffer = hex("4182a0");
  EXPECT_EQ(fromCp932(QByteArrayView(buffer.constData(), 2)),
            u'A' + QString(QChar::ReplacementCharacter));
}

TEST(Cp932, PathsThatRoundTripAndPathsThatDoNot) {
  const struct {
    QString path;
    bool roundTrips;
  } cases[] = {
      {QString(), true},
      {QStringLiteral("/home/user/logs?"), true},
      {QStringLiteral("/home/ユーザー/デスクトップ/計測①"), true},
      {QStringLiteral("/data/髙橋～"), true},
      {QStringLiteral("/data/café"), false},
      {QStringLiteral("/data/📁"), false},
      {QStringLiteral("/data/") + QChar(0xD800), false},
      // Stored as another character that looks the same.
      {QStringLiteral("/data/a〜b"), false},
      {QStringLiteral("/data/−5"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roundTripsThroughCp932(c.path), c.roundTrips) << c.path.toStdString();
}

}  // namespace
}  // namespace kestrine
