/*
 * Runs whole logging sessions through LogRun and compares the CSV files they leave with the
 * expected text, byte for byte. A session first gets its view, its connected slots or probes and
 * their values, then goes through start, sample and stop, and its files are read back after stop.
 * Further tests split long sessions into several files, look into csv_DB_Text1 for the width of
 * the time column, and check that another save format leaves no file. Tests share no LogRun, so
 * file numbers begin at 001 each time.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "common/cp932.h"
#include "log_run.h"

namespace kestrine::test {
namespace {

// The date here and the file names below describe the same moment: 9:41 on 2024/12/16 gives
// SD24121609, so both must change together. The hour is unpadded here but has two digits in the
// name.
const QString kHead = QStringLiteral(
    "ケストリン Ver1.11,,,(C) Test,,,,https://example.jp/\r\n"
    "\r\n"
    "Date:  2024/12/16 9:41:07\r\n"
    "Line A, B\r\n"
    "\r\n");
// Fills the last cell of a slot's group in the upper title row. The slot name, six empty cells and
// this one make eight, so the next slot's name stands above its own b0.
const QString k21Blanks(21, u' ');

struct CsvCase {
  const char* name;
  int32_t viewCh;
  std::function<void(LogRun&)> setUp;
  QString expected;  // after the common head lines
};

// Bit, channel and analog logs of three samples at 5, 50 and 123456789 ms.
const CsvCase kCsvCases[] = {
    {"bit log, slots 0 and 3", 1,
     [](LogRun& run) {
       run.connectSlots({0, 3});
       run.setBits(0, {1, 0, 0, 0, 0, 0, 0, 1});
       run.setBits(1, {1, 1, 1, 1, 1, 1, 1, 1});  // not connected: never logged
       run.setBits(3, {0, 1, 1, 0, 0, 0, 1, 0});
     },
     QStringLiteral("          ,ch0,,,,,,,") + k21Blanks + QStringLiteral(",ch3,,,,,,,") +
         k21Blanks +
         QStringLiteral(
             "\r\n"
             "時間[ms]  ,b0 ,b1 ,b2 ,b3 ,b4 ,b5 ,b6 ,b7 ,b0 ,b1 ,b2 ,b3 ,b4 ,b5 ,b6 ,b7 ,\r\n"
             "        5 , 1 , 0 , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 1 , 1 , 0 , 0 , 0 , 1 , 0 , \r\n"
             "       50 , 1 , 0 , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 1 , 1 , 0 , 0 , 0 , 1 , 0 , \r\n"
             "123456789 , 1 , 0 , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 1 , 1 , 0 , 0 , 0 , 1 , 0 , \r\n")},
    {"channel log, one device", 3,
     [](LogRun& run) {
       run.connectSlots({2});
       run.device.usbio_comment.set(2, QStringLiteral("温度"));
       // This sum is not exactly 0.3 in binary, so the expected 0.3 shows that values are rounded
       // before they are written.
       run.io.USBIO_Value.set(2, 0.1 + 0.2);
     },
     QStringLiteral("ch2 ：温度\r\n"
                    "\r\n"
                    "時間[ms]  ,ch2 \r\n"
                    "        5 , 0.3\r\n"
                    "       50 , 0.3\r\n"
                    "123456789 , 0.3\r\n")},
    {"channel log, two found and one connected", 3,
     [](LogRun& run) {
       run.connectSlots({5});
       // With two devices found, rows and titles end in a separator although one slot is
       // connected, unlike the case before. A channel given no comment shows Ch5 instead.
       run.io.FindDevice = 2;
       run.io.USBIO_Value.set(5, -1.5);
     },
     QStringLiteral("ch5 ：Ch5\r\n"
                    "\r\n"
                    "時間[ms]  ,ch5 ,\r\n"
                    "        5 , -1.5 , \r\n"
                    "       50 , -1.5 , \r\n"
                    "123456789 , -1.5 , \r\n")},
    {"analog log, one probe", 4,
     [](LogRun& run) {
       run.connectProbes({1});
       run.probe.AN_ch_comment.set(1, QStringLiteral("圧力"));
       const double values[] = {0.001125, -2.5, -0.0, 100, 1.5e-7, 123456.789};
       // Probe 1 holds values 6 to 11, six per probe counted from 0. Negative zero must lose its
       // sign, and 123456.789 must keep all nine digits.
       for (int16_t a = 0; a < 6; ++a) run.probe.USBProbe_Value.set(6 + a, values[a]);
     },
     QStringLiteral("ch1 ：圧力\r\n"
                    "\r\n"
                    "時間[ms]  ,Ch1-1 ,Ch1-2 ,Ch1-3 ,Ch1-4 ,Ch1-5 ,Ch1-6 \r\n"
                    "        5 , 0.001125 , -2.5 , 0 , 100 , 1.5e-07 , 123456.789 , \r\n"
                    "       50 , 0.001125 , -2.5 , 0 , 100 , 1.5e-07 , 123456.789 , \r\n"
                    "123456789 , 0.001125 , -2.5 , 0 , 100 , 1.5e-07 , 123456.789 , \r\n")},
};

TEST(CsvLog, FilesMatchTheFormatByteForByte) {
  for (const CsvCase& c : kCsvCases) {
    SCOPED_TRACE(c.name);
    LogRun run;
    run.device.t_ViewCh = c.viewCh;
    c.setUp(run);
    run.start();
    for (double t : {5.0, 50.0, 123456789.0}) run.sample(t);
    run.stop();

    ASSERT_EQ(run.files(), QStringList{QStringLiteral("SD24121609-001.csv")});
    const QByteArray bytes = run.read(QStringLiteral("SD24121609-001.csv"));
    EXPECT_EQ(bytes, toCp932(kHead + c.expected));
    // CP932 without a byte-order mark; every line break is CR LF.
    EXPECT_TRUE(bytes.startsWith("\x83\x50\x83\x58"));
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(run.db.failures().empty());
  }
}

// The bytes are spelled out instead of coming from toCp932, so this check does not depend on that
// function. It also shows that a session without samples still writes its titles.
TEST(CsvLog, TitleBytesAreCodePage932) {
  LogRun run;
  run.device.t_ViewCh = 3;
  run.connectSlots({0});
  run.start();
  run.stop();
  EXPECT_TRUE(run.read(QStringLiteral("SD24121609-001.csv"))
                  .contains("\r\n\x8e\x9e\x8a\xd4[ms]  ,ch0 \r\n"));
}

TEST(CsvLog, OtherFormatsNeitherCountNorWrite) {
  LogRun run;
  run.device.t_LogSaveFormat = 3;
  run.connectSlots({0});
  run.start();
  run.sample(5);
  EXPECT_EQ(run.db.Excel_DB_ArayyCounter, 0);
  run.stop();
  EXPECT_TRUE(run.files().isEmpty());
  EXPECT_EQ(run.FileName_No, QStringLiteral("001"));
}

// Elapsed times of the data rows of a CSV file, in file order.
QList<double> rowTimes(const QByteArray& file) {
  // Matches the padding, a whole number and the separator at the start of a line, so head and
  // title lines are passed over. A fractional time such as 12.5 would not match.
  static const QRegularExpression row(QStringLiteral("^ *(\\d+) , "),
                                      QRegularExpression::MultilineOption);
  QList<double> times;
  for (auto it = row.globalMatch(QString::fromLatin1(file)); it.hasNext();)
    times.append(it.next().captured(1).toDouble());
  return times;
}

TEST(CsvLog, FullBuffersBecomeFilesOfAtMost20001Rows) {
  struct Case {
    int samples;
    QList<int> rowsPerFile;
  };
  // 45000 samples fill two files of 20001 rows and leave 4998 for the third. Exactly 20001 samples
  // still give a second file, which has the head but no rows.
  for (const Case& c : {Case{45000, {20001, 20001, 4998}}, Case{20001, {20001, 0}}}) {
    SCOPED_TRACE(c.samples);
    LogRun run;
    run.connectSlots({0});
    run.start();
    for (int i = 0; i < c.samples; ++i) run.sample(i);
    run.stop();

    const QStringList files = run.files();
    ASSERT_EQ(files.size(), c.rowsPerFile.size());
    int first = 0;
    for (qsizetype f = 0; f < files.size(); ++f) {
      EXPECT_EQ(files[f], QStringLiteral("SD24121609-%1.csv").arg(f + 1, 3, 10, QLatin1Char('0')));
      const QByteArray bytes = run.read(files[f]);
      EXPECT_TRUE(bytes.startsWith(toCp932(kHead)));
      // The elapsed times go on from file to file.
      const QList<double> times = rowTimes(bytes);
      ASSERT_EQ(times.size(), c.rowsPerFile[f]);
      if (!times.isEmpty()) {
        EXPECT_EQ(times.front(), first);
        EXPECT_EQ(times.back(), first + c.rowsPerFile[f] - 1);
      }
      first += c.rowsPerFile[f];
    }
    EXPECT_TRUE(run.db.csv_DB_Text1.Text().empty());
    EXPECT_TRUE(run.db.csv_DB_Text2.Text().empty());
  }
}

TEST(CsvLog, ElapsedTimesAreRightAlignedToNineCharacters) {
  LogRun run;
  run.device.t_ViewCh = 3;
  run.connectSlots({0});
  run.start();
  const struct {
    double time;
    const char* text;
  } cases[] = {{0, "        0"},        {9, "        9"},         {10, "       10"},
               {99999999, " 99999999"}, {100000000, "100000000"}, {1234567890, "1234567890"},
               {12.5, "       12.5"}};
  for (const auto& c : cases) {
    // Empties the buffer so that it holds just the row of the next sample. Times longer than nine
    // characters, such as 1234567890, widen the column and are not cut.
    run.db.csv_DB_Text1.AllClear();
    run.sample(c.time);
    EXPECT_EQ(run.db.csv_DB_Text1.Text(), std::string(c.text) + " , 0\r\n") << c.time;
  }
}

}  // namespace
}  // namespace kestrine::test
