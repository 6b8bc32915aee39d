// The run journal: what the logger wrote comes back byte for byte from the journal, a damaged
// tail is dropped without losing the rows before it, and the log writer keeps a buffer whose
// file failed until a later file can be written.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "common/cp932.h"
#include "log_run.h"
#include "logging/journal_recovery.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "shell/spreadsheet_application.h"

namespace kestrine::test {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct LayoutCase {
  const char* name;
  int32_t viewCh;
  int32_t format;
  std::function<void(LogRun&, int sample)> setUp;
};

// Each kind of log in each format, with values that change from row to row.
const LayoutCase kLayoutCases[] = {
    {"bit log CSV", 1, 2,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectSlots({0, 3});
       run.setBits(0, {i & 1, 0, 1, 0, 0, 1, 0, (i >> 1) & 1});
       run.setBits(3, {1, 1, 0, 0, i & 1, 0, 1, 1});
     }},
    {"bit log workbook", 2, 1,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectSlots({1, 2, 15});
       run.setBits(15, {i & 1, 1, 1, 0, 0, 1, 0, 0});
     }},
    {"channel log CSV", 3, 2,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectSlots({2, 5});
       run.io.USBIO_Value.set(2, 0.1 * i + 0.2);
       run.io.USBIO_Value.set(5, -1e-7 * i);
     }},
    {"channel log workbook", 3, 1,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectSlots({4});
       run.io.USBIO_Value.set(4, 1.0 / (i + 3));
     }},
    {"analog log CSV", 4, 2,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectProbes({0, 7});
       for (int16_t pin = 0; pin < 48; ++pin) run.probe.USBProbe_Value.set(pin, pin * 0.5 + i);
     }},
    {"analog log workbook", 4, 1,
     [](LogRun& run, int i) {
       if (i < 0) return run.connectProbes({3});
       run.probe.USBProbe_Value.set(18, 65535.0 * i);
     }},
};

TEST(RunJournal, RecoveredFileIsByteForByteTheLoggersFile) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    LogRun run;
    SpreadsheetApplication excel;
    run.device.t_ViewCh = c.viewCh;
    run.device.t_LogSaveFormat = c.format;
    run.device.ExcelInstallCheck = 1;
    run.db.objExcel = &excel;
    run.device.usbio_comment.set(2, QStringLiteral("温度, 室内"));
    run.probe.AN_ch_comment.set(3, QStringLiteral("圧力"));
    c.setUp(run, -1);
    run.start();

    QTemporaryDir journalFolder;
    RunJournal journal(journalFolder.path());
    journal.startRun(run.db.layout(run.probe, run.io, run.device), run.folder.path());
    for (int i = 0; i < 25; ++i) {
      c.setUp(run, i);
      run.sample(5.0 + 37.0 * i);
      journal.appendRow(5.0 + 37.0 * i, run.db.lastCells());
    }
    run.stop();
    const QString segment = journal.endRun();
    ASSERT_EQ(run.files(),
              QStringList{QStringLiteral("SD24121609-001") + (c.format == 1 ? ".xls" : ".csv")});

    LogFileNames names;
    const LogOutcome recovered = writeSegmentLog(readJournalSegment(segment), run.now, names);
    ASSERT_TRUE(recovered.written()) << recovered.failure.toStdString();
    EXPECT_EQ(QFileInfo(recovered.path).fileName(),
              QStringLiteral("SD24121609-002") + (c.format == 1 ? ".xls" : ".csv"));
    EXPECT_EQ(readFile(recovered.path), run.read(run.files().first()));
  }
}

TEST(RunJournal, LostDeviceCellsStayEmptyWithTheirSeparators) {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Channel;
  layout.cells = 3;
  layout.separatorsBelow = 3;
  QTemporaryDir folder;
  RunJournal journal(folder.path());
  journal.startRun(layout, folder.path());
  const LogCells cells{{1.5, true}, {0.0, false}, {-2.0, true}};
  journal.appendRow(300, cells);
  const JournalSegment segment = readJournalSegment(journal.endRun());
  ASSERT_EQ(segment.rows.size(), 1u);
  EXPECT_EQ(segment.rows[0].cells, cells);

  StringBuilder text;
  appendCsvRow(text, 300, segment.rows[0].cells, layout.separatorsBelow);
  EXPECT_EQ(text.Text(), "      300 , 1.5 ,  , -2\r\n");
}

