// The autofilter records: the name and drawing group in the globals, the drop-downs in the sheet.
#include "workbook/autofilter.h"
#include "byte_test_support.h"

#include <gtest/gtest.h>

namespace kestrine::workbook {
namespace {

using testing::hex;

std::uint32_t read32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
         std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

std::uint16_t read16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

const CellRange kFilter{8, 1, 20008, 25};  // A8:Y20008

TEST(AutoFilterTest, FilterDatabaseName) {
  Bytes out;
  writeFilterDatabaseName(out, kFilter);
  EXPECT_EQ(out, hex("18 00 1B 00  21 00 00 01 0B 00 00 00 01 00 00 00 00 00  00 0D"
                     "3B 00 00 07 00 27 4E 00 00 18 00"));
}

// The drawing group: its FDGG counts one shape per column and the group; the default shape
// properties and the split-menu colours follow as Excel writes them.
TEST(AutoFilterTest, DrawingGroup) {
  Bytes out;
  writeMsoDrawingGroup(out, {7, 1, 20008, 3});
  EXPECT_EQ(out, hex("EB 00 5A 00  0F 00 00 F0 52 00 00 00"
                     "00 00 06 F0 18 00 00 00"
                     "04 04 00 00 02 00 00 00 04 00 00 00 01 00 00 00  01 00 00 00 04 00 00 00"
                     "33 00 0B F0 12 00 00 00"
                     "BF 00 08 00 08 00  81 01 41 00 00 08  C0 01 40 00 00 08"
                     "40 00 1E F1 10 00 00 00"
                     "0D 00 00 08  0C 00 00 08  17 00 00 08  F7 00 00 10"));
}

// One MSODRAWING + OBJ pair per column; the container lengths in the first MSODRAWING cover the
// drawing data of all of them, and each shape sits on its title cell.
TEST(AutoFilterTest, DropDownsPerColumn) {
  Bytes out;
  writeFilterDropDowns(out, kFilter);
  std::size_t drawingBytes = 0;
  std::size_t firstDrawing = 0;
  int drawings = 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::uint16_t id = read16(out, at);
    const std::uint16_t length = read16(out, at + 2);
    if (drawings == 0) firstDrawing = at + 4;
    if (id == 0x00EC) {
      const std::size_t anchor = at + 4 + length - 8 - 26;  // client anchor before client data
      ASSERT_EQ(read16(out, anchor + 2), 0xF010);
      EXPECT_EQ(read16(out, anchor + 10), drawings) << "first column";
      EXPECT_EQ(read16(out, anchor + 14), 7) << "title row";
      EXPECT_EQ(read16(out, anchor + 18), drawings + 1) << "last column";
      EXPECT_EQ(read16(out, anchor + 22), 8) << "last row";
      drawingBytes += length;
      ++drawings;
      const std::size_t obj = at + 4 + length;
      ASSERT_EQ(read16(out, obj), 0x005D);
      ASSERT_EQ(read16(out, obj + 2), 70);
      EXPECT_EQ(read16(out, obj + 4 + 6), drawings) << "object id";
      at = obj + 4 + 70;
    } else {
      FAIL() << "unexpected record " << id;
    }
  }
  EXPECT_EQ(drawings, 25);
  // The drawing container (0xF002) counts everything after its header; the group container
  // (0xF003) everything after the drawing record (0xF008) and its own header.
  EXPECT_EQ(read16(out, firstDrawing + 2), 0xF002);
  EXPECT_EQ(read32(out, firstDrawing + 4), drawingBytes - 8);
  EXPECT_EQ(read16(out, firstDrawing + 8 + 2), 0xF008);
  EXPECT_EQ(read32(out, firstDrawing + 8 + 8), 26u);           // shapes: 25 and the group
  EXPECT_EQ(read32(out, firstDrawing + 8 + 12), 0x400u + 25);  // last shape id
  EXPECT_EQ(read16(out, firstDrawing + 24 + 2), 0xF003);
  EXPECT_EQ(read32(out, firstDrawing + 24 + 4), drawingBytes - 32);
}

}  // namespace
}  // namespace kestrine::workbook
