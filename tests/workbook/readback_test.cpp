// Whole workbooks built as the logger builds them, read back with xlrd.
#include "workbook/workbook.h"
#include "workbook_readback.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrine::workbook {
namespace {

using testing::readBack;

// NaN marks a table cell without a sample; the tests below expect no cell in the sheet for it.
constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();
// Sheet rows 8 to 20008 are 20001 rows; 129 columns are the time and 16 devices of 8 bits.
constexpr int kTableRows = 20001;
constexpr int kTableColumns = 129;
constexpr int kFirstDataRow = 8;

// xlrd's cell types and alignment code.
constexpr int kEmptyCell = 0;
constexpr int kText = 1;
constexpr int kNumber = 2;
constexpr int kBlank = 6;
constexpr int kRight = 3;

const QString kTitle = QStringLiteral("ケストリン Ver1.11");
const QString kNotice = QStringLiteral("Copyright © 2026 Kestrine");
const QString kHomepage = QStringLiteral("https://kestrine.example/");
const QString kDate = QStringLiteral("2026/12/17 9:05:03");
const QString kElapsed = QStringLiteral("経過時間 [ms]");

// The logger's table: 20001 x 129 values, empty where no sample reached.
struct Table {
  // Row by row in one vector, about 2.58 million doubles, so each row starts kTableColumns values
  // after the one before. That distance is the stride given to the data block.
  std::vector<double> values = std::vector<double>(std::size_t{kTableRows} * kTableColumns, kEmpty);
  // Row and column count from 0 here but from 1 in the sheet: at(0, 0) ends up in A8.
  double& at(int row, int column) {
    return values[std::size_t(row) * kTableColumns + std::size_t(column)];
  }
};

// Time in column 0, bits of `columns - 1` inputs after it.
double elapsed(int row) {
  // Multiples of 12.5 are exact in binary, so the tests can compare times, and even their sum,
  // without a tolerance.
  return row * 12.5;
}
double bit(int row, int column) {
  // The pattern moves by one column per row, so data displaced by a single row or a single column
  // does not match.
  return (row + column) % 3 == 0 ? 1 : 0;
}

// Rows from `rows` on keep their NaN, as after a run that stopped early.
Table bitTable(int rows, int columns) {
  Table table;
  for (int row = 0; row < rows; ++row) {
    table.at(row, 0) = elapsed(row);
    for (int column = 1; column < columns; ++column) table.at(row, column) = bit(row, column);
  }
  return table;
}

// Shared by both layouts, which differ in where the homepage and the date stand. Cells without a
// font size of their own take the default of 10 pt.
void setHeadBlock(Workbook& book, int urlColumn, int dateColumn) {
  book.setDefaultFontSize(10);
  book.setValue(1, 1, kTitle);
  book.setFontSize(CellRange::cell(2, 1), 8);
  book.setValue(2, 1, kNotice);
  book.setValue(3, 1, QStringLiteral("SD-7 line check"));
  book.setFontSize(CellRange::cell(1, urlColumn), 8);
  book.setValue(1, urlColumn, kHomepage);
  book.setValue(1, dateColumn, kDate);
  // The date spans four columns in the bit layout (10 gives J1:M1) and two in the channel layout
  // (8 gives H1:I1). Only the first column gets the text.
  const CellRange dateRange{1, dateColumn, 1, dateColumn + (dateColumn == 10 ? 3 : 1)};
  book.mergeCells(dateRange);
  book.setHorizontalAlignment(dateRange, HorizontalAlignment::Right);
}

// The bit layout the logger writes for `devices` connected digital I/O devices.
void buildBitLayout(Workbook& book, int devices, const Table& table) {
  setHeadBlock(book, 5, 10);
  book.setInteriorColorIndex(CellRange::cell(7, 1), 36);
  for (int n = 0; n < devices; ++n) {
    // Eight columns per device from B on: device 0 starts at column 2, device 1 at 10, device 2 at
    // 18.
    const int c = 2 + 8 * n;
    book.setValue(6, c, QStringLiteral("device %1").arg(n));
    book.setInteriorColorIndex(CellRange::corners(6, c, 7, c + 7), n % 2 == 0 ? 19 : 36);
  }
  QStringList titles{kElapsed};
  for (int n = 0; n < devices; ++n) {
    for (int b = 0; b < 8; ++b) titles << QStringLiteral("b%1").arg(b);
  }
  // One title more than the row has cells: setValues must drop it instead of writing past the
  // range. The three-device test checks that Z7 stays empty.
  titles << QStringLiteral("beyond the range");
  const CellRange titleRow = CellRange::corners(7, 1, 7, 8 * devices + 1);
  book.setValues(titleRow, titles);
  book.setBorders(titleRow, LineStyle::Continuous);
  book.setFontSize(titleRow, 9);
  book.setColumnWidth(1, 1, 11);
  // Columns 2 to 129, the room for 16 devices, get their width however many are connected.
  const auto columns = CellRange::fromAddress(u"B:DY");
  book.setColumnWidth(columns->firstColumn, columns->lastColumn, 3.2);
  // With three devices the block takes 25 of the 129 values in each table row, and the stride
  // skips the rest. The values are handed over as a bare pointer; the callers keep the table until
  // the workbook is saved.
  book.setDataBlock({.firstRow = kFirstDataRow,
                     .firstColumn = 1,
                     .rows = kTableRows,
                     .columns = 8 * devices + 1,
                     .values = table.values.data(),
                     .stride = kTableColumns});
  // The filter spans all 20001 data rows even when the run filled only a few of them.
  book.setAutoFilter(CellRange::corners(kFirstDataRow, 1, 20008, 8 * devices + 1));
}

// Each test builds a workbook, saves it into a temporary folder of its own, has it read back into
// a JSON dump and checks cells there by row and column counted from 1. The folder goes away with
// the fixture, so the read-back has to happen inside the test.
class ReadBackTest : public ::testing::Test {
 protected:
  QString save(const Workbook& book, const QString& name) {
    // A name can be used once per test, since saving refuses an existing file.
    const QString path = dir_.filePath(name);
    QString reason;
    // ASSERT needs a function returning void, so a failed save is recorded here and the test goes
    // on with the path.
    EXPECT_TRUE(book.saveAs(path, ExistingFile::Refuse, &reason)) << reason.toStdString();
    return path;
  }