// A segment of a bit log with `rows` rows, as bytes.
std::string segmentBytes(int rows, LogLayout* layoutOut = nullptr) {
  LogLayout layout;
  layout.cells = 8;
  layout.header1 = QStringLiteral("head");
  if (layoutOut) *layoutOut = layout;
  std::string bytes =
      journal_format::fileHead() +
      journal_format::runRecord(QStringLiteral("run"), 0, QStringLiteral("/x"), layout);
  for (int i = 0; i < rows; ++i) {
    LogCells cells(8, LogCell{0.0, true});
    cells[static_cast<std::size_t>(i % 8)].value = 1.0;
    journal_format::appendRowRecord(bytes, 10.0 * i, cells);
  }
  return bytes;
}

void writeBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TEST(RunJournal, TornOrDamagedTailIsDroppedAndTheRowsBeforeItKept) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("run-x-000000.kjr"));
  const std::string whole = segmentBytes(5);
  const std::size_t fourRows = segmentBytes(4).size();

  // Every cut inside the last record.
  for (std::size_t cut = fourRows + 1; cut < whole.size(); ++cut) {
    writeBytes(path, whole.substr(0, cut));
    const JournalSegment segment = readJournalSegment(path);
    ASSERT_TRUE(segment.layout) << cut;
    EXPECT_EQ(segment.rows.size(), 4u) << cut;
    EXPECT_TRUE(segment.tornTail) << cut;
  }
  // A flipped bit in the third row: the reader stops before it.
  std::string damaged = whole;
  damaged[segmentBytes(2).size() + 12] ^= 0x10;
  writeBytes(path, damaged);
  const JournalSegment segment = readJournalSegment(path);
  EXPECT_EQ(segment.rows.size(), 2u);
  EXPECT_TRUE(segment.tornTail);
  // Not a journal at all, and a head cut short: no layout, nothing to write.
  for (const std::string& bytes : {std::string("SD24121609-001.csv"), whole.substr(0, 30)}) {
    writeBytes(path, bytes);
    const JournalSegment foreign = readJournalSegment(path);
    EXPECT_FALSE(foreign.layout);
    EXPECT_TRUE(foreign.rows.empty());
    LogFileNames names;
    EXPECT_TRUE(writeSegmentLog(foreign, QDateTime::currentDateTime(), names).path.isEmpty());
  }
}

TEST(RunJournal, SegmentsEndSyncedAndAreDeletedWhenReleased) {
  QTemporaryDir folder;
  RunJournal journal(folder.path());
  LogLayout layout;
  layout.cells = 1;
  journal.startRun(layout, folder.path());
  journal.appendRow(1, {{1.0, true}});
  const QString first = journal.endSegment();
  journal.appendRow(2, {{2.0, true}});
  journal.waitEnded(first);
  EXPECT_GE(journal.syncCount(), 1u);
  EXPECT_EQ(readJournalSegment(first).rows.size(), 1u);

  const QString last = journal.endRun();
  EXPECT_NE(first, last);
  ASSERT_EQ(journalSegments(folder.path()).size(), 2);
  const JournalSegment second = readJournalSegment(last);
  EXPECT_EQ(second.sequence, 1);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0].time, 2.0);

  journal.release(first);
  journal.release(last);
  EXPECT_TRUE(journalSegments(folder.path()).isEmpty());
  EXPECT_TRUE(journal.failure().isEmpty());
}

