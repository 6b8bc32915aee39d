// Units in the logs: a value column's title carries its unit ("ch2 [V]") and nothing else of a
// file changes; without a unit in the log every byte of the file and of the journal is as before
// units existed, and journal segments written before them still read.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "common/cp932.h"
#include "common/spreadsheet_application.h"
#include "log_run.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"

namespace kestrine::test {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Kind {
  const char* name;
  int32_t viewCh;
  int32_t format;
  std::function<void(LogRun&)> connect;
};

// Each kind of log in each format, on a few devices whose values change from row to row.
const Kind kKinds[] = {
    {"bit log CSV", 1, 2,
     [](LogRun& run) {
       run.connectSlots({0, 3});
     }},
    {"bit log workbook", 2, 1,
     [](LogRun& run) {
       run.connectSlots({1, 15});
     }},
    {"channel log CSV", 3, 2,
     [](LogRun& run) {
       run.connectSlots({2, 5});
     }},
    {"channel log workbook", 3, 1, [](LogRun& run) { run.connectSlots({4}); }},
    {"analog log CSV", 4, 2,
     [](LogRun& run) {
       run.connectProbes({1, 7});
     }},
    {"analog log workbook", 4, 1, [](LogRun& run) { run.connectProbes({3}); }},
};

// Runs a log of the kind with the units given into `logs`, journalled as the engine does; the log
// file's bytes, and the journal segment left behind in `journal`.
struct Logged {
  QByteArray file;
  QString segment;
  LogLayout layout;
};
Logged logWith(const Kind& kind, const Units& units, const QTemporaryDir& journal,
               const QTemporaryDir& logs) {
  LogRun run;
  SpreadsheetApplication excel;
  run.device.t_LogSaveFilePath = logs.path();
  run.device.t_ViewCh = kind.viewCh;
  run.device.t_LogSaveFormat = kind.format;
  run.device.ExcelInstallCheck = 1;
  run.device.units = units;
  run.db.objExcel = &excel;
  kind.connect(run);
  run.start();
  Logged logged;
  logged.layout = run.db.layout(run.probe, run.io, run.device);
  RunJournal writer(journal.path());
  writer.startRun(logged.layout, logs.path(), run.now);
  for (int i = 0; i < 4; ++i) {
    for (int16_t slot = 0; slot < 16; ++slot) {
      run.io.USBIO_Value.set(slot, 0.5 * i - slot);
      for (int16_t k = 0; k < 8; ++k)
        run.io.USBIO_J1_MakeData_Bit.set(static_cast<int16_t>(8 * slot + k), (i + k) & 1);
    }
    for (int16_t pin = 0; pin < 48; ++pin) run.probe.USBProbe_Value.set(pin, pin * 0.25 + i);
    run.sample(5.0 + 37.0 * i);
    writer.appendRow(5.0 + 37.0 * i, run.db.lastCells());
  }
  run.stop();
  logged.segment = writer.endRun();
  const QStringList files = run.files(logs.path());
  logged.file = files.size() == 1 ? readFile(logs.filePath(files.first())) : QByteArray();
  return logged;
}

// Every channel and pin with a unit.
Units allUnits() {
  Units units;
  for (int ch = 0; ch < Units::kChannels; ++ch)
    units.digital[static_cast<std::size_t>(ch)] = QStringLiteral("V%1").arg(ch);
  for (int pin = 0; pin < Units::kInputs; ++pin)
    units.analog[static_cast<std::size_t>(pin)] = QStringLiteral("℃%1").arg(pin);
  return units;
}

// Units on every channel and pin except those of the devices the kind's logs hold.
Units unitsOfOthers(const Kind& kind) {
  Units units = allUnits();
  LogRun run;
  kind.connect(run);
  for (int16_t slot = 0; slot < 16; ++slot)
    if (run.io.HidCh.get(slot) >= 0 && kind.viewCh == 3)
      units.digital[static_cast<std::size_t>(slot)].clear();
  for (int16_t probe = 0; probe < 8; ++probe)
    if (run.probe.HidCh.get(probe) >= 0 && kind.viewCh == 4)
      for (int a = 0; a < 6; ++a) units.analog[static_cast<std::size_t>(6 * probe + a)].clear();
  return units;
}

TEST(LogUnits, UnitsOfColumnsALogDoesNotHoldLeaveEveryByteAsWithoutUnits) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    QTemporaryDir plainJournal;
    QTemporaryDir plainLogs;
    QTemporaryDir otherJournal;
    QTemporaryDir otherLogs;
    const Logged plain = logWith(kind, Units{}, plainJournal, plainLogs);
    const Logged others = logWith(kind, unitsOfOthers(kind), otherJournal, otherLogs);
    ASSERT_FALSE(plain.file.isEmpty());
    EXPECT_EQ(others.file, plain.file);
    EXPECT_TRUE(others.layout.units.isEmpty());
    // The journal's run record holds the layout's bytes; the segments differ only in the run id,
    // which the clock gives, never in their length.
    EXPECT_EQ(others.layout.serialized(), plain.layout.serialized());
    EXPECT_EQ(readFile(others.segment).size(), readFile(plain.segment).size());
  }
}