  static QJsonObject cell(const QJsonObject& dump, int row, int column) {
    // A cell missing from the dump gives an empty object, whose numbers all read as 0. A check for
    // 0, such as no fill or no alignment, therefore passes for a missing cell too.
    return dump[QStringLiteral("cells")]
        .toObject()[QStringLiteral("%1,%2").arg(row).arg(column)]
        .toObject();
  }
  static void expectText(const QJsonObject& dump, int row, int column, const QString& text) {
    const QJsonObject c = cell(dump, row, column);
    // The type is checked as well, because toString() gives an empty string for a number.
    EXPECT_EQ(c["type"].toInt(), kText) << row << "," << column;
    EXPECT_EQ(c["value"].toString(), text) << row << "," << column;
  }
  static void expectNumber(const QJsonObject& dump, int row, int column, double value) {
    const QJsonObject c = cell(dump, row, column);
    EXPECT_EQ(c["type"].toInt(), kNumber) << row << "," << column;
    // Compared exactly: whichever record form the writer picks for a number, the same double must
    // come back.
    EXPECT_EQ(c["value"].toDouble(), value) << row << "," << column;
  }
  // Absent or xlrd's padding of a row.
  static void expectEmpty(const QJsonObject& dump, int row, int column) {
    // Type 0 is what both cases give: a padding cell says so, and a missing one reads as 0.
    EXPECT_EQ(cell(dump, row, column)["type"].toInt(), kEmptyCell) << row << "," << column;
  }
  static void expectFill(const QJsonObject& dump, const CellRange& range, int colour) {
    for (int row = range.firstRow; row <= range.lastRow; ++row) {
      for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
        const QJsonObject c = cell(dump, row, column);
        // Pattern 1 is a solid fill; without it the pattern colour would not be the colour of the
        // whole cell.
        EXPECT_EQ(c["fill_pattern"].toInt(), 1) << row << "," << column;
        EXPECT_EQ(c["pattern_colour"].toInt(), colour) << row << "," << column;
      }
    }
  }
  static void expectNoWarnings(const QJsonObject& dump) {
    // ASSERT leaves only this helper, not the test that called it, so the cell checks still run
    // after an error.
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    const QString log = dump["log"].toString();
    EXPECT_FALSE(log.contains("WARNING") || log.contains("ERROR")) << log.toStdString();
  }

