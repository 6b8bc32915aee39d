// The log readers against files the logger itself writes: each layout in each format reads back
// to the values that were logged, the files of a run come back in time order, and damaged or
// foreign files give a message without stopping the reading.
#include "trend/log_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "common/number_format.h"
#include "common/spreadsheet_application.h"
#include "tests/logging/log_run.h"

namespace kestrine::trend {
namespace {

using Kind = SeriesInfo::Kind;

// The value a sample i logs in column c of the layout (the log holds it to 15 digits).
double loggedValue(int viewCh, int i, int c) {
  // The layouts get different arithmetic so that a swapped row or column shows. Layout 3 can go
  // negative: sample 4, column 1 gives 5 - 7 = -2. Layout 4 gives fractions. Any other layout logs
  // bit c % 8 of the sample number: sample 5 (binary 101) sets columns 0 and 2, and again 8 and 10
  // on the second device.
  switch (viewCh) {
    case 3:
      return i * 1.25 - 7 * c;
    case 4:
      return 0.001 * i + c / 8.0;
    default:
      return (i >> (c % 8)) & 1;
  }
}

// 3 and 4 choose the channel and analog layouts; the switches in these tests take any other viewCh
// as bits, which is why the bit cases can use both 1 and 2.
struct LayoutCase {
  const char* name;
  int viewCh;
  int format;  // 1 workbook, 2 CSV
};

class LogLayouts : public testing::TestWithParam<LayoutCase> {
 protected:
  // Settings go in before log() starts the run. The two comments belong to slot 3 and probe 2, the
  // last devices connected, so the test can look for them on the last series.
  LogLayouts() {
    run.device.t_ViewCh = GetParam().viewCh;
    run.device.t_LogSaveFormat = GetParam().format;
    run.device.ExcelInstallCheck = 1;
    run.device.usbio_comment.set(3, QStringLiteral("圧力"));
    run.probe.AN_ch_comment.set(2, QStringLiteral("温度"));
    // The device numbers leave a gap on purpose: a reader or logger that mixed up a device's
    // number with its place among the connected ones would give wrong columns.
    if (GetParam().viewCh == 4)
      run.connectProbes({0, 2});
    else
      run.connectSlots({0, 3});
  }

  // Two devices in every layout: 2 x 6 analog pins, 2 x 1 channels or 2 x 8 bits. It must agree
  // with the devices connected in the constructor.
  int columns() const { return GetParam().viewCh == 4 ? 12 : GetParam().viewCh == 3 ? 2 : 16; }

  // Logs `samples` rows 300 ms apart, in files of `perFile` rows.
  void log(int samples, int perFile = 20001) {
    run.start();
    run.db.objExcel = &excel;
    // The counter's maximum is one less than the rows of a file: perFile 10 sets 9, and 25 samples
    // then fill files of 10, 10 and 5 rows.
    run.db.Excel_DB_ArayyCounter_MAX = perFile - 1;
    const int viewCh = GetParam().viewCh;
    for (int i = 0; i < samples; ++i) {
      // Values are stored by device number, not by column, so the second half of the columns jumps
      // over the unconnected devices. Analog column 7 goes to 6 * 2 + 1 = 13, bit column 9 to 8 *
      // 3 + 1 = 25, and channel column 1 to 3.
      for (int c = 0; c < columns(); ++c) {
        const double v = loggedValue(viewCh, i, c);
        if (viewCh == 4)
          run.probe.USBProbe_Value.set(static_cast<int16_t>(6 * (c < 6 ? 0 : 2) + c % 6), v);
        else if (viewCh == 3)
          run.io.USBIO_Value.set(static_cast<int16_t>(c == 0 ? 0 : 3), v);
        else
          run.io.USBIO_J1_MakeData_Bit.set(static_cast<int16_t>(8 * (c < 8 ? 0 : 3) + c % 8),
                                           static_cast<int32_t>(v));
      }
      // Taken only after every column of the row is set, so that no row mixes the values of two
      // samples.
      run.sample(i * 300.0);
    }
    run.stop();
  }

  QStringList paths() const {
    QStringList all;
    for (const QString& name : run.files()) all << run.folder.filePath(name);
    return all;
  }