TEST(LogWriter, BufferWhoseFileFailedIsWrittenBeforeTheNextFile) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  QDir().mkpath(logs);
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  RunJournal journal(journalFolder);
  LogWriter writer(&journal);
  auto layout = std::make_shared<LogLayout>();
  layout->cells = 1;
  layout->separatorsBelow = 1;
  layout->header1 = QStringLiteral("head ");
  journal.startRun(*layout, logs);
  writer.startRun({});

  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  const auto job = [&](StringBuilder& text, const QString& folder, const QString& segment) {
    return LogWriter::Job{layout, &text, [&text] { text.AllClear(); }, folder, moment, segment, {}};
  };
  StringBuilder first;
  appendCsvRow(first, 1, {{1.0, true}}, 1);
  journal.appendRow(1, {{1.0, true}});
  // The folder of the first file cannot hold a file: its path is taken by a plain file.
  const QString blocked = root.filePath(QStringLiteral("blocked"));
  writeBytes(blocked, "x");
  writer.submit(job(first, blocked + QStringLiteral("/sub"), journal.endSegment()));
  writer.drain();
  std::vector<LogOutcome> outcomes = writer.takeOutcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].written());
  EXPECT_EQ(outcomes[0].failure, QStringLiteral("Not a directory"));
  EXPECT_EQ(writer.unwrittenSegments().size(), 1u);
  EXPECT_TRUE(first.Text().empty());

  StringBuilder second;
  appendCsvRow(second, 2, {{2.0, true}}, 1);
  journal.appendRow(2, {{2.0, true}});
  writer.submit(job(second, logs, journal.endRun()));
  writer.drain();
  outcomes = writer.takeOutcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].written() && outcomes[1].written());
  // The first buffer's rows, from the journal, get the first name.
  EXPECT_EQ(QFileInfo(outcomes[0].path).fileName(), QStringLiteral("SD24121609-001.csv"));
  EXPECT_EQ(readFile(outcomes[0].path),
            toCp932(QStringLiteral("head 2024/12/16 9:41:07")) + "        1 , 1\r\n");
  EXPECT_EQ(QFileInfo(outcomes[1].path).fileName(), QStringLiteral("SD24121609-002.csv"));
  EXPECT_EQ(readFile(outcomes[1].path),
            toCp932(QStringLiteral("head 2024/12/16 9:41:07")) + "        2 , 2\r\n");
  EXPECT_TRUE(writer.unwrittenSegments().empty());
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
}

TEST(JournalRecovery, SegmentsOfOneRunAreNumberedInOrderAndEmptyOnesDropped) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("gone/logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  LogLayout layout;
  layout.cells = 1;
  layout.separatorsBelow = 1;
  {
    RunJournal journal(journalFolder);
    journal.startRun(layout, logs);
    journal.appendRow(1, {{1.0, true}});
    journal.endSegment();
    journal.appendRow(2, {{2.0, true}});
    journal.endSegment();
    journal.endRun();
  }
  ASSERT_EQ(journalSegments(journalFolder).size(), 3);
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  const JournalRecovery recovery = recoverJournal(journalFolder, moment);
  // The log folder no longer existed: it is made again.
  EXPECT_EQ(recovery.written, (QStringList{logs + QStringLiteral("/SD24121609-001.csv"),
                                           logs + QStringLiteral("/SD24121609-002.csv")}));
  EXPECT_TRUE(recovery.failures.empty());
  EXPECT_TRUE(readFile(recovery.written[1]).endsWith("        2 , 2\r\n"));
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
  EXPECT_TRUE(journalRecoveryText(recovery).contains(recovery.written[1]));
  EXPECT_TRUE(journalRecoveryText(recoverJournal(journalFolder, moment)).isEmpty());
}

// The program ended after a buffer's file was named and before its segment was deleted: the next
// start deletes that segment without a second file, and still writes the segments left unwritten.
TEST(JournalRecovery, ASegmentWhoseFileWasNamedIsNotWrittenAgain) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  QDir().mkpath(logs);
  LogLayout layout;
  layout.cells = 1;
  layout.separatorsBelow = 1;
  layout.format = 2;
  QString named, unwritten;
  {
    RunJournal journal(journalFolder);
    journal.startRun(layout, logs);
    journal.appendRow(1, {{1.0, true}});
    named = journal.endSegment();
    journal.appendRow(2, {{2.0, true}});
    unwritten = journal.endRun();
  }
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  LogFileNames names;
  const LogOutcome first = writeSegmentLog(readJournalSegment(named), moment, names);
  ASSERT_TRUE(first.written());
  char value[8];
  if (getxattr(QFile::encodeName(first.path).constData(), "user.kestrine.journal-segment", value,
               0) < 0 &&
      errno == ENOTSUP) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }

  const JournalRecovery recovery = recoverJournal(journalFolder, moment.addSecs(60));
  ASSERT_EQ(recovery.written.size(), 1);
  EXPECT_TRUE(readFile(recovery.written[0]).endsWith("        2 , 2\r\n"));
  EXPECT_EQ(QDir(logs).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
}

}  // namespace
}  // namespace kestrine::test