  QTemporaryDir dir_;
};

TEST_F(ReadBackTest, BitLayoutWithThreeDevices) {
  // All 129 columns are filled although three devices use 25, so values from the unused columns
  // would show up if the block were read too wide.
  const Table table = bitTable(10, kTableColumns);  // a run stopped after 10 samples
  Workbook book;
  buildBitLayout(book, 3, table);
  const QJsonObject dump = readBack(save(book, "bit.xls"), {"A1:M3", "A6:Z8", "A17:Z18"});
  expectNoWarnings(dump);

  EXPECT_EQ(dump["sheets"].toArray(), QJsonArray{"Sheet1"});
  // Ten samples from row 8 on end in row 17; the other 19991 table rows hold only NaN and must not
  // extend the sheet.
  EXPECT_EQ(dump["nrows"].toInt(), 17);  // rows 18 to 20008 stay empty
  EXPECT_EQ(dump["ncols"].toInt(), 25);

  // Head block: texts, sizes, the merged and right-aligned date that stays a text.
  expectText(dump, 1, 1, kTitle);
  expectText(dump, 2, 1, kNotice);
  expectText(dump, 3, 1, "SD-7 line check");
  expectText(dump, 1, 5, kHomepage);
  expectText(dump, 1, 10, kDate);
  // Font heights are in twentieths of a point: 200 is 10 pt, 160 is 8 pt.
  EXPECT_EQ(cell(dump, 1, 1)["font_height"].toInt(), 200);
  EXPECT_EQ(cell(dump, 2, 1)["font_height"].toInt(), 160);
  EXPECT_EQ(cell(dump, 3, 1)["font_height"].toInt(), 200);
  EXPECT_EQ(cell(dump, 1, 5)["font_height"].toInt(), 160);
  for (int column = 10; column <= 13; ++column) {
    EXPECT_EQ(cell(dump, 1, column)["hor_align"].toInt(), kRight) << column;
  }
  // K1 has no value but carries the alignment of the merged range, so it is a blank cell and not
  // an empty one.
  EXPECT_EQ(cell(dump, 1, 11)["type"].toInt(), kBlank);
  EXPECT_EQ(cell(dump, 1, 1)["hor_align"].toInt(), 0);
  // xlrd counts from 0 and excludes the end: row 0 to 1 and column 9 to 13 are J1:M1.
  EXPECT_EQ(dump["merged"].toArray(), (QJsonArray{QJsonArray{0, 1, 9, 13}}));

  // Device blocks: comments in B6, J6, R6; colours 19, 36, 19 (palette index + 7).
  expectText(dump, 6, 2, "device 0");
  expectText(dump, 6, 10, "device 1");
  expectText(dump, 6, 18, "device 2");
  expectFill(dump, CellRange::corners(6, 2, 7, 9), 26);
  expectFill(dump, CellRange::corners(6, 10, 7, 17), 43);
  expectFill(dump, CellRange::corners(6, 18, 7, 25), 26);
  expectFill(dump, CellRange::cell(7, 1), 43);
  // Only the first cell of a device block has text; C6 exists for its colour alone.
  EXPECT_EQ(cell(dump, 6, 3)["type"].toInt(), kBlank);
  // A6 got neither value nor format, so no cell may exist there.
  expectEmpty(dump, 6, 1);

  // Title row: texts, thin borders on all sides and 9 pt on A7:Y7 only.
  expectText(dump, 7, 1, kElapsed);
  for (int column = 2; column <= 25; ++column) {
    expectText(dump, 7, column, QStringLiteral("b%1").arg((column - 2) % 8));
  }
  for (int column = 1; column <= 25; ++column) {
    EXPECT_EQ(cell(dump, 7, column)["borders"].toArray(), (QJsonArray{1, 1, 1, 1})) << column;
    EXPECT_EQ(cell(dump, 7, column)["font_height"].toInt(), 180) << column;
  }
  EXPECT_EQ(cell(dump, 6, 2)["borders"].toArray(), (QJsonArray{0, 0, 0, 0}));
  // The surplus title would have landed here.
  expectEmpty(dump, 7, 26);

  // Data: time and bits in rows 8 to 17, nothing in row 18.
  for (const int row : {8, 17}) {
    expectNumber(dump, row, 1, elapsed(row - kFirstDataRow));
    for (int column = 2; column <= 25; ++column) {
      // Sheet column 2 holds table column 1, hence the column - 1.
      expectNumber(dump, row, column, bit(row - kFirstDataRow, column - 1));
    }
    // Data cells keep the default 10 pt and no fill: the format of the title row must not run on
    // into them.
    EXPECT_EQ(cell(dump, row, 2)["font_height"].toInt(), 200);
    EXPECT_EQ(cell(dump, row, 2)["fill_pattern"].toInt(), 0);
  }
  expectEmpty(dump, 18, 1);

  const QJsonObject widths = dump["widths"].toObject();
  // Widths are in 1/256 of a character: 11 gives 2816, and 3.2 gives 819.2, stored as 819. The
  // keys are columns counted from 1, so 129 is the last of B:DY.
  EXPECT_EQ(widths["1"].toInt(), 2816);
  EXPECT_EQ(widths["2"].toInt(), 819);
  EXPECT_EQ(widths["129"].toInt(), 819);
  EXPECT_FALSE(widths.contains("130"));

  const QJsonArray names = dump["names"].toArray();
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0]["name"].toString(), "_FilterDatabase");
  EXPECT_EQ(names[0]["builtin"].toInt(), 1);
  EXPECT_EQ(names[0]["hidden"].toInt(), 1);
  // The name covers the filter as it was set, down to row 20008, although the data ends in row 17.
  EXPECT_EQ(names[0]["text"].toString(), "Sheet1!$A$8:$Y$20008");
}

