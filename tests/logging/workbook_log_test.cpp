/*
 * Writes logs as workbooks through LogRun and checks the sheets by reading them back with a Python
 * script. The fixture selects the workbook format and attaches a SpreadsheetApplication; a test
 * then sets devices and values, takes samples and calls stop(), which writes the rows still
 * buffered. Only after that can ReadBack open the file and hand out cells, fonts, fills, borders
 * and filters from the script's JSON. Further tests cover a full buffer, an application that
 * cannot be used, and the table that holds the rows before they are written.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>

#include "common/spreadsheet_application.h"
#include "log_run.h"

namespace kestrine::test {
namespace {

// What read_workbook.py tells of a written workbook.
class ReadBack {
 public:
  // Runs the script to its end, waiting at most two minutes. If it fails to start or prints no
  // valid JSON object, facts_ stays empty, which ok() reports, and error_ keeps what the script
  // wrote to standard error.
  ReadBack(const QString& path, const QList<int>& rows) {
    QStringList args{QStringLiteral(KESTRINE_SOURCE_DIR "/tests/logging/read_workbook.py"), path};
    for (int row : rows) args.append(QString::number(row));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    python.waitForFinished(120000);
    error_ = QString::fromUtf8(python.readAllStandardError());
    facts_ = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  }

  bool ok() const { return !facts_.isEmpty(); }
  const QString& error() const { return error_; }
  int lastRow() const { return facts_[u"lastRow"].toInt(); }
  QJsonArray merged() const { return facts_[u"merged"].toArray(); }
  QJsonArray filters() const { return facts_[u"filters"].toArray(); }
  int width(int column) const { return facts_[u"widths"][QString::number(column)].toInt(); }
  // Cell (row, column), counted from 1; an empty object beyond the sheet's columns.
  QJsonObject cell(int row, int column) const {
    return facts_[u"rows"][QString::number(row)][column - 1].toObject();
  }
  // Text and numbers are kept apart: a number cell gives an empty string here, and a text cell
  // gives NaN from number(). NaN equals nothing, so an EXPECT_EQ on a cell of the wrong type
  // fails.
  QString text(int row, int column) const {
    const QJsonObject c = cell(row, column);
    return c[u"type"].toString() == u"text" ? c[u"value"].toString() : QString();
  }
  double number(int row, int column) const {
    const QJsonObject c = cell(row, column);
    return c[u"type"].toString() == u"number" ? c[u"value"].toDouble() : std::nan("");
  }
  int font(int row, int column) const { return cell(row, column)[u"font"].toInt(); }
  int fill(int row, int column) const { return cell(row, column)[u"fill"].toInt(); }
  QJsonArray borders(int row, int column) const { return cell(row, column)[u"borders"].toArray(); }
  int align(int row, int column) const { return cell(row, column)[u"align"].toInt(); }

 private:
  QJsonObject facts_;
  QString error_;
};

const QJsonArray kAllBorders{1, 1, 1, 1};
const QJsonArray kNoBorders{0, 0, 0, 0};

class WorkbookLog : public ::testing::Test {
 protected:
  // LogRun's own settings choose CSV (format 2); format 1, the install check and an attached
  // application together lead to a workbook.
  WorkbookLog() {
    run.device.t_LogSaveFormat = 1;
    run.device.ExcelInstallCheck = 1;
    run.db.objExcel = &excel;
  }

  void startAndLog(int samples) {
    run.start();
    // start() runs Param_ALL_Clear on db, so the application is attached again to be in place when
    // a file is written.
    run.db.objExcel = &excel;
    // Sample i is stamped i * 300 ms and lands in sheet row 8 + i.
    for (int i = 0; i < samples; ++i) run.sample(i * 300);
  }

  // The name follows from LogRun's fixed clock: 2024-12-16, hour 09, gives 24121609, and 001 is
  // the first file of the run. The check is EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  ReadBack readFirst(const QList<int>& rows) {
    const QString path = run.folder.filePath(QStringLiteral("SD24121609-001.xls"));
    ReadBack book(path, rows);
    EXPECT_TRUE(book.ok()) << book.error().toStdString();
    return book;
  }

  // The head block both layouts share: title, notice and comment, the address in urlColumn and
  // the merged, right-aligned date over dateColumns.
  void expectHead(const ReadBack& book, int urlColumn, int dateFirst, int dateLast) {
    EXPECT_EQ(book.text(1, 1), run.device.Application_title);
    EXPECT_EQ(book.font(1, 1), 10);
    EXPECT_EQ(book.text(2, 1), QStringLiteral("(C) Test"));
    EXPECT_EQ(book.font(2, 1), 8);
    EXPECT_EQ(book.text(3, 1), QStringLiteral("Line A, B"));
    EXPECT_EQ(book.text(1, urlColumn), QStringLiteral("https://example.jp/"));
    EXPECT_EQ(book.font(1, urlColumn), 8);
    // The hour has no leading zero here, while the file name writes it as 09.
    EXPECT_EQ(book.text(1, dateFirst), QStringLiteral("2024/12/16 9:41:07"));
    EXPECT_EQ(book.align(1, dateFirst), 3);
    // The whole list is compared, so this has to be the sheet's only merged range: row 1 to row 1,
    // dateFirst to dateLast.
    EXPECT_EQ(book.merged(), (QJsonArray{QJsonArray{1, 1, dateFirst, dateLast}}));
    EXPECT_EQ(book.width(1), 2816);
  }

  void expectTitleRow(const ReadBack& book, const QStringList& titles) {
    for (int c = 1; c <= titles.size(); ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(book.text(7, c), titles[c - 1]);
      EXPECT_EQ(book.borders(7, c), kAllBorders);
      EXPECT_EQ(book.font(7, c), 9);
    }
    // Nothing of the title row goes past its last column.
    const int after = static_cast<int>(titles.size()) + 1;
    EXPECT_TRUE(book.text(7, after).isEmpty());
    // Only the full frame is ruled out; a border on some sides of this cell is accepted.
    EXPECT_NE(book.borders(7, after), kAllBorders);
  }

  LogRun run;
  SpreadsheetApplication excel;
};

// Column 1 is the time and each device takes eight bit columns, so the devices start at columns 2,
// 10 and 18 and the last column is 25 (Y).
TEST_F(WorkbookLog, BitLayoutWithThreeDevices) {
  run.device.t_ViewCh = 1;
  run.connectSlots({0, 1, 2});
  run.device.usbio_comment.set(0, QStringLiteral("左"));
  run.device.usbio_comment.set(1, QStringLiteral("Dev B"));
  run.device.usbio_comment.set(2, QStringLiteral("123"));
  run.setBits(0, {1, 0, 0, 0, 0, 0, 0, 1});
  run.setBits(2, {0, 0, 0, 0, 0, 0, 0, 1});
  startAndLog(10);
  run.stop();

  EXPECT_EQ(run.files(), QStringList{QStringLiteral("SD24121609-001.xls")});
  const ReadBack book = readFirst({1, 2, 3, 5, 6, 7, 8, 17, 18});
  expectHead(book, 5, 10, 13);

  EXPECT_EQ(book.text(6, 2), QStringLiteral("左"));
  EXPECT_EQ(book.text(6, 10), QStringLiteral("Dev B"));
  EXPECT_EQ(book.number(6, 18), 123);  // a comment that reads as a number is stored as one
  EXPECT_EQ(book.fill(7, 1), 36);
  for (int c = 2; c <= 25; ++c) {
    SCOPED_TRACE(c);
    // The fill alternates by device: the middle one has 36, its neighbours 19.
    const int colour = c >= 10 && c <= 17 ? 36 : 19;
    EXPECT_EQ(book.fill(6, c), colour);
    EXPECT_EQ(book.fill(7, c), colour);
    EXPECT_EQ(book.fill(5, c), 0);
    EXPECT_EQ(book.fill(8, c), 0);
    EXPECT_EQ(book.borders(6, c), kNoBorders);
  }
  QStringList titles{QStringLiteral("経過時間 [ms]")};
  for (int device = 0; device < 3; ++device)
    for (int k = 0; k < 8; ++k) titles.append(QStringLiteral("b%1").arg(k));
  expectTitleRow(book, titles);
  EXPECT_EQ(book.width(2), 819);
  // Column 129 is the time column plus 16 slots of 8 bits, so the width also applies to columns
  // this log leaves empty.
  EXPECT_EQ(book.width(129), 819);

  // Slot 0 has bits 0 and 7 set, which are columns 2 and 9; bit 7 of slot 2 is column 18 + 7 = 25.
  const double firstRow[] = {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int c = 1; c <= 25; ++c) EXPECT_EQ(book.number(8, c), firstRow[c - 1]) << c;
  // The tenth sample is in row 17 and was taken at 9 * 300 ms.
  EXPECT_EQ(book.number(17, 1), 2700);
  EXPECT_EQ(book.font(8, 1), 10);
  EXPECT_EQ(book.borders(8, 1), kNoBorders);
  EXPECT_EQ(book.lastRow(), 17);
  // The filter reaches down to row 20008, the last row a full buffer can fill, however few rows
  // were logged. It starts at row 8 here but at row 7 in the channel layouts.
  EXPECT_EQ(book.filters(), QJsonArray{QStringLiteral("Sheet1!$A$8:$Y$20008")});
  EXPECT_TRUE(run.db.failures().empty());
}

TEST_F(WorkbookLog, ChannelLayoutWithTwoDevices) {
  run.device.t_ViewCh = 3;
  run.connectSlots({1, 4});
  run.device.usbio_comment.set(1, QStringLiteral("温度"));
  run.device.usbio_comment.set(4, QStringLiteral("圧力"));
  run.io.USBIO_Value.set(1, 0.1 + 0.2);
  run.io.USBIO_Value.set(4, -1e20);
  startAndLog(3);
  run.stop();

  const ReadBack book = readFirst({1, 2, 3, 6, 7, 8, 10, 11});
  expectHead(book, 4, 8, 9);
  expectTitleRow(book,
                 {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch1"), QStringLiteral("ch4")});
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(book.fill(7, c), 36) << c;
  EXPECT_EQ(book.fill(6, 2), 0);
  EXPECT_EQ(book.text(6, 2), QStringLiteral("温度"));
  // With one column per device, each comment stands over its own column.
  EXPECT_EQ(book.text(6, 3), QStringLiteral("圧力"));
  EXPECT_EQ(book.width(2), 2304);
  EXPECT_EQ(book.width(129), 2304);
  EXPECT_EQ(book.number(10, 1), 600);
  EXPECT_EQ(book.number(10, 2), 0.3);  // stored as its general-format text reads
  EXPECT_EQ(book.number(10, 3), -1e20);
  EXPECT_EQ(book.lastRow(), 10);
  EXPECT_EQ(book.filters(), QJsonArray{QStringLiteral("Sheet1!$A$7:$C$20008")});
}

TEST_F(WorkbookLog, ChannelLayoutWithOneProbe) {
  run.device.t_ViewCh = 4;
  run.connectProbes({3});
  run.probe.AN_ch_comment.set(3, QStringLiteral("プローブ"));
  // Probe 3 owns pins 18 to 23, six per probe, so pin 18 + a shows up in column 2 + a.
  for (int16_t a = 0; a < 6; ++a) run.probe.USBProbe_Value.set(18 + a, 1.25 * a);
  startAndLog(1);
  run.stop();

  const ReadBack book = readFirst({1, 2, 3, 6, 7, 8});
  expectHead(book, 4, 8, 9);
  expectTitleRow(book, {QStringLiteral("経過時間 [ms]"), QStringLiteral("入力1"),
                        QStringLiteral("入力2"), QStringLiteral("入力3"), QStringLiteral("入力4"),
                        QStringLiteral("入力5"), QStringLiteral("入力6")});
  EXPECT_EQ(book.text(6, 2), QStringLiteral("プローブ"));
  // A probe's comment is written once, over the first of its six columns.
  EXPECT_EQ(book.cell(6, 3)[u"type"].toString(), QStringLiteral("empty"));
  for (int c = 2; c <= 7; ++c) EXPECT_EQ(book.number(8, c), 1.25 * (c - 2)) << c;
  EXPECT_EQ(book.filters(), QJsonArray{QStringLiteral("Sheet1!$A$7:$G$20008")});
}

// The title row carries each value column's unit; nothing else of the sheet changes.
TEST_F(WorkbookLog, TitlesCarryTheUnitsOfTheirColumns) {
  run.device.t_ViewCh = 4;
  run.connectProbes({0, 2});
  run.device.units.analog[1] = QStringLiteral("℃");
  run.device.units.analog[12] = QStringLiteral("kPa");
  run.device.units.digital[0] = QStringLiteral("V");  // no column of an analog log
  for (int16_t pin = 0; pin < 18; ++pin) run.probe.USBProbe_Value.set(pin, pin);
  startAndLog(2);
  run.stop();

  const ReadBack book = readFirst({6, 7, 8});
  QStringList titles{QStringLiteral("経過時間 [ms]")};
  for (int a = 1; a <= 6; ++a) titles << QStringLiteral("入力%1").arg(a);
  // The second probe's titles repeat the first's, since inputs are numbered within their probe.
  titles << titles.mid(1);
  titles[2] = QStringLiteral("入力2 [℃]");
  // Pin 12 is the first input of probe 2, the second one connected, so its unit belongs to column
  // 8. Pin 1 belongs to column 3 in the same way.
  titles[7] = QStringLiteral("入力1 [kPa]");
  expectTitleRow(book, titles);
  for (int c = 1; c <= 13; ++c) EXPECT_EQ(book.fill(7, c), 36) << c;
  EXPECT_EQ(book.width(2), 2304);
  EXPECT_EQ(book.number(8, 3), 1);
  EXPECT_EQ(book.number(8, 8), 12);
  EXPECT_EQ(book.filters(), QJsonArray{QStringLiteral("Sheet1!$A$7:$M$20008")});
}

// Rows 0 to 20000 of the buffer fill sheet rows 8 to 20008. The 20001st sample completes the
// buffer, so sample() writes file 001 at once and switches to the other buffer. stop() then writes
// that one, still empty, as file 002, which ends at its title row.
TEST_F(WorkbookLog, FullBufferFillsRows8To20008) {
  run.connectSlots({0});
  startAndLog(20001);
  run.stop();

  EXPECT_EQ(run.files(), (QStringList{QStringLiteral("SD24121609-001.xls"),
                                      QStringLiteral("SD24121609-002.xls")}));
  const ReadBack full = readFirst({8, 20008});
  EXPECT_EQ(full.lastRow(), 20008);
  EXPECT_EQ(full.number(20008, 1), 20000 * 300);
  const ReadBack empty(run.folder.filePath(QStringLiteral("SD24121609-002.xls")), {7, 8});
  EXPECT_EQ(empty.lastRow(), 7);
  EXPECT_EQ(empty.text(7, 2), QStringLiteral("b0"));
}

// Each case breaks one condition for writing. The file name is settled before the attempt, so the
// number stays 001 and the single failure names the path that was meant, while the sampled row can
// still be read from the table.
TEST(WorkbookLogWithout, ARunningApplicationNothingIsWrittenAndTheRowsStay) {
  const struct {
    const char* name;
    int32_t installCheck;
    bool attached;
    bool quit;
  } cases[] = {{"not installed", 0, true, false},
               {"no application", 1, false, false},
               {"application ended", 1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRun run;
    SpreadsheetApplication excel;
    run.device.t_LogSaveFormat = 1;
    run.device.ExcelInstallCheck = c.installCheck;
    run.connectSlots({0});
    run.start();
    if (c.attached) run.db.objExcel = &excel;
    if (c.quit) excel.Quit();
    run.sample(5);
    run.stop();
    EXPECT_TRUE(run.files().isEmpty());
    EXPECT_EQ(run.FileName_No, QStringLiteral("001"));
    EXPECT_EQ(run.db.Time_ID_DLC_Data1(0, 0), QStringLiteral("5"));
    // ASSERT, because the next line indexes the first failure.
    ASSERT_EQ(run.db.failures().size(), 1u);
    EXPECT_EQ(run.db.failures()[0].path, run.folder.filePath(QStringLiteral("SD24121609-001.xls")));
  }
}

TEST_F(WorkbookLog, TableCellsReadAsTheirTexts) {
  run.device.t_ViewCh = 3;
  run.connectSlots({0});
  run.io.USBIO_Value.set(0, 0.1 + 0.2);
  run.start();
  run.sample(12.5);
  LogTable& table = run.db.Time_ID_DLC_Data1;
  EXPECT_EQ(table(0, 0), QStringLiteral("12.5"));
  EXPECT_EQ(table(0, 1), QStringLiteral("0.3"));
  EXPECT_EQ(table(0, 2), QString());
  EXPECT_EQ(table(1, 0), QString());
  EXPECT_EQ(run.db.Excel_DB_ArayyCounter, 1);

  table.set(0, 2, QStringLiteral("note"));
  // 20000 and 128 are the last row and column. Writes beyond them or at a negative row are
  // dropped, and reading there gives an empty text. A text that reads as a number comes back
  // without its blanks.
  table.set(20000, 128, QStringLiteral(" 7 "));
  table.set(20001, 0, QStringLiteral("outside"));
  table.set(-1, 0, QStringLiteral("outside"));
  EXPECT_EQ(table(0, 2), QStringLiteral("note"));
  EXPECT_EQ(table(20000, 128), QStringLiteral("7"));
  EXPECT_EQ(table(20001, 0), QString());

  // The arguments are the last row and column to clear, so this empties the whole table, numbers
  // and texts alike.
  Excel_OutputDB::Arayy_ALL_Clear_zero_string(20000, 128, table);
  EXPECT_TRUE(table.isEmpty());
  EXPECT_EQ(table(0, 0), QString());
  EXPECT_EQ(table(0, 2), QString());
}

// Table row r is sheet row 8 + r and table column c is sheet column c + 1, so (1, 1) becomes row
// 9, column 2, although only row 0 was sampled. One device gives nine columns, so the text in
// column 30 is left out and does not lengthen the sheet.
TEST_F(WorkbookLog, TextCellsSetByHandReachTheSheet) {
  run.connectSlots({0});
  startAndLog(1);
  run.db.Time_ID_DLC_Data1.set(1, 1, QStringLiteral("manual"));
  run.db.Time_ID_DLC_Data1.set(2, 30, QStringLiteral("beyond the columns"));
  run.stop();
  const ReadBack book = readFirst({8, 9, 10});
  EXPECT_EQ(book.number(8, 1), 0);
  EXPECT_EQ(book.text(9, 2), QStringLiteral("manual"));
  EXPECT_EQ(book.lastRow(), 9);
}

}  // namespace
}  // namespace kestrine::test
