// The log readers against files made to hurt them (sizes and chains that lead outside the file or
// back into it, fields cut off at a record's end, numbers out of every range) and against files
// other programs write: each is read as far as it holds, or refused with its reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>

#include "common/spreadsheet_application.h"
#include "tests/logging/log_run.h"
#include "tests/trend/handmade_workbook.h"
#include "trend/log_reader.h"
#include "trend/trend_window.h"
#include "workbook/compound_file.h"

namespace kestrine::trend {
namespace {

using Kind = SeriesInfo::Kind;
using namespace test::handmade;

// The stream as other programs store a short one: in the mini stream (64-byte sectors inside the
// root entry's stream). Sector 0 FAT, 1 directory, 2 mini FAT, then the mini stream.
QByteArray miniCompound(const QByteArray& stream) {
  // The mark that ends a sector chain, in the FAT and in the mini FAT alike.
  constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  // Both counts round up: a stream of 65 bytes takes two mini sectors, and those take one
  // container sector, which has room for eight.
  const auto miniSectors = static_cast<std::uint32_t>((stream.size() + 63) / 64);
  const auto containerSectors = (miniSectors * 64 + 511) / 512;
  // The four fixed blocks are the header, FAT, directory and mini FAT. One FAT sector and one mini
  // FAT sector have 128 entries each, so this layout suits only short streams.
  QByteArray file(512 * static_cast<qsizetype>(4 + containerSectors), '\0');
  file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(file, 0x18, 0x3E);
  put16(file, 0x1A, 3);
  put16(file, 0x1C, 0xFFFE);
  put16(file, 0x1E, 9);
  put16(file, 0x20, 6);
  put32(file, 0x2C, 1);
  put32(file, 0x30, 1);
  // Streams shorter than this size are looked up in the mini stream. A stream of 4096 bytes or
  // more would be sought in ordinary sectors and not be found as laid out here.
  put32(file, 0x38, 4096);
  put32(file, 0x3C, 2);
  put32(file, 0x40, 1);
  put32(file, 0x44, kEnd);
  // The header's 109 slots for FAT sectors are first all marked unused, then the first is pointed
  // at sector 0. The other order would wipe it.
  for (int i = 0; i < 109; ++i) put32(file, 0x4C + 4 * i, 0xFFFFFFFF);
  put32(file, 0x4C, 0);
  // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 2 at 1536.
  const auto sector = [](std::uint32_t n) { return 512 * (static_cast<qsizetype>(n) + 1); };
  for (int i = 0; i < 128; ++i) put32(file, sector(0) + 4 * i, 0xFFFFFFFF);
  // The FAT's entry for its own sector has a mark of its own. The directory and the mini FAT are
  // chains of one sector each, so their entries end at once.
  put32(file, sector(0), 0xFFFFFFFD);
  put32(file, sector(0) + 4, kEnd);
  put32(file, sector(0) + 8, kEnd);
  // The container starts at sector 3. With two sectors, entry 3 leads to 4 and entry 4 ends the
  // chain.
  for (std::uint32_t k = 0; k < containerSectors; ++k)
    put32(file, sector(0) + 4 * (3 + k), k + 1 < containerSectors ? 4 + k : kEnd);
  const auto entry = [&](int index, const QString& name, int type, std::uint32_t start,
                         std::uint32_t size) {
    const qsizetype at = sector(1) + 128 * index;
    file.replace(at, name.size() * 2,
                 QByteArray(reinterpret_cast<const char*>(name.utf16()), name.size() * 2));
    // The length is in bytes and includes the closing null: "Workbook" has 8 characters and gives
    // 18.
    put16(file, at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    file[at + 66] = static_cast<char>(type);
    put32(file, at + 68, 0xFFFFFFFF);
    put32(file, at + 72, 0xFFFFFFFF);
    // Only the root has a child, entry 1, which is how a reader walking the tree gets to the
    // workbook stream.
    put32(file, at + 76, type == 5 ? 1 : 0xFFFFFFFF);
    put32(file, at + 116, start);
    put32(file, at + 120, size);
  };
  // The two starts count in different units: the root's 3 is an ordinary sector, where the
  // container begins, while the workbook's 0 is a mini sector inside that container.
  entry(0, QStringLiteral("Root Entry"), 5, 3, miniSectors * 64);
  entry(1, QStringLiteral("Workbook"), 2, 0, static_cast<std::uint32_t>(stream.size()));
  // The mini FAT chains the mini sectors in order: with three of them the entries are 1, 2, end,
  // and the rest are unused.
  for (int i = 0; i < 128; ++i)
    put32(file, sector(2) + 4 * i,
          static_cast<std::uint32_t>(i) + 1 < miniSectors ? static_cast<std::uint32_t>(i) + 1
          : static_cast<std::uint32_t>(i) < miniSectors   ? kEnd
                                                          : 0xFFFFFFFF);
  file.replace(sector(3), stream.size(), stream);
  return file;
}

// A channel-log sheet of devices 0 and 3 with three rows, its texts as LABEL records, as a
// program writes it that keeps no shared-string table.
QByteArray labelSheet(double thirdTime = 600) {
  // The first part of the stream describes the workbook and the second is the sheet.
  // sheetStartsHere() must stand right before the sheet's bof(), because it writes the current
  // size as the sheet's offset.
  Biff b;
  b.bof(0x0005).boundSheet().eof().sheetStartsHere().bof(0x0010);
  b.label(0, 0, QStringLiteral("ケストリン Ver1.11"))
      .label(0, 7, QStringLiteral("2024/12/16 9:41:07"));
  // Row 2 holds the comment of the whole log and row 5 the comment of each column. Only ch0 gets
  // one here.
  b.label(2, 0, QStringLiteral("Line A")).label(5, 1, QStringLiteral("圧力"));
  b.label(6, 0, QStringLiteral("経過時間 [ms]")).label(6, 1, QStringLiteral("ch0"));
  b.label(6, 2, QStringLiteral("ch3"));
  // The third time can be chosen by the caller, so that a test can damage one row and leave the
  // two before it good.
  const double times[] = {0, 300, thirdTime};
  for (int r = 0; r < 3; ++r) {
    b.number(7 + r, 0, times[r]);
    b.number(7 + r, 1, r * 1.5);
    b.number(7 + r, 2, -r);
  }
  return b.eof().stream();
}
QByteArray labelWorkbook(double thirdTime = 600) {
  return compound(labelSheet(thirdTime));
}

class WorkbookFromOtherPrograms : public testing::TestWithParam<bool> {};

TEST_P(WorkbookFromOtherPrograms, LabelRecordsWithoutASharedStringTableAreRead) {
  // The same sheet is stored both ways, so a difference in the result can come only from how the
  // stream is found.
  const QByteArray file = GetParam() ? miniCompound(labelSheet()) : labelWorkbook();
  const TrendLog log = readLogBytes(file, QStringLiteral("resaved.xls"));
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  ASSERT_EQ(log.series.size(), 2u);
  EXPECT_EQ(log.series[0].name, QStringLiteral("ch0"));
  EXPECT_EQ(log.series[0].comment, QStringLiteral("圧力"));
  // The device number comes from the title "ch3", not from the column's place, which would give 1.
  EXPECT_EQ(log.series[1].device, 3);
  EXPECT_EQ(log.comment, QStringLiteral("Line A"));
  EXPECT_EQ(log.times, (std::vector<double>{0, 300, 600}));
  EXPECT_EQ(log.value(2, 0), 3.0);
  EXPECT_EQ(log.value(2, 1), -2.0);
  // The time in the heading belongs to the last row, so the start lies that row's elapsed time
  // before it: 9:41:07 less 600 ms.
  EXPECT_EQ(log.runStart, QDateTime(QDate(2024, 12, 16), QTime(9, 41, 7)).addMSecs(-600));
}

INSTANTIATE_TEST_SUITE_P(Streams, WorkbookFromOtherPrograms, testing::Values(false, true),
                         [](const auto& param) {
                           return std::string(param.param ? "in_the_mini_stream" : "whole_sectors");
                         });

// The mini FAT is in sector 2, at 512 * 3, and its entry 1 lies 4 bytes in. The chain then runs 0,
// 1, 0, 1 and so on, which must end in a refusal and not in an endless read.
TEST(MiniStream, AChainThatLoopsIsRefused) {
  QByteArray file = miniCompound(labelSheet());
  put32(file, 512 * 3 + 4, 0);  // mini sector 1 leads back to 0
  const TrendLog log = readLogBytes(file, QStringLiteral("a.xls"));
  EXPECT_EQ(log.rowCount(), 0u);
  EXPECT_EQ(
      log.problems,
      QStringList{QStringLiteral("a.xls: 読めません: ワークブックのストリームが壊れています")});
}

// A workbook the logger writes for `viewCh` with the devices in `devices` (probes for view 4), and
// the CSV of the same run.
struct Written {
  QByteArray workbook;
  QByteArray csv;
};
// The run is made twice, once per format, with the same devices and samples, so that what is read
// from the two files can be compared.
Written writtenLogs(int viewCh, const std::vector<int16_t>& devices) {
  Written written;
  for (int format : {1, 2}) {
    // A fresh run for each format, so that files().front() is the file of this format and not the
    // one before.
    test::LogRun run;
    SpreadsheetApplication excel;
    run.device.t_ViewCh = viewCh;
    run.device.t_LogSaveFormat = format;
    run.device.ExcelInstallCheck = 1;
    for (int16_t s : devices) {
      if (viewCh == 4)
        run.probe.HidCh.set(s, s);
      else
        run.io.HidCh.set(s, s);
    }
    // Only the kind of device that the view shows is counted as found. The other count is set to
    // 0.
    run.probe.FindDevice = viewCh == 4 ? static_cast<int32_t>(devices.size()) : 0;
    run.io.FindDevice = viewCh == 4 ? 0 : static_cast<int16_t>(devices.size());
    run.start();
    run.db.objExcel = &excel;
    run.sample(0);
    run.sample(100);
    // The run is stopped before its file is read back.
    run.stop();
    (format == 1 ? written.workbook : written.csv) = run.read(run.files().front());
  }
  return written;
}

struct PlaceCase {
  const char* name;
  int viewCh;
  std::vector<int16_t> devices;
  QStringList csvNames;       // first and last column of the CSV
  QStringList workbookNames;  // the same columns of the workbook
};

class DevicesTheSheetDoesNotNumber : public testing::TestWithParam<PlaceCase> {};

// The CSV states the device numbers and the workbook of the same run does not. Reading both shows
// that the columns are the same and that only the naming differs: devices 5 and 15 become the
// first and second device, "1台目" and "2台目".
TEST_P(DevicesTheSheetDoesNotNumber, AreNamedByPlaceAndNeverByAWrongNumber) {
  const Written written = writtenLogs(GetParam().viewCh, GetParam().devices);
  const TrendLog csv = readLogBytes(written.csv, QStringLiteral("a.csv"));
  const TrendLog book = readLogBytes(written.workbook, QStringLiteral("a.xls"));
  ASSERT_TRUE(csv.problems.isEmpty() && book.problems.isEmpty())
      << (csv.problems + book.problems).join(u'\n').toStdString();
  // front() and back() below need at least one series.
  ASSERT_FALSE(csv.series.empty());
  ASSERT_EQ(csv.series.size(), book.series.size());
  EXPECT_EQ(QStringList({csv.series.front().name, csv.series.back().name}), GetParam().csvNames);
  EXPECT_EQ(QStringList({book.series.front().name, book.series.back().name}),
            GetParam().workbookNames);
  // Catches a number given to a workbook column in either spelling, also in the columns between
  // the first and the last, which are not compared by name.
  static const QRegularExpression deviceNumber(QStringLiteral("(ch|Ch)[0-9]"));
  for (const SeriesInfo& s : book.series) {
    EXPECT_FALSE(s.deviceNumbered) << s.name.toStdString();
    EXPECT_FALSE(s.name.contains(deviceNumber)) << s.name.toStdString();
  }
  for (const SeriesInfo& s : csv.series) EXPECT_TRUE(s.deviceNumbered) << s.name.toStdString();
  EXPECT_EQ(book.times, csv.times);
}

// The last names follow from the layout: a bit device has eight columns, b0 to b7, and a probe has
// six inputs, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DevicesTheSheetDoesNotNumber,
    testing::Values(PlaceCase{"bits",
                              1,
                              {5, 15},
                              {QStringLiteral("ch5 b0"), QStringLiteral("ch15 b7")},
                              {QStringLiteral("1台目 b0"), QStringLiteral("2台目 b7")}},
                    PlaceCase{"probes",
                              4,
                              {3, 6},
                              {QStringLiteral("Ch3-1"), QStringLiteral("Ch6-6")},
                              {QStringLiteral("1台目 入力1"), QStringLiteral("2台目 入力6")}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CsvBitLog, WithoutItsDeviceLineTheBitsAreNamedByPlace) {
  QByteArray csv = writtenLogs(1, {5, 15}).csv;
  // Finds the line that names the devices above their bit columns.
  const qsizetype groups = csv.indexOf(",ch5,");
  ASSERT_GE(groups, 0);
  const qsizetype lineEnd = csv.indexOf("\r\n", groups);
  // Only the line's text goes and its line break stays, so the lines below keep their numbers and
  // the device line reads as missing, not as shifted.
  csv.remove(groups, lineEnd - groups);
  const TrendLog log = readLogBytes(csv, QStringLiteral("a.csv"));
  // Two devices of eight bits give 16 columns, so index 8 is the first bit of the second device.
  ASSERT_EQ(log.series.size(), 16u);
  EXPECT_EQ(log.series[8].name, QStringLiteral("2台目 b0"));
  EXPECT_FALSE(log.series[8].deviceNumbered);
}

// The workbook the logger writes for one channel and rows at 0 and 100 ms.
QByteArray loggedWorkbook() {
  return writtenLogs(3, {1}).workbook;
}

// Offsets of a logged workbook's parts: its stream starts at sector 0, FAT sectors follow it.
qsizetype fatSectorAt(const QByteArray& file, int i) {
  // The header lists the FAT's sectors from 0x4C on, 4 bytes each. The added 1 skips the header:
  // sector 5 starts at byte 3072.
  return (static_cast<qsizetype>(get32(file, 0x4C + 4 * i)) + 1) * 512;
}

struct DamageCase {
  const char* name;
  QByteArray bytes;
};

// Only the header of a good file is kept, with one sector after it. The header then claims about
// four thousand million FAT sectors, so a reader that reserved memory by that count or followed
// the chain until it was reached would not come to an end.
QByteArray hugeFatCountWithASelfPointingDifat() {
  QByteArray file = loggedWorkbook().left(512);
  file.append(QByteArray(512, '\0'));
  put32(file, 0x2C, 0xFFFFFFFF);
  put32(file, 0x44, 0);  // the DIFAT starts at sector 0 ...
  put32(file, 0x48, 1);
  // The header's own slots lead to that same sector as well, so each sector number in this file is
  // in range and only the count and the repetition are wrong.
  for (int i = 0; i < 109; ++i) put32(file, 0x4C + 4 * i, 0);
  put32(file, 512 + 508, 0);  // ... whose next DIFAT sector is itself
  return file;
}

// A count that the file can hold, with a DIFAT chain that comes back to its first sector.
QByteArray difatLoop() {
  QByteArray file = loggedWorkbook().left(512);
  file.append(QByteArray(300 * 512, '\0'));
  // 250 is believable in a file of 300 sectors, so a check of the count against the file's size
  // does not catch this one. The header names 109 FAT sectors (1 to 109) and the DIFAT sector 127
  // more (110 to 236). That makes 236, so 14 are missing and the reader has to follow the link.
  put32(file, 0x2C, 250);
  put32(file, 0x44, 0);
  for (int i = 0; i < 109; ++i) put32(file, 0x4C + 4 * i, static_cast<std::uint32_t>(1 + i));
  for (int i = 0; i < 127; ++i) put32(file, 512 + 4 * i, static_cast<std::uint32_t>(110 + i));
  // The last 4 bytes of a DIFAT sector hold the number of the next one. Here that is the sector
  // itself.
  put32(file, 512 + 508, 0);
  return file;
}

QByteArray streamChainLoop() {
  QByteArray file = loggedWorkbook();
  // The stream starts at sector 0, so its chain now runs 0, 1, 2, 3, 2, 3 and so on.
  put32(file, fatSectorAt(file, 0) + 4 * 3, 2);  // sector 3 goes back to 2
  return file;
}

QByteArray fatSectorTwice() {
  QByteArray file = loggedWorkbook();
  put32(file, 0x2C, 2);
  // The second slot names the same sector as the first, so the entries for sectors 0 to 127 would
  // be taken again for sectors 128 to 255.
  put32(file, 0x4C + 4, get32(file, 0x4C));
  return file;
}

QByteArray streamLongerThanTheFile() {
  QByteArray file = loggedWorkbook();
  // The header gives the first directory sector at 0x30. Each entry takes 128 bytes, so entry 1,
  // the stream, follows the root, and its size is 120 bytes into it.
  const qsizetype directory = (static_cast<qsizetype>(get32(file, 0x30)) + 1) * 512;
  put32(file, directory + 128 + 120, 0x7FFFFFF0);
  return file;
}

QByteArray directoryOutsideTheFile() {
  QByteArray file = loggedWorkbook();
  // Sector 0x00FFFFFF would lie about 8 GiB into the file.
  put32(file, 0x30, 0x00FFFFFF);
  return file;
}

class DamagedCompoundFiles : public testing::TestWithParam<DamageCase> {};

// A damaged container gives no rows and exactly one problem. Only the start of the message is
// compared, since the reason after it differs with the damage.
TEST_P(DamagedCompoundFiles, AreRefusedWithTheirReason) {
  const TrendLog log = readLogBytes(GetParam().bytes, QStringLiteral("bad.xls"));
  EXPECT_EQ(log.rowCount(), 0u);
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_TRUE(log.problems.front().startsWith(QStringLiteral("bad.xls: 読めません: ")))
      << log.problems.front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DamagedCompoundFiles,
    testing::Values(DamageCase{"huge_fat_count_self_pointing_difat",
                               hugeFatCountWithASelfPointingDifat()},
                    DamageCase{"difat_loop", difatLoop()},
                    DamageCase{"stream_chain_loop", streamChainLoop()},
                    DamageCase{"fat_sector_listed_twice", fatSectorTwice()},
                    DamageCase{"stream_longer_than_the_file", streamLongerThanTheFile()},
                    DamageCase{"directory_outside_the_file", directoryOutsideTheFile()}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HostileWorkbook, HugeDimensionsAreNotTakenAtTheirWord) {
  QByteArray file = loggedWorkbook();
  // The search is for the record's head: the id 0x0200 and the length 14, both low byte first. The
  // fields patched below are counted from behind these 4 bytes.
  const qsizetype dimensions = file.indexOf(QByteArray("\x00\x02\x0E\x00", 4));
  ASSERT_GT(dimensions, 0);
  put32(file, dimensions + 4 + 4, 0xFFFFFFFF);  // last row + 1: 2^32 rows
  put16(file, dimensions + 4 + 10, 256);        // 256 columns
  const TrendLog log = readLogBytes(file, QStringLiteral("a.xls"));
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  // The rows and columns come from the cells that are there. Space reserved by the stated size
  // would be for about 2^40 cells.
  EXPECT_EQ(log.times, (std::vector<double>{0, 100}));
  EXPECT_EQ(log.series.size(), 1u);
}

// A shared-string table whose last string's flags ask for the count of formatting runs (2 bytes)
// or the size of phonetic data (4 bytes) where the record ends: the strings before it are read,
// the cut-off one is not.
TEST(HostileWorkbook, AStringHeaderCutOffAtTheRecordsEndEndsTheTable) {
  for (const char flags : {'\x08', '\x04', '\x0C'}) {
    // The table states three strings. The first two are whole, with a length of 3 and no flags.
    // The third states 5 characters and the record ends right after its flags, where the sizes
    // they announce should follow.
    auto sst = [&] {
      QByteArray d(8, '\0');
      put32(d, 0, 4);
      put32(d, 4, 3);
      for (const char* s : {"ch0", "ch3"}) {
        d += QByteArray("\x03\x00\x00", 3);
        d += s;
      }
      d += QByteArray("\x05\x00", 2);
      d += flags;
      return d;
    };
    Biff b;
    b.bof(0x0005).record(0x00FC, sst()).boundSheet().eof().sheetStartsHere().bof(0x0010);
    b.label(6, 0, QStringLiteral("経過時間 [ms]")).labelSst(6, 1, 0).labelSst(6, 2, 1);
    b.labelSst(7, 3, 2);  // the cut-off string: no text there
    // Column 3 has no title in row 6, so the cell with the cut-off string adds no series, and the
    // row of ch0 and ch3 is read as usual.
    b.number(7, 0, 0).number(7, 1, 1).number(7, 2, 2);
    const TrendLog log = readLogBytes(compound(b.eof().stream()), QStringLiteral("a.xls"));
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    ASSERT_EQ(log.series.size(), 2u) << int{flags};
    EXPECT_EQ(log.series[1].name, QStringLiteral("ch3"));
    EXPECT_EQ(log.rowCount(), 1u);
  }
}

// A channel-log CSV with `comments` "chN ：" lines (devices 0 to 15 in turn) and `columns`
// titles ch0 to ch15 in turn, and one row.
QByteArray commentCsv(int comments, int columns) {
  QByteArray csv = "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\n";
  // The comment text carries the running number, so a test can tell which of a device's many lines
  // was used.
  for (int i = 0; i < comments; ++i)
    csv += "ch" + QByteArray::number(i % 16) + " \x81\x46" + "c" + QByteArray::number(i) + "\r\n";
  csv += "\r\n\x8E\x9E\x8A\xD4[ms]  ,";
  // The row is built along with the titles so that both have the same number of columns. Its first
  // field is the time 0, and column c holds the value c.
  QByteArray row = "       0 , ";
  for (int c = 0; c < columns; ++c) {
    csv += "ch" + QByteArray::number(c % 16) + " ,";
    row += QByteArray::number(c) + " , ";
  }
  return csv + "\r\n" + row + "\r\n";
}

// 20000 is a multiple of 16, so the last 16 lines cover devices 0 to 15 in turn: device 0 gets
// c19984 and device 15 gets c19999.
TEST(HostileCsv, ManyCommentLinesGiveEachColumnTheLastCommentOfItsDevice) {
  const TrendLog log = readLogBytes(commentCsv(20000, 16), QStringLiteral("many.csv"));
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  ASSERT_EQ(log.series.size(), 16u);
  ASSERT_EQ(log.rowCount(), 1u);
  for (int d = 0; d < 16; ++d)
    EXPECT_EQ(log.series[static_cast<std::size_t>(d)].comment,
              QStringLiteral("c%1").arg(20000 - 16 + d));
  EXPECT_EQ(log.value(0, 15), 15.0);
}

TEST(HostileCsv, MoreColumnsThanALogHoldsAreNotOurs) {
  // The largest allowed number of columns is still read. Beyond it the whole file is refused as
  // foreign, with no rows, and is not cut down to the columns that fit.
  const TrendLog fits =
      readLogBytes(commentCsv(16, detail::kMaxLogColumns), QStringLiteral("a.csv"));
  EXPECT_EQ(fits.series.size(), static_cast<std::size_t>(detail::kMaxLogColumns));
  const TrendLog log = readLogBytes(commentCsv(20000, 20000), QStringLiteral("many.csv"));
  EXPECT_EQ(log.rowCount(), 0u);
  EXPECT_EQ(
      log.problems,
      QStringList{QStringLiteral("many.csv: 読めません: このプログラムのログではありません")});
}

// Rows count from 0 here, so the data runs from row 7 and row 20007 is the last one accepted. The
// message counts from 1 and names row 20008 as 20009. The empty rows between 7 and 20007 are not
// reported.
TEST(HostileWorkbook, RowsPastTheLastRowOfALogAreDamaged) {
  Biff b;
  b.bof(0x0005).boundSheet().eof().sheetStartsHere().bof(0x0010);
  b.label(6, 0, QStringLiteral("経過時間 [ms]")).label(6, 1, QStringLiteral("ch0"));
  b.number(7, 0, 0).number(7, 1, 1);
  b.number(20007, 0, 10).number(20007, 1, 2);
  b.number(20008, 0, 20).number(20008, 1, 3);
  const TrendLog log = readLogBytes(compound(b.eof().stream()), QStringLiteral("a.xls"));
  EXPECT_EQ(log.times, (std::vector<double>{0, 10}));
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_TRUE(log.problems.front().contains(QStringLiteral("1 行: 20009")))
      << log.problems.front().toStdString();
}

TEST(HostileCsv, ManyDamagedRowsAreCountedAndOnlyTheFirstNamed) {
  QByteArray csv =
      "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\nch0 \x81\x46p\r\n\r\n"
      "\x8E\x9E\x8A\xD4[ms]  ,ch0 \r\n       0 , 1\r\n";
  for (int i = 0; i < 100000; ++i) csv += "x\r\n";
  const TrendLog log = readLogBytes(csv, QStringLiteral("a.csv"));
  EXPECT_EQ(log.rowCount(), 1u);
  ASSERT_EQ(log.problems.size(), 1);
  // The message counts all the damaged lines but lists ten of them, 9 to 18, so it stays short
  // however many there are.
  EXPECT_EQ(log.problems.front(), QStringLiteral("a.csv: 読めない行を飛ばしました (100000 行: 9, "
                                                 "10, 11, 12, 13, 14, 15, 16, 17, 18 …)"));
}

// 4294967296 is 2^32, which cut to 32 bits is 0. The column must not pass for ch0, so the file is
// refused.
TEST(HostileCsv, DeviceNumbersBeyondTwoDigitsAreNotOurs) {
  const QByteArray csv =
      "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\n"
      "ch4294967296 \x81\x46x\r\n\r\n\x8E\x9E\x8A\xD4[ms]  ,ch4294967296 \r\n       0 , 1\r\n";
  const TrendLog log = readLogBytes(csv, QStringLiteral("a.csv"));
  EXPECT_EQ(log.rowCount(), 0u);
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_EQ(log.problems.front(),
            QStringLiteral("a.csv: 読めません: このプログラムのログではありません"));
}

struct TimeCase {
  const char* name;
  bool workbook;
  double time;
};

class RowTimesOutOfRange : public testing::TestWithParam<TimeCase> {};

// Two good rows come before the damaged one in both formats, so the same result is expected of
// each: the rows at 0 and 300 are kept and one problem is told.
TEST_P(RowTimesOutOfRange, AreDamagedRowsAndTheOthersAreRead) {
  QByteArray bytes;
  if (GetParam().workbook) {
    bytes = labelWorkbook(GetParam().time);
  } else {
    bytes =
        "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\nch0 \x81\x46p\r\n\r\n"
        "\x8E\x9E\x8A\xD4[ms]  ,ch0 \r\n       0 , 1\r\n     300 , 2\r\n" +
        QByteArray::number(GetParam().time, 'g', 17) + " , 3\r\n";
  }
  // The name ends in neither ".csv" nor ".xls", so the format has to be told from the bytes.
  const TrendLog log = readLogBytes(bytes, QStringLiteral("t.log"));
  EXPECT_EQ(log.times, (std::vector<double>{0, 300}));
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_TRUE(log.problems.front().contains(QStringLiteral("読めない行")));
  // The start is counted back from a row's time. Taken from the refused row, at 1e300 ms, it could
  // not be a valid date.
  EXPECT_TRUE(log.runStart.isValid());
}

INSTANTIATE_TEST_SUITE_P(Times, RowTimesOutOfRange,
                         testing::Values(TimeCase{"csv_1e300", false, 1e300},
                                         TimeCase{"csv_negative", false, -5},
                                         TimeCase{"workbook_1e300", true, 1e300},
                                         TimeCase{"workbook_infinity", true, HUGE_VAL},
                                         TimeCase{"workbook_minus_1e300", true, -1e300}),
                         [](const auto& param) { return std::string(param.param.name); });

// Opening a pipe for reading normally blocks until something opens it for writing, and nothing
// here does. A reader that simply opened the file would hang the test.
TEST(LogFiles, APipeIsRefusedWithoutWaitingForIt) {
  QTemporaryDir folder;
  const QString fifo = folder.filePath(QStringLiteral("log.csv"));
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const TrendLog log = readLogFile(fifo);
  ASSERT_EQ(log.problems.size(), 1);
  // The message has the bare file name, not the path that was passed in.
  EXPECT_TRUE(log.problems.front().startsWith(QStringLiteral("log.csv: 読めません: ")));
}

// The window: a refused file is named with its reason in the status line, and the columns of a
// sheet that does not number its devices take no device's settings.
TEST(TrendWindowLogs, ARefusedFileShowsItsReasonAndPlacedColumnsTakeNoDevicesSettings) {
  QTemporaryDir folder;
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The file is closed when the lambda returns and its QFile is destroyed, so the bytes are on
    // disk before the window opens the path.
    return file.fileName();
  };
  const QString good = write(QStringLiteral("good.xls"), writtenLogs(1, {5, 15}).workbook);
  const QString bad = write(QStringLiteral("bad.xls"), hugeFatCountWithASelfPointingDifat());
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  // Board 0 gets a comment and a colour that are easy to recognise. They would show on the first
  // column if its place, 0, were taken for a device number.
  settings.bit_comment.set(0, QStringLiteral("ボード0のビット0"));
  settings.bit_LEDColor.set(0, 0x123456);
  // The window is given the address of the settings, which are declared before it and so outlive
  // it.
  TrendWindow window({&settings, nullptr, nullptr, nullptr, 1});
  window.show();
  // The logs are not expected to be shown when this call returns. The loop below keeps the event
  // loop running until they are, for at most 10 seconds, and the assertion after it turns a
  // timeout into a failure.
  window.openLogs({good, bad});
  QElapsedTimer clock;
  clock.start();
  while (!window.showsLog() && clock.elapsed() < 10000) QTest::qWait(10);
  ASSERT_TRUE(window.showsLog());
  // The refused file is reported although the good one opened, and it adds no series: the 16 below
  // are the good file's two devices of eight bits.
  EXPECT_TRUE(window.statusText().contains(QStringLiteral("bad.xls: 読めません: ")))
      << window.statusText().toStdString();
  ASSERT_EQ(window.series().size(), 16u);
  EXPECT_EQ(window.series()[0].name, QStringLiteral("1台目 b0"));
  // The sheet's own comment above the device's columns (the default comment of board 5), not
  // the settings of board 0.
  EXPECT_EQ(window.series()[0].comment, QStringLiteral("Ch5"));
  EXPECT_EQ(window.series()[8].comment, QStringLiteral("Ch15"));
  // The colour set for board 0 must not reach the first column either.
  EXPECT_NE(window.series()[0].colour, 0x123456);
}

}  // namespace
}  // namespace kestrine::trend