TEST_F(ReadBackTest, ChannelLayoutWithTwoDevicesAndFullTable) {
  Table table;
  // Each column calls for another way to store a number: fractions, small whole numbers and a
  // value with two decimals.
  for (int row = 0; row < kTableRows; ++row) {
    table.at(row, 0) = row / 3.0;  // no RK form: NUMBER records
    table.at(row, 1) = row % 4096;
    table.at(row, 2) = 12.34;  // RK scaled by 100
  }
  Workbook book;
  setHeadBlock(book, 4, 8);
  const CellRange titleRow = CellRange::corners(7, 1, 7, 3);
  // "0" and "1" go in as texts but are expected back as numbers, unlike the time title beside
  // them.
  book.setValues(titleRow, {kElapsed, QStringLiteral("0"), QStringLiteral("1")});
  book.setInteriorColorIndex(titleRow, 36);
  book.setBorders(titleRow, LineStyle::Continuous);
  book.setFontSize(titleRow, 9);
  book.setColumnWidth(1, 1, 11);
  book.setColumnWidth(2, 129, 9);
  book.setDataBlock({.firstRow = kFirstDataRow,
                     .firstColumn = 1,
                     .rows = kTableRows,
                     .columns = 3,
                     .values = table.values.data(),
                     .stride = kTableColumns});
  // The filter starts at the title row here, one row higher than in the bit layout.
  book.setAutoFilter(CellRange::corners(7, 1, 20008, 3));
  // Set after the data block but above it, so the rows have to be written in sheet order, not in
  // the order of the calls.
  book.setValue(6, 2, QStringLiteral("slot 0"));
  book.setValue(6, 3, QStringLiteral("slot 1"));

  const QJsonObject dump = readBack(save(book, "ch.xls"), {"A1:I1", "A6:D9", "A20008:D20008"});
  expectNoWarnings(dump);
  EXPECT_EQ(dump["nrows"].toInt(), 20008);
  EXPECT_EQ(dump["ncols"].toInt(), 9);  // the blank I1 of the merged date

  expectText(dump, 1, 4, kHomepage);
  EXPECT_EQ(cell(dump, 1, 4)["font_height"].toInt(), 160);
  expectText(dump, 1, 8, kDate);
  EXPECT_EQ(cell(dump, 1, 9)["hor_align"].toInt(), kRight);
  // Columns 7 to 9 with the end excluded are H1:I1.
  EXPECT_EQ(dump["merged"].toArray(), (QJsonArray{QJsonArray{0, 1, 7, 9}}));

  expectText(dump, 6, 2, "slot 0");
  expectText(dump, 6, 3, "slot 1");
  expectText(dump, 7, 1, kElapsed);
  expectNumber(dump, 7, 2, 0);  // slot numbers read as numbers
  expectNumber(dump, 7, 3, 1);
  expectFill(dump, titleRow, 43);
  for (int column = 1; column <= 3; ++column) {
    EXPECT_EQ(cell(dump, 7, column)["borders"].toArray(), (QJsonArray{1, 1, 1, 1}));
    EXPECT_EQ(cell(dump, 7, column)["font_height"].toInt(), 180);
  }
  expectEmpty(dump, 7, 4);

  // The first two rows and the last one: row 20008 is table row 20000, where the second column
  // holds 20000 % 4096 = 3616.
  for (const int row : {8, 9, 20008}) {
    const int r = row - kFirstDataRow;
    expectNumber(dump, row, 1, r / 3.0);
    expectNumber(dump, row, 2, r % 4096);
    expectNumber(dump, row, 3, 12.34);
  }
  const QJsonObject widths = dump["widths"].toObject();
  EXPECT_EQ(widths["1"].toInt(), 2816);
  EXPECT_EQ(widths["2"].toInt(), 2304);
  EXPECT_EQ(widths["129"].toInt(), 2304);
  EXPECT_EQ(dump["names"].toArray()[0].toObject()["text"].toString(), "Sheet1!$A$7:$C$20008");
}

