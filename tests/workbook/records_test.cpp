// Record writers compared byte for byte with records laid out by hand from the format.
#include "workbook/records.h"
#include "byte_test_support.h"
#include "workbook/shared_strings.h"
#include "workbook/workbook.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <limits>

namespace kestrine::workbook {
namespace {

using testing::hex;

TEST(RecordTest, Bof) {
  Bytes globals;
  writeBof(globals, BofType::Globals);
  EXPECT_EQ(globals, hex("09 08 10 00  00 06 05 00 BB 0D CC 07 00 00 00 00 06 00 00 00"));
  Bytes sheet;
  writeBof(sheet, BofType::Worksheet);
  EXPECT_EQ(sheet, hex("09 08 10 00  00 06 10 00 BB 0D CC 07 00 00 00 00 06 00 00 00"));
}

TEST(RecordTest, FontOfEightPoints) {
  Bytes out;
  writeFont(out, 160);
  // Height, flags, automatic colour, weight 400, no escapement or underline, family, Shift-JIS
  // charset, then the family name as a UTF-16 short string.
  EXPECT_EQ(out, hex("31 00 20 00  A0 00 00 00 FF 7F 90 01 00 00 00 00 80 00  08 01"
                     "2D FF 33 FF 20 00 30 FF B4 30 B7 30 C3 30 AF 30"));
}

TEST(RecordTest, CellXfs) {
  struct Case {
    const char* name;
    CellXf xf;
    const char* bytes;
  };
  const Case cases[] = {
      {"default",
       {},
       "E0 00 14 00  00 00 00 00 01 00 20 00 00 00  00 00 00 00  00 00 00 00  C0 20"},
      {"font only",
       {.fontIndex = 5},
       "E0 00 14 00  05 00 00 00 01 00 20 00 00 08  00 00 00 00  00 00 00 00  C0 20"},
      {"fill 19",
       {.fillColour = 26},
       "E0 00 14 00  00 00 00 00 01 00 20 00 00 40  00 00 00 00  00 00 00 04  1A 20"},
      {"thin borders",
       {.border = 1},
       "E0 00 14 00  00 00 00 00 01 00 20 00 00 20  11 11 40 20  40 20 00 00  C0 20"},
      {"right aligned",
       {.alignment = 3},
       "E0 00 14 00  00 00 00 00 01 00 23 00 00 10  00 00 00 00  00 00 00 00  C0 20"},
      {"all of them",
       {.fontIndex = 6, .alignment = 3, .border = 1, .fillColour = 43},
       "E0 00 14 00  06 00 00 00 01 00 23 00 00 78  11 11 40 20  40 20 00 04  2B 20"},
  };
  for (const Case& c : cases) {
    Bytes out;
    writeCellXf(out, c.xf);
    EXPECT_EQ(out, hex(c.bytes)) << c.name;
  }
}

TEST(RecordTest, StyleXfs) {
  Bytes normal;
  writeStyleXf(normal, 0, true);
  EXPECT_EQ(normal,
            hex("E0 00 14 00  00 00 00 00 F5 FF 20 00 00 00  00 00 00 00  00 00 00 00  C0 20"));
  Bytes outline;
  writeStyleXf(outline, 2, false);
  EXPECT_EQ(outline,
            hex("E0 00 14 00  02 00 00 00 F5 FF 20 00 00 F4  00 00 00 00  00 00 00 00  C0 20"));
}

TEST(RecordTest, MergedCells) {
  Bytes out;
  const CellRange ranges[] = {*CellRange::fromAddress(u"J1:M1"), *CellRange::fromAddress(u"H1:I1")};
  writeMergedCells(out, ranges);
  EXPECT_EQ(out, hex("E5 00 12 00  02 00  00 00 00 00 09 00 0C 00  00 00 00 00 07 00 08 00"));
}

TEST(RecordTest, MergedCellsBeyondOneRecord) {
  const std::vector<CellRange> ranges(1030, CellRange{1, 1, 1, 2});
  Bytes out;
  writeMergedCells(out, ranges);
  // 1027 ranges fill the first record (8218 bytes), the other 3 go to a second one.
  ASSERT_EQ(out.size(), 4 + 2 + 1027 * 8 + 4 + 2 + 3 * 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), hex("E5 00 1A 20 03 04"));
  EXPECT_EQ(Bytes(out.begin() + 8222, out.begin() + 8228), hex("E5 00 1A 00 03 00"));
}

TEST(RecordTest, RowBlockRecords) {
  Bytes row;
  writeRow(row, 7, 0, 24);
  // Row 8, columns A to Y, height 255 twips, reserved fields, bit 8 and XF 15 in the flags.
  EXPECT_EQ(row, hex("08 02 10 00  07 00 00 00 19 00 FF 00 00 00 00 00  00 01 0F 00"));

  Bytes dbCell;
  const std::uint16_t offsets[] = {40, 18, 30};
  writeDbCell(dbCell, 0x1234, offsets);
  EXPECT_EQ(dbCell, hex("D7 00 0A 00  34 12 00 00  28 00 12 00 1E 00"));

  Bytes index;
  const std::uint32_t dbCells[] = {0x1000, 0x20000};
  writeIndex(index, {.firstRow = 0, .lastRow = 20007, .firstColumn = 0, .lastColumn = 128}, 0x0A00,
             dbCells);
  EXPECT_EQ(index, hex("0B 02 18 00  00 00 00 00  00 00 00 00  28 4E 00 00  00 0A 00 00"
                       "00 10 00 00  00 00 02 00"));
  ASSERT_EQ(index.size(), indexRecordSize(2));
  Bytes emptyIndex;
  writeIndex(emptyIndex, {}, 0x0123, {});
  EXPECT_EQ(emptyIndex, hex("0B 02 10 00  00 00 00 00  00 00 00 00  00 00 00 00  23 01 00 00"));
}

TEST(RecordTest, Setup) {
  Bytes out;
  writeSetup(out);
  // A4, 100 %, page 1, fit 1 x 1, portrait without printer data, no resolutions, margins of 0.5
  // inch, one copy.
  EXPECT_EQ(out, hex("A1 00 22 00  09 00 64 00 01 00 01 00 01 00 06 00 00 00 00 00"
                     "00 00 00 00 00 00 E0 3F  00 00 00 00 00 00 E0 3F  01 00"));
}

TEST(RecordTest, RkForms) {
  struct Case {
    double value;
    std::optional<std::uint32_t> rk;
  };
  const Case cases[] = {
      {0, 0x00000002},          {1, 0x00000006},
      {-3, 0xFFFFFFF6},         {536870911, 0x7FFFFFFE},   // largest 30-bit integer
      {-536870912, 0x80000002}, {536870912, 0x41C00000},   // 2^29: a short double
      {12.5, 0x40290000},       {-0.5, 0xBFE00000},        // short doubles
      {12.34, 0x0000134B},      {-0.07, 0xFFFFFFE7},       // integers / 100
      {1.0 / 3, std::nullopt},  {0.001125, std::nullopt},  // NUMBER
      {1e300, std::nullopt},    {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rkFromDouble(c.value), c.rk) << c.value;
}

// The cell table of a small sheet, in the stream right after DIMENSIONS: one row block with its
// ROW records, the cells and the DBCELL. Runs of RK values share a MULRK, other numbers are
// NUMBER or RK, formatted cells without value are BLANK or MULBLANK.
TEST(RecordTest, CellRecordChoice) {
  Workbook book;
  book.setValues(CellRange::corners(1, 1, 1, 8),
                 {"1", "2", "0.333333333333333314829616256247", "5", "", "-0.5", "12.34", "x"});
  book.setInteriorColorIndex(CellRange::corners(2, 1, 2, 3), 19);
  book.setInteriorColorIndex(CellRange::cell(2, 5), 19);
  book.setInteriorColorIndex(CellRange::cell(3, 2), 19);
  book.setValue(3, 2, u"7");
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(book.write(buffer));

  const Bytes expected =
      hex("00 02 0E 00  00 00 00 00 03 00 00 00 00 00 08 00 00 00"              // DIMENSIONS A1:H3
          "08 02 10 00  00 00 00 00 08 00 FF 00 00 00 00 00 00 01 0F 00"        // ROW 1: A-H
          "08 02 10 00  01 00 00 00 05 00 FF 00 00 00 00 00 00 01 0F 00"        // ROW 2: A-E
          "08 02 10 00  02 00 01 00 02 00 FF 00 00 00 00 00 00 01 0F 00"        // ROW 3: B
          "BD 00 12 00  00 00 00 00 0F 00 06 00 00 00 0F 00 0A 00 00 00 01 00"  // MULRK A1:B1
          "03 02 0E 00  00 00 02 00 0F 00 55 55 55 55 55 55 D5 3F"              // NUMBER C1
          "7E 02 0A 00  00 00 03 00 0F 00 16 00 00 00"                          // RK D1
          "BD 00 12 00  00 00 05 00 0F 00 00 00 E0 BF 0F 00 4B 13 00 00 06 00"  // MULRK F1:G1
          "FD 00 0A 00  00 00 07 00 0F 00 00 00 00 00"                          // LABELSST H1
          "BE 00 0C 00  01 00 00 00 10 00 10 00 10 00 02 00"                    // MULBLANK A2:C2
          "01 02 06 00  01 00 04 00 10 00"                                      // BLANK E2
          "7E 02 0A 00  02 00 01 00 10 00 1E 00 00 00"                          // RK B3
          // DBCELL: 60 bytes of ROW and 130 of cells back to the first ROW; the first cells of
          // row 1 two ROW records after the second one, of row 2 and 3 after 90 and 26 bytes.
          "D7 00 0A 00  BE 00 00 00 28 00 5A 00 1A 00"
          "3E 02 12 00  B6 06");  // WINDOW2
  const Bytes file(buffer.data().begin(), buffer.data().end());
  const auto found = std::search(file.begin(), file.end(), expected.begin(), expected.end());
  EXPECT_NE(found, file.end());
}

// A string whose characters cross the 8224-byte record limit.
TEST(RecordTest, SstSplitsInsideUtf16String) {
  SharedStrings strings;
  // 8 bytes of counts + 3 + 8205 + 3 leave 5 bytes: two UTF-16 characters and one spare byte.
  strings.add(QString(8205, u'a'));
  strings.add(QStringLiteral("あいうえ"));
  strings.add(QStringLiteral("abc"));
  strings.add(QStringLiteral("abc"));
  Bytes out;
  const auto buckets = writeSst(out, strings);

  ASSERT_EQ(out.size(), 4 + 8223 + 4 + 11u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15),
            hex("FC 00 1F 20  04 00 00 00 03 00 00 00  0D 20 00"));
  EXPECT_EQ(Bytes(out.begin() + 8218, out.begin() + 8227), hex("61 61  04 00 01  42 30 44 30"));
  // The rest of the string repeats only the flags byte; the next string has its full header.
  EXPECT_EQ(Bytes(out.begin() + 8227, out.end()),
            hex("3C 00 0B 00  01 46 30 48 30  03 00 00 61 62 63"));

  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].streamOffset, 12u);
  EXPECT_EQ(buckets[0].recordOffset, 12u);
  Bytes extSst;
  writeExtSst(extSst, sstBucketSize(3), buckets);
  EXPECT_EQ(extSst, hex("FF 00 0A 00  08 00  0C 00 00 00 0C 00 00 00"));
}

TEST(RecordTest, SstStartsStringInContinueWhenHeaderAndFirstCharacterDoNotFit) {
  SharedStrings strings;
  // 4 bytes left: a UTF-16 string needs 3 for its header and 2 for its first character.
  strings.add(QString(8209, u'a'));
  strings.add(QStringLiteral("あいうえ"));
  Bytes out;
  writeSst(out, strings);
  ASSERT_EQ(out.size(), 4 + 8220 + 4 + 11u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), hex("FC 00 1C 20"));
  EXPECT_EQ(Bytes(out.begin() + 8224, out.end()),
            hex("3C 00 0B 00  04 00 01 42 30 44 30 46 30 48 30"));
}

}  // namespace
}  // namespace kestrine::workbook