  // The size checks come first because the loops index by them. A failed ASSERT leaves only this
  // helper, not the test that called it. Times are whole numbers and compare exactly; values are
  // compared after the same trip through text that the log gives them.
  void expectLogged(const TrendLog& log, int samples) {
    ASSERT_EQ(log.rowCount(), static_cast<std::size_t>(samples));
    ASSERT_EQ(log.series.size(), static_cast<std::size_t>(columns()));
    for (int i = 0; i < samples; ++i) {
      EXPECT_EQ(log.times[static_cast<std::size_t>(i)], i * 300.0) << "row " << i;
      for (int c = 0; c < columns(); ++c)
        EXPECT_EQ(log.value(static_cast<std::size_t>(i), static_cast<std::size_t>(c)),
                  generalNumberText(loggedValue(GetParam().viewCh, i, c)).toDouble())
            << "row " << i << " column " << c;
    }
  }

  test::LogRun run;
  // Lent to run.db by pointer in log(), so it has to stay alive for as long as the run is logging.
  SpreadsheetApplication excel;
};

TEST_P(LogLayouts, ReadsBackWhatTheLoggerWrote) {
  log(25);
  ASSERT_EQ(run.files().size(), 1);
  const TrendLog log = readLogFile(paths().front());
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  expectLogged(log, 25);
  EXPECT_EQ(log.comment, QStringLiteral("Line A, B"));
  // The file was written at 09:41:07 just after its last row, 7.2 s after the start.
  EXPECT_EQ(log.runStart, run.now.addMSecs(-7200));

  // The last series is the far end of the second device, where a slip in counting columns would
  // show. Pins count from 1, so the last of six is 6; bits count from 0, so the last of eight is
  // 7.
  const SeriesInfo& last = log.series.back();
  switch (GetParam().viewCh) {
    case 3:
      EXPECT_EQ(last.kind, Kind::ChannelValue);
      EXPECT_EQ(last.name, QStringLiteral("ch3"));
      EXPECT_EQ(last.comment, QStringLiteral("圧力"));
      break;
    case 4:
      EXPECT_EQ(last.kind, Kind::Pin);
      EXPECT_EQ(last.sub, 6);
      EXPECT_EQ(last.comment, QStringLiteral("温度"));
      break;
    default:
      EXPECT_EQ(last.kind, Kind::Bit);
      EXPECT_EQ(last.sub, 7);
      EXPECT_TRUE(last.logic());
      break;
  }
}

TEST_P(LogLayouts, TheFilesOfARunComeBackInTimeOrderWhateverOrderTheyAreGiven) {
  log(25, 10);
  QStringList files = paths();
  ASSERT_EQ(files.size(), 3);
  // Newest file first, so rows simply joined in the given order would start at sample 20 and fail
  // expectLogged.
  std::reverse(files.begin(), files.end());
  const TrendLog log = readLogFiles(files);
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  expectLogged(log, 25);
  EXPECT_EQ(log.files.size(), 3);
}

// A log whose titles carry units reads as without them, each value column with its unit.
TEST_P(LogLayouts, ReadsTheUnitsOfTheTitlesAndTheSameValues) {
  // Each unit carries its own index, so a unit put on the wrong column is told apart from the
  // right one. They are set before log(), which writes the titles.
  for (int ch = 0; ch < Units::kChannels; ++ch)
    run.device.units.digital[static_cast<std::size_t>(ch)] = QStringLiteral("V%1").arg(ch);
  for (int pin = 0; pin < Units::kInputs; ++pin)
    run.device.units.analog[static_cast<std::size_t>(pin)] = QStringLiteral("℃%1").arg(pin);
  log(25);
  const TrendLog log = readLogFile(paths().front());
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  expectLogged(log, 25);
  QStringList units;
  for (const SeriesInfo& s : log.series) units << s.unit;
  switch (GetParam().viewCh) {
    // Slots 0 and 3 are connected, so their units are V0 and V3, not V0 and V1.
    case 3:
      EXPECT_EQ(units, (QStringList{QStringLiteral("V0"), QStringLiteral("V3")}));
      EXPECT_EQ(log.series.back().name, QStringLiteral("ch3"));
      break;
    case 4:
      // Probes 0 and 2; the workbook numbers them by place, the CSV by probe.
      EXPECT_EQ(units.first(), QStringLiteral("℃0"));
      EXPECT_EQ(units.last(), QStringLiteral("℃17"));
      EXPECT_EQ(units[6], QStringLiteral("℃12"));
      break;
    default:
      // Units were set for the channels here too, yet the bit columns are expected to have none.
      EXPECT_EQ(units, QStringList(16, QString()));
      break;
  }
}

// The name of a case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LogLayouts,
    testing::Values(LayoutCase{"bit_csv", 1, 2}, LayoutCase{"channel_csv", 3, 2},
                    LayoutCase{"analog_csv", 4, 2}, LayoutCase{"bit_workbook", 2, 1},
                    LayoutCase{"channel_workbook", 3, 1}, LayoutCase{"analog_workbook", 4, 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LogReader, ADamagedRowIsNamedAndSkippedAndTheOthersAreRead) {
  QByteArray bytes = test::channelLogCsv();
  const qsizetype row = bytes.indexOf("     200 , ");
  ASSERT_GE(row, 0);
  // The text searched for is 11 characters long, so this offset is the first digit of the row's
  // first value; its time stays readable.
  bytes.replace(row + 11, 1, "x");
  // A row cut off by a crash, without its last cell.
  bytes.append("     500 , 5");
  const TrendLog log = readLogBytes(bytes, QStringLiteral("SD24121609-001.csv"));
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_TRUE(log.problems.front().contains(QStringLiteral("SD24121609-001.csv")));
  EXPECT_TRUE(log.problems.front().contains(QStringLiteral("読めない行")));
  EXPECT_TRUE(log.problems.front().contains(QStringLiteral("2 行")));
  // The log held five rows. The one at 200 ms is dropped and the appended one is never counted, so
  // index 3 is now the row at 400 ms, whose second value is 14.
  ASSERT_EQ(log.rowCount(), 4u);
  EXPECT_EQ(log.times, (std::vector<double>{0, 100, 300, 400}));
  EXPECT_EQ(log.value(3, 1), 14.0);
}

// A title's unit is read only as units.conf could have given it; another bracket makes the
// title one of no log of ours.
TEST(LogReader, ATitlesUnitIsOneAUnitsFileCouldHold) {
  // Spaces inside a unit are accepted, but not one at its start. Also refused are an empty unit,
  // one of 17 characters, text after the bracket, and round brackets.
  const struct {
    const char* title;
    const char* unit;  // nullptr: the file is refused
  } cases[] = {
      {"ch3 [kPa] ", "kPa"},
      {"ch3 [m / s] ", "m / s"},
      {"ch3 [] ", nullptr},
      {"ch3 [ V] ", nullptr},
      {"ch3 [0123456789abcdefg] ", nullptr},
      {"ch3 [V]x ", nullptr},
      {"ch3 (V) ", nullptr},
  };
  const QByteArray plain = test::channelLogCsv();
  // Without this check, a change in the sample log's titles would make the replacement below do
  // nothing, and the cases would test the plain file.
  ASSERT_TRUE(plain.contains(",ch3 \r\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    QByteArray bytes = plain;
    bytes.replace(",ch3 \r\n", QByteArray(",") + c.title + "\r\n");
    const TrendLog log = readLogBytes(bytes, QStringLiteral("a.csv"));
    // A bad title costs the whole file, not just its column: no rows and one message.
    if (!c.unit) {
      EXPECT_EQ(log.rowCount(), 0u);
      EXPECT_EQ(log.problems.size(), 1);
      continue;
    }
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    ASSERT_EQ(log.series.size(), 2u);
    EXPECT_EQ(log.series[1].name, QStringLiteral("ch3"));
    EXPECT_EQ(log.series[1].unit, QString::fromUtf8(c.unit));
    EXPECT_TRUE(log.series[0].unit.isEmpty());
    EXPECT_EQ(log.rowCount(), 5u);
  }
}

TEST(LogReader, AnEmptyCellOfALostDeviceIsNoValueNotDamage) {
  QByteArray bytes = test::channelLogCsv();
  const qsizetype row = bytes.indexOf("     100 , 1 , 11");
  ASSERT_GE(row, 0);
  // The last separator stays, so the row still has all its cells and one of them is empty. A row
  // that lacks the cell altogether counts as damaged, as in the test of damaged rows.
  bytes.replace(row, 17, "     100 , 1 , ");
  const TrendLog log = readLogBytes(bytes, QStringLiteral("a.csv"));
  EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
  ASSERT_EQ(log.rowCount(), 5u);
  EXPECT_TRUE(std::isnan(log.value(1, 1)));
  EXPECT_EQ(log.value(1, 0), 1.0);
}

struct ForeignCase {
  const char* name;
  QByteArray bytes;
};

class ForeignFiles : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFiles, GiveAMessageAndNoRows) {
  // The name ends in neither format's extension, so it gives no hint of what the bytes are.
  const TrendLog log = readLogBytes(GetParam().bytes, QStringLiteral("other.dat"));
  EXPECT_EQ(log.rowCount(), 0u);
  ASSERT_EQ(log.problems.size(), 1);
  EXPECT_TRUE(log.problems.front().startsWith(QStringLiteral("other.dat: ")))
      << log.problems.front().toStdString();
}

// A good one-row workbook for the cases below to spoil. It runs while the test parameters are
// being made, before any test body, so it builds a run of its own instead of using a fixture.
QByteArray workbookBytes() {
  test::LogRun run;
  SpreadsheetApplication excel;
  run.device.t_ViewCh = 3;
  run.device.t_LogSaveFormat = 1;
  run.device.ExcelInstallCheck = 1;
  run.connectSlots({1});
  run.start();
  run.db.objExcel = &excel;
  run.sample(0);
  run.stop();
  return run.read(run.files().front());
}

// Byte strings with zeros inside need their length given, or they would end at the first zero. The
// stream's name is swapped for one of equal length, so nothing else in the workbook moves.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ForeignFiles,
    testing::Values(ForeignCase{"other_csv", "a,b,c\r\n1,2,3\r\n"},
                    ForeignCase{"empty", QByteArray()},
                    ForeignCase{"picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                    ForeignCase{"truncated_workbook", workbookBytes().left(3000)},
                    ForeignCase{"workbook_without_stream",
                                workbookBytes().replace(QByteArray("W\0o\0r\0k\0b\0o\0o\0k", 15),
                                                        QByteArray("X\0o\0r\0k\0b\0o\0o\0k", 15))},
                    ForeignCase{"csv_with_other_titles",
                                "T,,,C,,,,U\r\n\r\nDate:  2024/12/16 9:41:07\r\nc\r\n\r\n"
                                "時間[ms]  ,temp ,rh\r\n       0 , 1 , 2\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LogReader, FilesOfAnotherLayoutOrRunAreLeftOutWithAMessage) {
  QTemporaryDir folder;
  // The file is closed, and so fully written, when the lambda returns; the readers can open the
  // path at once.
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  test::LogRun bits;
  bits.connectSlots({0});
  bits.start();
  bits.sample(1000.0);
  bits.stop();
  const QString channel = write(QStringLiteral("a.csv"), test::channelLogCsv());
  // The same bytes as a.csv, so its times overlap completely; the file given first is the one
  // kept.
  const QString again = write(QStringLiteral("b.csv"), test::channelLogCsv());
  const QString other = write(QStringLiteral("c.csv"), bits.read(bits.files().front()));
  const QString missing = folder.filePath(QStringLiteral("gone.csv"));

  const TrendLog log = readLogFiles({channel, again, other, missing});
  EXPECT_EQ(log.files, QStringList{QStringLiteral("a.csv")});
  EXPECT_EQ(log.rowCount(), 5u);
  // One message for each file left out. They are searched as one joined text, so the test does not
  // depend on their order.
  ASSERT_EQ(log.problems.size(), 3) << log.problems.join(u'\n').toStdString();
  EXPECT_TRUE(log.problems.join(u'\n').contains(
      QStringLiteral("gone.csv: 読めません: ファイルを開けませんでした")));
  EXPECT_TRUE(
      log.problems.join(u'\n').contains(QStringLiteral("b.csv: 時間が他のファイルと重なる")));
  EXPECT_TRUE(log.problems.join(u'\n').contains(QStringLiteral("c.csv: 列が最初のファイル")));
}

}  // namespace
}  // namespace kestrine::trend