// Cell values: texts that read as numbers, the data block against values set before and after
// it, empty texts and non-finite table values.
TEST_F(ReadBackTest, ValuesAndDataBlockPrecedence) {
  // Two rows of three: row 2 gets 1, nothing, 3 and row 3 gets infinity, 5, 6.
  const std::vector<double> values{1,
                                   kEmpty,
                                   3,  //
                                   std::numeric_limits<double>::infinity(),
                                   5,
                                   6};
  Workbook book;
  book.setValue(1, 1, QStringLiteral(" 12.5 "));
  book.setValue(1, 2, QStringLiteral("-3"));
  book.setValue(1, 3, QStringLiteral("1e3"));
  book.setValue(1, 4, QStringLiteral("SD-1"));
  book.setValue(1, 5, QStringLiteral("0x10"));
  book.setValue(1, 6, QStringLiteral("gone"));
  // An empty text takes the earlier value away and leaves no empty text cell behind.
  book.setValue(1, 6, QString());
  book.setValue(2, 2, QStringLiteral("replaced by the block"));
  // No stride is given; the rows must then follow each other directly, which the 5 expected in B3
  // confirms.
  book.setDataBlock(
      {.firstRow = 2, .firstColumn = 1, .rows = 2, .columns = 3, .values = values.data()});
  // A value set after the block wins over it: C3 shows this text and not the 6.
  book.setValue(3, 3, QStringLiteral("set after the block"));

  const QJsonObject dump = readBack(save(book, "values.xls"), {"A1:F3"});
  expectNoWarnings(dump);
  expectNumber(dump, 1, 1, 12.5);
  expectNumber(dump, 1, 2, -3);
  expectNumber(dump, 1, 3, 1000);
  expectText(dump, 1, 4, "SD-1");
  // Hexadecimal notation does not count as a number and stays a text.
  expectText(dump, 1, 5, "0x10");
  expectEmpty(dump, 1, 6);
  expectNumber(dump, 2, 1, 1);
  // The block replaces B2 even though its own value there is NaN: the earlier text must not show
  // through.
  expectEmpty(dump, 2, 2);
  expectNumber(dump, 2, 3, 3);
  // Infinity is treated like NaN and leaves the cell empty.
  expectEmpty(dump, 3, 1);
  expectNumber(dump, 3, 2, 5);
  expectText(dump, 3, 3, "set after the block");
}