// The CSV title line of a value log carries the units: only that line differs from the file
// without units. The workbook's title row does the same (workbook_log_test.cpp reads it).
TEST(LogUnits, ACsvTitleCarriesItsColumnsUnitAndNothingElseChanges) {
  const struct {
    const char* name;
    int32_t viewCh;
    std::function<void(LogRun&)> connect;
    std::function<void(Units&)> set;
    QString plainTitles;
    QString unitTitles;
  } cases[] = {
      {"channel log", 3,
       [](LogRun& run) {
         run.connectSlots({2, 5});
       },
       [](Units& u) { u.digital[2] = QStringLiteral("V"); },
       QStringLiteral("時間[ms]  ,ch2 ,ch5 \r\n"), QStringLiteral("時間[ms]  ,ch2 [V] ,ch5 \r\n")},
      {"channel log, the last column", 3,
       [](LogRun& run) {
         run.connectSlots({2, 5});
       },
       [](Units& u) { u.digital[5] = QStringLiteral("m/s"); },
       QStringLiteral("時間[ms]  ,ch2 ,ch5 \r\n"),
       QStringLiteral("時間[ms]  ,ch2 ,ch5 [m/s] \r\n")},
      {"analog log", 4, [](LogRun& run) { run.connectProbes({1}); },
       [](Units& u) {
         u.analog[6] = QStringLiteral("℃");
         u.analog[11] = QStringLiteral("kPa");
       },
       QStringLiteral("時間[ms]  ,Ch1-1 ,Ch1-2 ,Ch1-3 ,Ch1-4 ,Ch1-5 ,Ch1-6 \r\n"),
       QStringLiteral("時間[ms]  ,Ch1-1 [℃] ,Ch1-2 ,Ch1-3 ,Ch1-4 ,Ch1-5 ,Ch1-6 [kPa] \r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto write = [&](const Units& units) {
      LogRun run;
      run.device.t_ViewCh = c.viewCh;
      run.device.units = units;
      c.connect(run);
      run.start();
      for (int i = 0; i < 3; ++i) {
        run.io.USBIO_Value.set(2, i + 0.5);
        run.probe.USBProbe_Value.set(6, -i);
        run.sample(100.0 * i);
      }
      run.stop();
      return run.read(run.files().value(0));
    };
    Units units;
    c.set(units);
    const QByteArray plain = write(Units{});
    const QByteArray withUnits = write(units);
    ASSERT_TRUE(plain.contains(toCp932(c.plainTitles)));
    QByteArray expected = plain;
    expected.replace(toCp932(c.plainTitles), toCp932(c.unitTitles));
    EXPECT_EQ(withUnits, expected);
  }
}

TEST(LogUnits, TheJournalCarriesTheUnitsAndARecoveredFileIsTheLoggersFile) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    QTemporaryDir journal;
    QTemporaryDir logs;
    const Logged logged = logWith(kind, allUnits(), journal, logs);
    const JournalSegment segment = readJournalSegment(logged.segment);
    ASSERT_TRUE(segment.layout);
    EXPECT_TRUE(segment.problem.isEmpty()) << segment.problem.toStdString();
    EXPECT_EQ(segment.layout->units, logged.layout.units);
    // A bit log's columns have no units.
    EXPECT_EQ(logged.layout.units.isEmpty(), kind.viewCh <= 2);
    if (kind.viewCh == 3) {
      EXPECT_EQ(logged.layout.unit(0), QStringLiteral("V%1").arg(logged.layout.devices[0]));
    }
    if (kind.viewCh == 4) {
      const int first = 6 * logged.layout.devices[0];
      EXPECT_EQ(logged.layout.unit(5), QStringLiteral("℃%1").arg(first + 5));
    }
    // Written beside the logger's file, dated as it was.
    LogFileNames names;
    const LogOutcome recovered =
        writeSegmentLog(segment, QDateTime(QDate(2024, 12, 16), QTime(9, 41, 7)), names);
    ASSERT_TRUE(recovered.written()) << recovered.failure.toStdString();
    EXPECT_EQ(QFileInfo(recovered.path).absolutePath(), logs.path());
    EXPECT_EQ(readFile(recovered.path), logged.file);
  }
}

