/*
 * Checks that StringBuilder joins pieces byte for byte, counts their length and gives up its
 * memory when cleared. For long texts, a std::string built from the same pieces is the reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "logging/string_builder.h"

namespace kestrine {
namespace {

TEST(StringBuilder, AppendsInOrderAndClears) {
  StringBuilder text;
  EXPECT_EQ(text.Text(), "");
  EXPECT_EQ(text.mTextLength(), 0);

  text.Append("      300");
  text.Append("");
  text.Append(" , ");
  // The explicit length keeps the zero byte inside the piece; 9 + 0 + 3 + 3 bytes make 15.
  text.Append(std::string_view("1\0x", 3));
  EXPECT_EQ(text.Text(), std::string_view("      300 , 1\0x", 15));
  EXPECT_EQ(text.mTextLength(), 15);

  text.AllClear();
  EXPECT_EQ(text.Text(), "");
  // Clearing also releases the buffer, so the next Append starts from no memory.
  EXPECT_EQ(text.capacity(), 0u);
  text.Append("b");
  EXPECT_EQ(text.Text(), "b");
}

TEST(StringBuilder, KeepsEveryByteAcrossManyGrowthSteps) {
  StringBuilder text;
  std::string expected;
  // Pieces larger than one growth step as well as small ones.
  const std::string big(2'000'000, 'x');
  for (int i = 0; i < 3; ++i) {
    const std::string piece = std::to_string(i) + " , ";
    text.Append(piece);
    text.Append(big);
    expected += piece + big;
  }
  for (int i = 0; i < 100000; ++i) {
    const std::string piece = std::to_string(i) + "\r\n";
    text.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(text.Text(), expected);
  EXPECT_EQ(text.mTextLength(), static_cast<int32_t>(expected.size()));
}

}  // namespace
}  // namespace kestrine