// An empty workbook still is a valid file (the stream padded to the mini-stream cutoff).
TEST_F(ReadBackTest, EmptyWorkbook) {
  const QJsonObject dump = readBack(save(Workbook{}, "empty.xls"));
  expectNoWarnings(dump);
  EXPECT_EQ(dump["nrows"].toInt(), 0);
  EXPECT_EQ(dump["names"].toArray().size(), 0);
}

// A full 16-device bit log: more FAT sectors than the header lists, so the DIFAT is used.
TEST_F(ReadBackTest, FullSizeBitLog) {
  const Table table = bitTable(kTableRows, kTableColumns);
  Workbook book;
  buildBitLayout(book, 16, table);
  const QString path = save(book, "full.xls");
  // 109 FAT sectors of 128 entries describe 13952 sectors of 512 bytes, 7,143,424 bytes in all. A
  // larger file cannot do without the DIFAT.
  constexpr qint64 kLargestFileWithoutDifat = qint64{109} * 128 * 512;
  EXPECT_GT(QFileInfo(path).size(), kLargestFileWithoutDifat);

  // Only the edge rows are looked up cell by cell; the count and the sum below cover the rows
  // between them.
  const QJsonObject dump = readBack(path, {"A7:DY8", "A20008:DY20008"});
  expectNoWarnings(dump);
  EXPECT_EQ(dump["nrows"].toInt(), 20008);
  EXPECT_EQ(dump["ncols"].toInt(), 129);
  double sum = 0;
  for (int row = 0; row < kTableRows; ++row) {
    sum += elapsed(row);
    for (int column = 1; column < kTableColumns; ++column) sum += bit(row, column);
  }
  // Key "2" is xlrd's number type. All 20001 * 129 = 2,580,129 table values must be there, zeros
  // included, and no title may count as a number.
  EXPECT_EQ(dump["counts"].toObject()["2"].toInt(), kTableRows * kTableColumns);
  // Exact equality holds in whatever order the values are added: all are multiples of 0.5, and the
  // sum stays far below 2^53.
  EXPECT_EQ(dump["number_sum"].toDouble(), sum);
  expectText(dump, 7, 129, "b7");
  // Device 15 starts at column 2 + 8 * 15 = 122 and has an odd number, so it gets colour 36, read
  // back as 43.
  expectFill(dump, CellRange::corners(7, 122, 7, 129), 43);  // the 16th device block
  expectNumber(dump, 20008, 1, elapsed(kTableRows - 1));
  expectNumber(dump, 20008, 129, bit(kTableRows - 1, 128));
  EXPECT_EQ(dump["names"].toArray()[0].toObject()["text"].toString(), "Sheet1!$A$8:$DY$20008");
}

}  // namespace
}  // namespace kestrine::workbook