// The fields of a version 2 layout, in the order that version wrote them: the bytes a segment
// written before units existed holds.
QByteArray versionTwoBytes(const LogLayout& l) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << quint32{2} << static_cast<qint32>(l.kind) << l.format << l.header1 << l.header2 << l.titles
      << l.cells << l.separatorsBelow << l.sheetColumns << l.groupWidth << l.groupComments
      << l.applicationTitle << l.copyLight << l.homepageUrl << l.logComment << l.viewMode
      << l.loggingPeriod << l.devices;
  return bytes;
}

TEST(LogUnits, ALayoutWithoutUnitsIsWrittenAsBeforeAndOldLayoutsReadWithoutUnits) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    QTemporaryDir journal;
    QTemporaryDir logs;
    const Logged plain = logWith(kind, Units{}, journal, logs);
    EXPECT_EQ(plain.layout.serialized(), versionTwoBytes(plain.layout));
    const std::optional<LogLayout> old = LogLayout::fromSerialized(versionTwoBytes(plain.layout));
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->units.isEmpty());
    EXPECT_EQ(*old, plain.layout);

    if (kind.viewCh <= 2) continue;
    QTemporaryDir unitJournal;
    QTemporaryDir unitLogs;
    const Logged withUnits = logWith(kind, allUnits(), unitJournal, unitLogs);
    const QByteArray bytes = withUnits.layout.serialized();
    // A reader that knew no units would refuse the layout as a later version, not misread it.
    EXPECT_EQ(bytes.left(4), QByteArray("\0\0\0\3", 4));
    const std::optional<LogLayout> back = LogLayout::fromSerialized(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, withUnits.layout);
    // Cut anywhere in the units, the layout is refused.
    const qsizetype unitsAt = versionTwoBytes(withUnits.layout).size();
    for (qsizetype cut = unitsAt + 1; cut < bytes.size(); cut += 7)
      EXPECT_FALSE(LogLayout::fromSerialized(bytes.left(cut))) << cut;
  }
}

TEST(LogUnits, UnitsNoUnitsFileCouldHoldMakeASegmentsValuesThoseOfNoRun) {
  const auto layoutOf = [](int32_t viewCh) {
    LogRun run;
    run.device.t_ViewCh = viewCh;
    run.device.units.digital[0] = QStringLiteral("V");
    run.connectSlots({0, 1});
    run.start();
    return run.db.layout(run.probe, run.io, run.device);
  };
  const LogLayout good = layoutOf(3);
  const QString folder = QStringLiteral("/tmp/logs");
  ASSERT_EQ(good.units, (QStringList{QStringLiteral("V"), QString()}));
  ASSERT_TRUE(journalValueProblem(good, folder).isEmpty());
  const struct {
    const char* name;
    std::function<void(LogLayout&)> change;
  } cases[] = {
      {"seventeen characters", [](LogLayout& l) { l.units[1] = QString(17, u'V'); }},
      {"a line break", [](LogLayout& l) { l.units[1] = QStringLiteral("V\r\nSD"); }},
      {"a comma", [](LogLayout& l) { l.units[1] = QStringLiteral("V,A"); }},
      {"blanks around it", [](LogLayout& l) { l.units[1] = QStringLiteral(" V"); }},
      {"more units than columns", [](LogLayout& l) { l.units << QStringLiteral("V"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLayout layout = good;
    c.change(layout);
    EXPECT_FALSE(journalValueProblem(layout, folder).isEmpty());
  }
  // A bit log has no units: its columns are bits.
  LogLayout bits = layoutOf(1);
  ASSERT_TRUE(bits.units.isEmpty());
  ASSERT_TRUE(journalValueProblem(bits, folder).isEmpty());
  bits.units = QStringList{QStringLiteral("V")};
  EXPECT_FALSE(journalValueProblem(bits, folder).isEmpty());
}

}  // namespace
}  // namespace kestrine::test
