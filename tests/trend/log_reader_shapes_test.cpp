// The shapes of file that cost the readers most (only newlines, many rows, one long comma line,
// workbook records written over one another, a large shared-string table), on small fixtures with
// the limits made small: each is read with the rows it holds, or refused with its reason; and a
// CSV file read a few bytes at a time comes back as the same bytes read whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "tests/trend/handmade_workbook.h"
#include "trend/log_reader.h"

namespace kestrine::trend {
namespace {

using namespace test::handmade;

// A channel log of one device: the head, then `rows` as they are given.
QByteArray channelCsv(const QByteArray& rows) {
  return "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\nch0 \x81\x46p\r\n\r\n"
         "\x8E\x9E\x8A\xD4[ms]  ,ch0 \r\n" +
         rows;
}

struct CsvShape {
  const char* name;
  QByteArray bytes;
  detail::CsvLimits limits;
  std::vector<double> times;
  std::vector<double> values;
  QString problem;  // the one message expected, or none
};

class CsvShapes : public testing::TestWithParam<CsvShape> {};

void expectOutcome(const TrendLog& log, const CsvShape& shape, const char* how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(log.times, shape.times);
  EXPECT_EQ(log.values, shape.values);
  if (shape.problem.isEmpty()) {
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  } else {
    EXPECT_EQ(log.problems, QStringList{shape.problem});
  }
}

TEST_P(CsvShapes, AreReadWithTheRowsTheyHoldOrRefusedWithTheReason) {
  const CsvShape& shape = GetParam();
  expectOutcome(detail::readCsvLog(shape.bytes, QStringLiteral("a.csv"), shape.limits), shape,
                "whole");
  // From a file, a few bytes at a time: lines cut by every piece boundary.
  QTemporaryDir folder;
  QFile file(folder.filePath(QStringLiteral("a.csv")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(shape.bytes), shape.bytes.size());
  file.close();
  for (const qsizetype piece : {1, 7, 64}) {
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    detail::CsvLimits limits = shape.limits;
    limits.piece = piece;
    expectOutcome(detail::readCsvFile(fd, shape.bytes.size(), QStringLiteral("a.csv"), limits),
                  shape, piece == 1 ? "a byte at a time" : "in pieces");
    ::close(fd);
  }
}

const detail::CsvLimits kShortLines{.longestLine = 64, .tableBytes = 1 << 20, .piece = 1 << 20};
const QString kNotOurs = QStringLiteral("a.csv: 読めません: このプログラムのログではありません");

INSTANTIATE_TEST_SUITE_P(
    Shapes, CsvShapes,
    testing::Values(
        CsvShape{"only_newlines", QByteArray(5000, '\n'), kShortLines, {}, {}, kNotOurs},
        // The line numbers of damaged rows count the empty lines passed over.
        CsvShape{"newlines_between_rows",
                 channelCsv("0 , 1\r\n" + QByteArray(3000, '\n') + "x\r\n" +
                            QByteArray(1000, '\n') + "20 , 2\r\n"),
                 kShortLines,
                 {0, 20},
                 {1, 2},
                 QStringLiteral("a.csv: 読めない行を飛ばしました (1 行: 3009)")},
        CsvShape{"a_long_comma_line_first",
                 QByteArray(500, ',') + "\r\n" + channelCsv("0 , 1\r\n"),
                 kShortLines,
                 {},
                 {},
                 QStringLiteral("a.csv: 読めません: 1 行目が長すぎます (64 バイトを超えます)")},
        CsvShape{"a_long_comment_line",
                 "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\n" +
                     QByteArray(65, 'c') + "\r\n\r\n\x8E\x9E\x8A\xD4[ms]  ,ch0 \r\n0 , 1\r\n",
                 kShortLines,
                 {},
                 {},
                 QStringLiteral("a.csv: 読めません: 4 行目が長すぎます (64 バイトを超えます)")},
        // A long line just over the limit and a line at it: one damaged row, one read.
        CsvShape{"a_long_comma_row_between_rows",
                 channelCsv("0 , 1\r\n" + QByteArray(63, ',') + "\r\n10 , 2\r\n" + "20 , " +
                            QByteArray(57, '0') + "3\r\n"),
                 kShortLines,
                 {0, 10, 20},
                 {1, 2, 3},
                 QStringLiteral("a.csv: 読めない行を飛ばしました (1 行: 9)")},
        CsvShape{"a_long_blank_row",
                 channelCsv("0 , 1\r\n" + QByteArray(200, ' ') + "\r\n10 , 2"),
                 kShortLines,
                 {0, 10},
                 {1, 2},
                 {}},
        CsvShape{"a_long_comma_line_without_a_newline",
                 channelCsv("0 , 1\r\n" + QByteArray(300, ',')),
                 kShortLines,
                 {0},
                 {1},
                 QStringLiteral("a.csv: 読めない行を飛ばしました (1 行: 9)")},
        // Two rows of a time and one value fit in 32 bytes; a third does not.
        CsvShape{"rows_that_fill_the_table",
                 channelCsv("0 , 1\r\n10 , 2\r\n"),
                 {.longestLine = 64, .tableBytes = 32, .piece = 1 << 20},
                 {0, 10},
                 {1, 2},
                 {}},
        CsvShape{"more_rows_than_the_table_takes",
                 channelCsv("0 , 1\r\n10 , 2\r\n20 , 3\r\n"),
                 {.longestLine = 64, .tableBytes = 32, .piece = 1 << 20},
                 {},
                 {},
                 QStringLiteral("a.csv: 読めません: ファイルの大きさに比べて値が多すぎます (表が 0 "
                                "MB を超えます)")},
        // Numbers in every form a cell may take read as QString::toDouble reads them.
        CsvShape{"numbers_of_every_form",
                 channelCsv("0 , 0.1\r\n1 , -0.30000000000000004\r\n2 , 123456789012345.6\r\n"
                            "3 , 1e-5\r\n4 , +7\r\n5 , 0000000000000000012.5\r\n6 , .5\r\n"),
                 kShortLines,
                 {0, 1, 2, 3, 4, 5, 6},
                 {0.1, -0.30000000000000004, 123456789012345.6, 1e-5, 7, 12.5, 0.5},
                 {}}),
    [](const auto& param) { return std::string(param.param.name); });

// The head of a bit log of one board (8 columns) with titles from shared strings, in a sheet.
Biff bitSheet(const std::function<void(Biff&)>& globals) {
  Biff b;
  b.bof(0x0005);
  globals(b);
  b.boundSheet().eof().sheetStartsHere().bof(0x0010);
  b.label(6, 0, QStringLiteral("経過時間 [ms]"));
  return b;
}

// A shared-string table of `empty` empty strings and then b0 to b7, over records of 100 bytes.
void sstRecords(int empty, Biff& b) {
  QByteArray strings;
  for (int i = 0; i < empty; ++i) strings += QByteArray(3, '\0');
  for (int i = 0; i < 8; ++i)
    strings += QByteArray(
                   "\x02\x00\x00"
                   "b",
                   4) +
               QByteArray::number(i);
  QByteArray first(8, '\0');
  put32(first, 0, static_cast<std::uint32_t>(empty + 8));
  put32(first, 4, static_cast<std::uint32_t>(empty + 8));
  // A string never starts its header at a record's end in this table, whose strings are 3 or 5
  // bytes long and whose records are cut at string boundaries.
  QByteArray part = first;
  qsizetype at = 0;
  bool sst = true;
  while (at < strings.size()) {
    const qsizetype length = at < empty * 3 ? 3 : 5;
    if (part.size() + length > 100) {
      b.record(sst ? 0x00FC : 0x003C, part);
      sst = false;
      part.clear();
    }
    part += strings.mid(at, length);
    at += length;
  }
  b.record(sst ? 0x00FC : 0x003C, part);
}

TEST(WorkbookShapes, TitlesFarIntoALargeSharedStringTableAreRead) {
  Biff b = bitSheet([](Biff& g) { sstRecords(5000, g); });
  for (int c = 1; c <= 8; ++c) b.labelSst(6, c, static_cast<std::uint32_t>(5000 + c - 1));
  b.number(7, 0, 0).number(7, 1, 1);
  b.labelSst(8, 1, 5008);  // no such string: no cell, the row is read
  b.number(8, 0, 10);
  const TrendLog log = readLogBytes(compound(b.eof().stream()), QStringLiteral("a.xls"));
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  ASSERT_EQ(log.series.size(), 8u);
  EXPECT_EQ(log.series[7].name, QStringLiteral("1台目 b7"));
  EXPECT_EQ(log.times, (std::vector<double>{0, 10}));
  EXPECT_EQ(log.value(0, 0), 1.0);
  EXPECT_TRUE(std::isnan(log.value(1, 0)));
}

// Records written over one another: the last one for a cell counts, whichever kind it is, and
// past the last row of a log only a row with something in it is damaged.
TEST(WorkbookShapes, TheLastRecordOfACellCounts) {
  Biff b = bitSheet([](Biff&) {});
  b.label(6, 1, QStringLiteral("b0"));
  b.number(7, 0, 0).label(7, 1, QStringLiteral("x")).number(7, 1, 1);   // read: 1
  b.number(8, 0, 10).number(8, 1, 2).label(8, 1, QStringLiteral("y"));  // damaged: a text
  b.number(9, 0, 20).number(9, 1, HUGE_VAL).number(9, 1, 3);            // read: 3
  b.number(9, 2, HUGE_VAL);                                             // past the columns
  b.number(20008, 0, 1e300).number(20008, 0, NAN);                      // empty at last
  b.number(20009, 1, NAN).label(20009, 2, QStringLiteral("z"));         // past the columns
  b.number(20010, 0, NAN).number(20010, 1, 5);                          // damaged: past the end
  const TrendLog log = readLogBytes(compound(b.eof().stream()), QStringLiteral("a.xls"));
  EXPECT_EQ(log.times, (std::vector<double>{0, 20}));
  EXPECT_EQ(log.values, (std::vector<double>{1, 3}));
  EXPECT_EQ(log.problems,
            QStringList{QStringLiteral("a.xls: 読めない行を飛ばしました (2 行: 9, 20011)")});
}

}  // namespace
}  // namespace kestrine::trend
