// The run journal: what the logger wrote comes back byte for byte from the journal, a damaged
// tail is dropped without losing the rows before it, and the log writer keeps a buffer whose
// file failed until a later file can be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "common/cp932.h"
#include "common/spreadsheet_application.h"
#include "log_run.h"
#include "logging/journal_recovery.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "logging/segment_hold.h"
#include "tests/support/as_other_user.h"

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

// A channel log of one device, laid out by the logging object as a run would.
LogLayout channelLayout() {
  LogRun run;
  run.device.t_ViewCh = 3;
  run.connectSlots({0});
  run.start();
  return run.db.layout(run.probe, run.io, run.device);
}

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
  LogLayout layout = channelLayout();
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

// A segment of a channel log with `rows` rows, as bytes.
std::string segmentBytes(int rows) {
  std::string bytes =
      journal_format::fileHead() +
      journal_format::runRecord(QStringLiteral("run"), 0, QStringLiteral("/x"), channelLayout(), 0);
  for (int i = 0; i < rows; ++i)
    journal_format::appendRowRecord(bytes, static_cast<uint32_t>(i), 10.0 * i,
                                    {{static_cast<double>(i % 8), true}});
  return bytes;
}

void writeBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

TEST(RunJournal, ARecordCutShortAtTheEndIsATornTailAndTheRowsBeforeItKept) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("run-x-000000.kjr"));
  const std::string whole = segmentBytes(5);
  const std::size_t fourRows = segmentBytes(4).size();

  // Every cut inside the last record, and inside the file's head.
  for (std::size_t cut = fourRows + 1; cut < whole.size(); ++cut) {
    writeBytes(path, whole.substr(0, cut));
    const JournalSegment segment = readJournalSegment(path);
    ASSERT_TRUE(segment.layout) << cut;
    EXPECT_EQ(segment.rows.size(), 4u) << cut;
    EXPECT_TRUE(segment.tornTail) << cut;
    EXPECT_FALSE(segment.damaged) << cut;
  }
  for (std::size_t cut = 0; cut < 12; ++cut) {
    const JournalSegment segment = parseJournalSegment(QByteArrayView(whole.data(), cut));
    EXPECT_FALSE(segment.damaged) << cut;
    EXPECT_TRUE(segment.rows.empty());
  }
  // Not a journal at all: nothing to write, and not taken for a torn tail.
  writeBytes(path, "SD24121609-001.csv, a file that landed here");
  const JournalSegment foreign = readJournalSegment(path);
  EXPECT_FALSE(foreign.layout);
  EXPECT_TRUE(foreign.rows.empty());
  EXPECT_TRUE(foreign.damaged);
  LogFileNames names;
  EXPECT_TRUE(writeSegmentLog(foreign, QDateTime::currentDateTime(), names).path.isEmpty());
}

TEST(RunJournal, SegmentsEndSyncedAndAreDeletedWhenReleased) {
  QTemporaryDir folder;
  RunJournal journal(folder.path());
  journal.startRun(channelLayout(), folder.path());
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
  auto layout = std::make_shared<LogLayout>(channelLayout());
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
  EXPECT_EQ(readFile(outcomes[0].path), csvHead(*layout, moment) + "        1 , 1\r\n");
  EXPECT_EQ(QFileInfo(outcomes[1].path).fileName(), QStringLiteral("SD24121609-002.csv"));
  EXPECT_EQ(readFile(outcomes[1].path), csvHead(*layout, moment) + "        2 , 2\r\n");
  EXPECT_TRUE(writer.unwrittenSegments().empty());
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
}

std::vector<int> rowTimes(const QByteArray& file);

// Two buffers wait in the journal; the earlier one's file still fails when a third comes: the
// second waits on behind it, so the files keep the order of their rows.
TEST(LogWriter, BuffersWaitingInTheJournalAreWrittenInTheirOrder) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  RunJournal journal(journalFolder);
  LogWriter writer(&journal);
  auto layout = std::make_shared<LogLayout>(channelLayout());
  journal.startRun(*layout, logs);
  writer.startRun({});
  const QString blocked = root.filePath(QStringLiteral("blocked"));
  writeBytes(blocked, "x");
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  std::vector<std::unique_ptr<StringBuilder>> buffers;
  // A buffer of `rows` rows whose own file goes to `folder`.
  const auto submit = [&](int rows, double time, const QString& folder) {
    buffers.push_back(std::make_unique<StringBuilder>());
    StringBuilder& text = *buffers.back();
    for (int i = 0; i < rows; ++i) {
      appendCsvRow(text, time + i, {{time, true}}, 1);
      journal.appendRow(time + i, {{time, true}});
    }
    writer.submit(
        {layout, &text, [&text] { text.AllClear(); }, folder, moment, journal.endSegment(), {}});
    writer.drain();
  };
  submit(400, 1000, blocked + QStringLiteral("/sub"));
  ASSERT_EQ(writer.unwrittenSegments().size(), 1u);

  // Files past 4000 bytes are refused: the first buffer's file again, not the later ones.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = 4000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  submit(1, 2000, blocked + QStringLiteral("/sub"));
  submit(1, 3000, blocked + QStringLiteral("/sub"));
  limit.rlim_cur = soft;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(writer.unwrittenSegments().size(), 3u);
  EXPECT_TRUE(journal.failure().isEmpty());
  EXPECT_TRUE(QDir(logs).entryList(QDir::Files).isEmpty());

  submit(1, 4000, logs);
  (void)writer.takeOutcomes();
  const QStringList files = QDir(logs).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 4);
  std::vector<int> firstRows;
  for (const QString& file : files) firstRows.push_back(rowTimes(readFile(logs + u'/' + file))[0]);
  EXPECT_EQ(firstRows, (std::vector<int>{1000, 2000, 3000, 4000}));
  journal.endRun();
}

TEST(JournalRecovery, SegmentsOfOneRunAreNumberedInOrderAndEmptyOnesDropped) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("gone/logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  {
    RunJournal journal(journalFolder);
    journal.startRun(channelLayout(), logs, moment);
    journal.appendRow(1, {{1.0, true}});
    journal.endSegment();
    journal.appendRow(2, {{2.0, true}});
    journal.endSegment();
    journal.endRun();
  }
  ASSERT_EQ(journalSegments(journalFolder).size(), 3);
  const JournalRecovery recovery = recoverJournal(journalFolder, moment.addDays(1));
  // The log folder no longer existed: it is made again.
  EXPECT_EQ(recovery.written, (QStringList{logs + QStringLiteral("/SD24121609-001.csv"),
                                           logs + QStringLiteral("/SD24121609-002.csv")}));
  EXPECT_TRUE(recovery.failures.empty());
  EXPECT_TRUE(readFile(recovery.written[1]).endsWith("        2 , 2\r\n"));
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
  EXPECT_TRUE(journalRecoveryText(recovery).contains(recovery.written[1]));
  EXPECT_TRUE(journalRecoveryText(recoverJournal(journalFolder, moment)).isEmpty());
}

// A ramfs: a file system that keeps no extended attributes (as FAT sticks and many network
// shares). Mounted only as root; otherwise the test runs in the temporary folder alone.
class RamFileSystem {
 public:
  RamFileSystem() {
    mounted_ = ::geteuid() == 0 && ::mount("ramfs", QFile::encodeName(folder.path()).constData(),
                                           "ramfs", 0, nullptr) == 0;
  }
  ~RamFileSystem() {
    if (mounted_) ::umount(QFile::encodeName(folder.path()).constData());
  }
  bool mounted() const { return mounted_; }

  QTemporaryDir folder;

 private:
  bool mounted_ = false;
};

std::vector<QString> logFolderCases(const RamFileSystem& ram, const QTemporaryDir& plain) {
  std::vector<QString> folders{plain.path()};
  if (ram.mounted()) folders.push_back(ram.folder.path());
  return folders;
}

// The program ended after a buffer's file was named and before its segment was deleted: the next
// start deletes that segment without a second file, wherever the file went. A file that was only
// noted, or whose name holds other bytes now, is written (again) under the next free name.
TEST(JournalRecovery, AFileNamedBeforeTheEndIsNotWrittenAgainEvenWithoutExtendedAttributes) {
  RamFileSystem ram;
  QTemporaryDir plain;
  if (ram.mounted()) {
    const QByteArray probe = QFile::encodeName(ram.folder.filePath(QStringLiteral("probe")));
    writeBytes(QString::fromLocal8Bit(probe), "x");
    ASSERT_NE(::setxattr(probe.constData(), "user.test", "1", 1, 0), 0);
    ::unlink(probe.constData());
  } else {
    std::fprintf(stderr, "not root: the ramfs case is left out\n");
  }
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  for (const QString& root : logFolderCases(ram, plain)) {
    SCOPED_TRACE(root.toStdString());
    const QString logs = root + QStringLiteral("/logs");
    const QString journalFolder = root + QStringLiteral("/journal");
    QDir().mkpath(logs);
    QString named, noted, changed, unwritten;
    {
      RunJournal journal(journalFolder);
      journal.startRun(channelLayout(), logs, moment);
      for (double row : {1.0, 2.0, 3.0, 4.0}) {
        journal.appendRow(row, {{row, true}});
        (row == 1.0 ? named : row == 2.0 ? noted : changed) = journal.endSegment();
        if (row == 4.0) unwritten = journal.endRun();
      }
    }
    LogFileNames names;
    const LogOutcome first = writeSegmentLog(readJournalSegment(named), moment, names);
    ASSERT_TRUE(first.written());
    // Noted, and the program ended before the name was given.
    ASSERT_TRUE(noteJournalLogFile(noted, {logs + QStringLiteral("/SD24121609-002.csv"), 40, 1}));
    // Written, then its bytes changed under the same name.
    const LogOutcome third = writeSegmentLog(readJournalSegment(changed), moment, names);
    ASSERT_TRUE(third.written());
    writeBytes(third.path, readFile(third.path).toStdString() + "x");

    const JournalRecovery recovery = recoverJournal(journalFolder, moment.addDays(1));
    ASSERT_EQ(recovery.written.size(), 3);
    EXPECT_TRUE(readFile(recovery.written[0]).endsWith("        2 , 2\r\n"));
    EXPECT_TRUE(readFile(recovery.written[1]).endsWith("        3 , 3\r\n"));
    EXPECT_TRUE(readFile(recovery.written[2]).endsWith("        4 , 4\r\n"));
    // The first file once, the changed one and the three written now.
    EXPECT_EQ(QDir(logs).entryList(QDir::Files).size(), 5);
    EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
    EXPECT_TRUE(recovery.kept.empty());
  }
}

// The rows of a run that started at 20:23:10 and was killed: its files carry the time of their
// last row, whenever the recovery runs, and the hour stamp follows it.
TEST(JournalRecovery, RecoveredFilesAreDatedByTheirLastRow) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  const QDateTime start(QDate(2024, 12, 16), QTime(20, 23, 10));
  const LogLayout layout = channelLayout();
  {
    RunJournal journal(journalFolder);
    journal.startRun(layout, logs, start);
    journal.appendRow(0, {{1.0, true}});
    journal.appendRow(25'000, {{2.0, true}});
    journal.endSegment();
    // The next buffer ends after 21:00.
    journal.appendRow(60'000, {{3.0, true}});
    journal.appendRow(2'215'500, {{4.0, true}});
    journal.endRun();
  }
  const JournalRecovery recovery = recoverJournal(journalFolder, start.addDays(1));
  ASSERT_EQ(recovery.written, (QStringList{logs + QStringLiteral("/SD24121620-001.csv"),
                                           logs + QStringLiteral("/SD24121621-001.csv")}));
  EXPECT_TRUE(readFile(recovery.written[0])
                  .startsWith(csvHead(layout, QDateTime(QDate(2024, 12, 16), QTime(20, 23, 35)))));
  EXPECT_TRUE(readFile(recovery.written[1])
                  .startsWith(csvHead(layout, QDateTime(QDate(2024, 12, 16), QTime(21, 0, 5)))));
}

// One segment of 305 rows, as the journal writes it, with the offset of each record.
struct Segment {
  std::string bytes;
  std::size_t runRecord = 0;
  std::size_t secondRunRecord = 0;
  std::vector<std::size_t> rows;
};

constexpr int kRows = 305;
const QDateTime kRunStart(QDate(2024, 12, 16), QTime(20, 23, 10));

// kRows rows of `cells` values each, with the end record when `ended`.
Segment segmentOfARun(const LogLayout& layout, const QString& logs, bool ended, int cells = 1) {
  Segment s;
  s.bytes = journal_format::fileHead();
  const std::string run = journal_format::runRecord(QStringLiteral("20241216112310000-7"), 0, logs,
                                                    layout, kRunStart.toMSecsSinceEpoch());
  s.runRecord = s.bytes.size();
  s.bytes += run;
  s.secondRunRecord = s.bytes.size();
  s.bytes += run;
  for (int i = 0; i < kRows; ++i) {
    s.rows.push_back(s.bytes.size());
    journal_format::appendRowRecord(
        s.bytes, static_cast<uint32_t>(i), 100.0 * i,
        LogCells(static_cast<std::size_t>(cells), LogCell{static_cast<double>(i), true}));
  }
  if (ended) s.bytes += journal_format::endRecord(kRows);
  return s;
}

// The elapsed times of the rows of a recovered CSV file of channelLayout().
std::vector<int> rowTimes(const QByteArray& file) {
  std::vector<int> times;
  const QList<QByteArray> lines = file.split('\n');
  bool rows = false;
  for (const QByteArray& line : lines) {
    if (rows && !line.isEmpty()) times.push_back(line.split(',').first().trimmed().toInt());
    rows = rows || line.startsWith(toCp932(QStringLiteral("時間[ms]")));
  }
  return times;
}

struct DamageCase {
  const char* name;
  bool ended;
  std::function<void(Segment&)> damage;
  int rowsRecovered;
  bool kept;
  int rowsUnread;
};

TEST(JournalRecovery, DamagedSegmentsGiveEveryIntactRowAndAreKept) {
  const auto flip = [](std::size_t Segment::*record, std::size_t offset) {
    return [=](Segment& s) { s.bytes[s.*record + offset] ^= 0x10; };
  };
  const auto flipRow = [](int row, std::size_t offset) {
    return [=](Segment& s) { s.bytes[s.rows[static_cast<std::size_t>(row)] + offset] ^= 0x10; };
  };
  const std::size_t payload = journal_format::kRecordHead;
  const DamageCase cases[] = {
      {"intact, ended", true, [](Segment&) {}, kRows, false, 0},
      {"intact, not ended (a kill)", false, [](Segment&) {}, kRows, false, 0},
      {"a byte of a middle record", true, flipRow(152, payload + 6), kRows - 1, true, 1},
      {"a byte of a record length", true, flipRow(152, 5), kRows - 1, true, 1},
      {"a byte of a record's sync", false, flipRow(152, 0), kRows - 1, true, 1},
      {"zeros over three records", true,
       [](Segment& s) { std::fill(&s.bytes[s.rows[10]], &s.bytes[s.rows[13]], '\0'); }, kRows - 3,
       true, 3},
      {"the last row of an ended segment", true, flipRow(kRows - 1, payload + 2), kRows - 1, true,
       1},
      {"the last row of a segment not ended", false, flipRow(kRows - 1, payload + 2), kRows - 1,
       true, 1},
      {"a byte of the segment's head", true, [](Segment& s) { s.bytes[3] ^= 0x01; }, kRows, true,
       0},
      {"the head's version", true, [](Segment& s) { s.bytes[8] ^= 0x01; }, kRows, true, 0},
      {"a byte of the run record", true, flip(&Segment::runRecord, payload + 30), kRows, true, 0},
      {"both run records", true,
       [&](Segment& s) {
         flip(&Segment::runRecord, payload + 30)(s);
         flip(&Segment::secondRunRecord, payload + 30)(s);
       },
       0, true, kRows},
      {"a row time of 1e300", true,
       [](Segment& s) {
         std::string row;
         journal_format::appendRowRecord(row, 7, 1e300, {{7.0, true}});
         s.bytes.replace(s.rows[7], row.size(), row);
       },
       kRows - 1, true, 1},
      {"a tail cut inside the last row", false,
       [](Segment& s) { s.bytes.resize(s.rows.back() + 20); }, kRows - 1, false, 0},
      {"a tail of zeros after the last row", false, [](Segment& s) { s.bytes.append(4096, '\0'); },
       kRows, false, 0},
  };
  const LogLayout layout = channelLayout();
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString logs = root.filePath(QStringLiteral("logs"));
    const QString journalFolder = root.filePath(QStringLiteral("journal"));
    QDir().mkpath(journalFolder);
    Segment s = segmentOfARun(layout, logs, c.ended);
    c.damage(s);
    const QString name = QStringLiteral("run-20241216112310000-7-000000.kjr");
    writeBytes(journalFolder + u'/' + name, s.bytes);

    const JournalRecovery recovery = recoverJournal(journalFolder, kRunStart.addDays(1));
    EXPECT_TRUE(recovery.failures.empty());
    ASSERT_EQ(recovery.written.size(), c.rowsRecovered > 0 ? 1 : 0);
    if (c.rowsRecovered > 0) {
      const std::vector<int> times = rowTimes(readFile(recovery.written[0]));
      ASSERT_EQ(times.size(), static_cast<std::size_t>(c.rowsRecovered));
      EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
      EXPECT_TRUE(readFile(recovery.written[0])
                      .startsWith(csvHead(layout, kRunStart.addMSecs(times.back()))));
    }
    EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
    const QString keptPath = journalFolder + QStringLiteral("/damaged/") + name;
    EXPECT_EQ(QFile::exists(keptPath), c.kept);
    EXPECT_EQ(recovery.rowsUnread, c.rowsUnread);

    // One message: the files, and for a kept segment the rows that could not be read and where
    // the segment is.
    const QString text = journalRecoveryText(recovery);
    for (const QString& written : recovery.written) EXPECT_TRUE(text.contains(written));
    EXPECT_EQ(text.contains(keptPath), c.kept);
    EXPECT_EQ(text.contains(QStringLiteral("%1 行を読み出せませんでした").arg(c.rowsUnread)),
              c.kept && c.rowsUnread > 0);
    EXPECT_EQ(text.contains(QStringLiteral("すべての行を読み出しました")),
              c.kept && c.rowsUnread == 0);
  }
}

// A reader that follows a segment while it is written gets, wherever the writes stop, every row
// whose record is whole and no other, and goes on from there; a damaged record costs only its
// own row, as it does for the whole reading.
TEST(RunJournal, AFollowingReaderGetsEveryWholeRecordWhereverTheWritesStop) {
  const LogLayout layout = channelLayout();
  const QString logs = QStringLiteral("/x");
  struct FollowCase {
    const char* name;
    std::function<void(Segment&)> damage;
    std::size_t rows;
  };
  const FollowCase cases[] = {
      {"intact", [](Segment&) {}, kRows},
      {"a byte of a middle record",
       [](Segment& s) { s.bytes[s.rows[40] + journal_format::kRecordHead + 6] ^= 0x10; },
       kRows - 1},
      {"a byte of the first run record",
       [](Segment& s) { s.bytes[s.runRecord + journal_format::kRecordHead + 30] ^= 0x10; }, kRows},
  };
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("run-x-000000.kjr"));
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Segment s = segmentOfARun(layout, logs, true);
    c.damage(s);
    const JournalSegment whole =
        parseJournalSegment(QByteArrayView(s.bytes.data(), static_cast<qsizetype>(s.bytes.size())));
    ASSERT_EQ(whole.rows.size(), c.rows);
    // Cuts in the head, in the run records, at and inside row records.
    std::vector<std::size_t> cuts = {0, 5, 12, s.runRecord + 3, s.secondRunRecord + 20};
    for (std::size_t at = s.rows[0]; at < s.bytes.size(); at += 37) cuts.push_back(at);
    for (const std::size_t first : cuts) {
      SCOPED_TRACE(first);
      writeBytes(path, s.bytes.substr(0, first));
      JournalSegment followed;
      const qint64 offset = readJournalSegmentFrom(path, 0, followed);
      ASSERT_LE(static_cast<std::size_t>(offset), first);
      // Every row whose record is whole, and no other.
      std::size_t wholeRows = 0;
      for (std::size_t row = 0; row < s.rows.size(); ++row) {
        const std::size_t recordEnd =
            row + 1 < s.rows.size() ? s.rows[row + 1]
                                    : s.bytes.size() - journal_format::endRecord(kRows).size();
        if (recordEnd <= first) ++wholeRows;
      }
      if (c.rows == kRows)
        EXPECT_EQ(followed.rows.size(), wholeRows);
      else
        EXPECT_LE(followed.rows.size(), wholeRows);
      writeBytes(path, s.bytes);
      const std::size_t before = followed.rows.size();
      const qint64 end = readJournalSegmentFrom(path, offset, followed);
      EXPECT_EQ(end, static_cast<qint64>(s.bytes.size()));
      ASSERT_TRUE(followed.layout);
      EXPECT_EQ(followed.runId, QStringLiteral("20241216112310000-7"));
      ASSERT_EQ(followed.rows.size(), c.rows) << before;
      EXPECT_EQ(followed.rows, whole.rows);
      // Nothing new: nothing more.
      EXPECT_EQ(readJournalSegmentFrom(path, end, followed), end);
      EXPECT_EQ(followed.rows.size(), c.rows);
    }
  }
  // A segment of the first version, left by an earlier program, is read whole.
  writeBytes(path, std::string("KSTRJRNL\x01\0\0\0", 12));
  JournalSegment old;
  EXPECT_EQ(readJournalSegmentFrom(path, 0, old), 12);
  EXPECT_TRUE(old.rows.empty());
}

// Publishing holds segments whose log files are durable until the broker has their rows: the
// journal and the recovery leave such a segment where it is, the next start does not write it
// again, and a damaged one still moves to damaged/, out of the journal folder.
TEST(JournalRecovery, AHeldSegmentStaysButADamagedOneStillLeavesTheJournal) {
  struct KeepAll : SegmentHold {
    bool keepAfterLog(const QString& segmentPath) override {
      kept.insert(segmentPath);
      return true;
    }
    bool logWritten(const QString& segmentPath) override { return kept.count(segmentPath) > 0; }
    std::set<QString> kept;
  } hold;
  const LogLayout layout = channelLayout();
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  QDir().mkpath(journalFolder);
  const QString intact = journalFolder + QStringLiteral("/run-20241216112310000-7-000000.kjr");
  const QString damaged = journalFolder + QStringLiteral("/run-20241216112310000-7-000001.kjr");
  writeBytes(intact, segmentOfARun(layout, logs, true).bytes);
  Segment broken = segmentOfARun(layout, logs, true);
  broken.bytes[broken.rows[9] + journal_format::kRecordHead + 6] ^= 0x10;
  writeBytes(damaged, broken.bytes);

  setSegmentHold(&hold);
  const JournalRecovery first = recoverJournal(journalFolder, kRunStart.addDays(1));
  EXPECT_EQ(first.written.size(), 2);
  EXPECT_EQ(journalSegments(journalFolder), QStringList{QFileInfo(intact).fileName()});
  EXPECT_TRUE(
      QFile::exists(journalFolder + QStringLiteral("/damaged/") + QFileInfo(damaged).fileName()));
  EXPECT_EQ(first.rowsUnread, 1);

  const JournalRecovery again = recoverJournal(journalFolder, kRunStart.addDays(2));
  EXPECT_TRUE(again.written.isEmpty());
  EXPECT_TRUE(again.kept.empty());
  EXPECT_TRUE(QFile::exists(intact));

  // The journal's own release goes the same way.
  RunJournal journal(journalFolder);
  journal.startRun(layout, logs);
  journal.appendRow(1, {{1.0, true}});
  const QString ended = journal.endRun();
  journal.release(ended);
  EXPECT_TRUE(QFile::exists(ended));

  setSegmentHold(nullptr);
  discardJournalSegment(intact);
  discardJournalSegment(ended);
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
}

// Every bit of an ended segment flipped in turn: the damage is always found, costs at most the
// row whose record it hits, and no row is read with values other than those written.
TEST(RunJournal, AnyFlippedBitIsFoundAndCostsAtMostOneRow) {
  constexpr int kFewRows = 20;
  const LogLayout layout = channelLayout();
  std::string whole = journal_format::fileHead();
  const std::string run = journal_format::runRecord(QStringLiteral("run"), 0, QStringLiteral("/x"),
                                                    layout, kRunStart.toMSecsSinceEpoch());
  whole += run + run;
  std::vector<JournalRow> written;
  for (int i = 0; i < kFewRows; ++i) {
    written.push_back({10.0 * i, {{0.5 * i, true}}});
    journal_format::appendRowRecord(whole, static_cast<uint32_t>(i), written.back().time,
                                    written.back().cells);
  }
  whole += journal_format::endRecord(kFewRows);
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (const char bit : {'\x01', '\x80'}) {
      std::string bytes = whole;
      bytes[at] ^= bit;
      const JournalSegment segment =
          parseJournalSegment(QByteArrayView(bytes.data(), bytes.size()));
      ASSERT_TRUE(segment.damaged) << at;
      ASSERT_TRUE(segment.layout) << at;
      ASSERT_GE(segment.rows.size(), static_cast<std::size_t>(kFewRows - 1)) << at;
      ASSERT_EQ(static_cast<int64_t>(segment.rows.size()) + segment.rowsLost, kFewRows) << at;
      ASSERT_TRUE(
          std::includes(written.begin(), written.end(), segment.rows.begin(), segment.rows.end(),
                        [](const JournalRow& a, const JournalRow& b) { return a.time < b.time; }))
          << at;
      for (const JournalRow& row : segment.rows)
        ASSERT_EQ(row, written[static_cast<std::size_t>(row.time / 10.0)]) << at;
    }
  }
}

// Values a run could not have written: the segment is kept and named, and nothing is written
// from it (no folder made, no file whose head carries the segment's text).
TEST(JournalRecovery, ASegmentWhoseValuesNoRunCouldWriteIsKeptAndNamed) {
  struct ValueCase {
    const char* name;
    std::function<void(LogLayout&, QString& folder)> change;
  };
  // The comment as the run's heads would carry it.
  const auto setComment = [](LogLayout& l, const QString& comment) {
    l.header2 = QStringLiteral("\r\n") + comment + l.header2.mid(2 + l.logComment.size());
    l.logComment = comment;
  };
  const ValueCase cases[] = {
      {"group width near INT_MAX", [](LogLayout& l, QString&) { l.groupWidth = INT_MAX - 1; }},
      {"sheet columns near INT_MAX", [](LogLayout& l, QString&) { l.sheetColumns = INT_MAX; }},
      {"negative cells", [](LogLayout& l, QString&) { l.cells = -3; }},
      {"a comment with line breaks in another folder",
       [&](LogLayout& l, QString& folder) {
         setComment(l, QStringLiteral("run\r\nSD99999999-001.csv"));
         folder = QDir::tempPath() + QStringLiteral("/elsewhere-kestrine-test");
       }},
      {"a comment of 51 characters",
       [&](LogLayout& l, QString&) { setComment(l, QString(51, u'x')); }},
      {"a comment with a blank at its end",
       [&](LogLayout& l, QString&) { setComment(l, QStringLiteral("run ")); }},
      {"a head that is not the fields'",
       [](LogLayout& l, QString&) { l.header1 = QStringLiteral("injected\r\nDate:  "); }},
      {"a relative folder", [](LogLayout&, QString& folder) { folder = QStringLiteral("logs"); }},
      {"a folder CP932 cannot hold",
       [](LogLayout&, QString& folder) { folder += QStringLiteral("/\U0001F600"); }},
  };
  // A sub-folder named after a comment that CP932 cannot hold is the run's own.
  LogLayout emoji = channelLayout();
  setComment(emoji, QStringLiteral("Café \U0001F600"));
  EXPECT_TRUE(journalValueProblem(emoji, QStringLiteral("/logs/Café \U0001F600-002")).isEmpty());
  EXPECT_FALSE(journalValueProblem(emoji, QStringLiteral("/Café/logs")).isEmpty());
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString journalFolder = root.filePath(QStringLiteral("journal"));
    QString folder = root.filePath(QStringLiteral("logs"));
    LogLayout layout = channelLayout();
    ASSERT_TRUE(journalValueProblem(layout, folder).isEmpty())
        << journalValueProblem(layout, folder).toStdString();
    c.change(layout, folder);
    EXPECT_FALSE(journalValueProblem(layout, folder).isEmpty());
    {
      RunJournal journal(journalFolder);
      journal.startRun(layout, folder, kRunStart);
      journal.appendRow(1, {{1.0, true}});
      journal.appendRow(2, {{2.0, true}});
      journal.endRun();
    }
    const JournalRecovery recovery = recoverJournal(journalFolder, kRunStart);
    EXPECT_TRUE(recovery.written.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_EQ(recovery.kept.size(), 1u);
    EXPECT_TRUE(recovery.kept[0].path.startsWith(journalFolder + QStringLiteral("/damaged/")));
    EXPECT_TRUE(QFile::exists(recovery.kept[0].path));
    EXPECT_EQ(recovery.rowsUnread, 2);
    EXPECT_TRUE(journalRecoveryText(recovery).contains(recovery.kept[0].path));
  }
}

// A layout whose list of titles, group comments or devices claims four thousand million entries
// is refused, not reserved.
TEST(JournalRecovery, ALayoutClaimingHugeListsIsRefusedWithoutTakingMemory) {
  for (int list = 0; list < 3; ++list) {
    SCOPED_TRACE(list);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32{list == 2 ? 2u : 1u} << qint32{2} << qint32{2} << QString() << QString();
    if (list >= 1) out << QStringList{} << qint32{1} << qint32{1} << qint32{1} << qint32{1};
    if (list == 2)
      out << QStringList{} << QString() << QString() << QString() << QString() << qint32{1}
          << qint32{10};
    out << quint32{0xFFFFFFF0};
    EXPECT_FALSE(LogLayout::fromSerialized(bytes));
  }
}

// A segment as the first version of the journal wrote it (no sync, no numbers, no start): its
// rows are still written, dated at the recovery; a record whose bytes are damaged is skipped by
// its length and told.
TEST(JournalRecovery, SegmentsOfTheFirstVersionAreStillRecovered) {
  const auto record = [](uint8_t type, const QByteArray& payload) {
    uLong crc = crc32(0L, &type, 1);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(payload.constData()),
                static_cast<uInt>(payload.size()));
    QByteArray out;
    const auto crc32bits = static_cast<uint32_t>(crc);
    const auto length = static_cast<uint32_t>(payload.size());
    out.append(reinterpret_cast<const char*>(&crc32bits), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(static_cast<char>(type));
    return out + payload;
  };
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  QDir().mkpath(journalFolder);
  const LogLayout layout = channelLayout();
  QByteArray run;
  QDataStream stream(&run, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_6_0);
  stream << QStringLiteral("run") << int32_t{0} << logs << layout.serialized();
  QByteArray bytes = QByteArray("KSTRJRNL") + QByteArray("\x01\0\0\0", 4) + record(1, run);
  std::size_t thirdRow = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) thirdRow = static_cast<std::size_t>(bytes.size());
    QByteArray row(8 + 2 + 1 + 2, '\0');
    const double time = 10.0 * i;
    const uint16_t count = 1;
    std::memcpy(row.data(), &time, 8);
    std::memcpy(row.data() + 8, &count, 2);
    row[10] = 1;                         // bits
    row[11] = 1;                         // present
    row[12] = static_cast<char>(i & 1);  // value
    bytes += record(2, row);
  }
  const QDateTime moment(QDate(2024, 12, 16), QTime(9, 41, 7));
  writeBytes(journalFolder + QStringLiteral("/run-a-000000.kjr"), bytes.toStdString());
  JournalRecovery recovery = recoverJournal(journalFolder, moment);
  ASSERT_EQ(recovery.written, QStringList{logs + QStringLiteral("/SD24121609-001.csv")});
  EXPECT_EQ(rowTimes(readFile(recovery.written[0])), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_TRUE(recovery.kept.empty());
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());

  bytes[static_cast<qsizetype>(thirdRow) + 10] ^= 0x01;
  writeBytes(journalFolder + QStringLiteral("/run-b-000000.kjr"), bytes.toStdString());
  recovery = recoverJournal(journalFolder, moment);
  ASSERT_EQ(recovery.written.size(), 1);
  EXPECT_EQ(rowTimes(readFile(recovery.written[0])), (std::vector<int>{0, 10, 30}));
  EXPECT_EQ(recovery.rowsUnread, 1);
  ASSERT_EQ(recovery.kept.size(), 1u);
  EXPECT_TRUE(recovery.kept[0].path.endsWith(QStringLiteral("/damaged/run-b-000000.kjr")));

  // Its run record damaged: no layout, the rows are counted and the segment kept.
  bytes[static_cast<qsizetype>(thirdRow) + 10] ^= 0x01;
  bytes[12 + 9 + 5] ^= 0x01;
  writeBytes(journalFolder + QStringLiteral("/run-c-000000.kjr"), bytes.toStdString());
  recovery = recoverJournal(journalFolder, moment);
  EXPECT_TRUE(recovery.written.isEmpty());
  ASSERT_EQ(recovery.kept.size(), 1u);
  EXPECT_EQ(recovery.rowsUnread, 4);
}

// Waits for a condition another thread makes true; false if it never does.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A closed segment loses the bytes from a cut on: rows and all, or rows only while its end record
// stays. A segment that says it was closed is damage when rows are missing, and the operator
// learns how many; one whose end is gone is a crash tail.
TEST(JournalRecovery, AClosedSegmentMissingRowsIsDamageWithTheRowsCounted) {
  enum class Tail { Nothing, EndRecord };
  struct Cut {
    int row;
    std::size_t offset;
  };
  const Cut cuts[] = {{0, 0}, {100, 3}, {150, 17}, {200, 25}, {kRows - 1, 30}};
  const LogLayout layout = channelLayout();
  for (const int cells : {1, 48}) {
    for (const Tail tail : {Tail::Nothing, Tail::EndRecord}) {
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(testing::Message() << cells << " cells, tail " << static_cast<int>(tail)
                                        << ", cut in row " << cut.row << " at " << cut.offset);
        QTemporaryDir root;
        const QString logs = root.filePath(QStringLiteral("logs"));
        const QString journalFolder = root.filePath(QStringLiteral("journal"));
        QDir().mkpath(journalFolder);
        const Segment s = segmentOfARun(layout, logs, false, cells);
        std::string bytes =
            s.bytes.substr(0, s.rows[static_cast<std::size_t>(cut.row)] + cut.offset);
        if (tail == Tail::EndRecord) bytes += journal_format::endRecord(kRows);
        const QString name = QStringLiteral("run-20241216112310000-7-000000.kjr");
        writeBytes(journalFolder + u'/' + name, bytes);

        const JournalRecovery recovery = recoverJournal(journalFolder, kRunStart.addDays(1));
        EXPECT_TRUE(recovery.failures.empty());
        ASSERT_EQ(recovery.written.size(), cut.row > 0 ? 1 : 0);
        if (cut.row > 0) {
          const std::vector<int> times = rowTimes(readFile(recovery.written[0]));
          ASSERT_EQ(times.size(), static_cast<std::size_t>(cut.row));
          EXPECT_EQ(times.back(), 100 * (cut.row - 1));
        }
        const bool kept = tail == Tail::EndRecord;
        EXPECT_EQ(QFile::exists(journalFolder + QStringLiteral("/damaged/") + name), kept);
        EXPECT_TRUE(journalSegmentNames(journalFolder).isEmpty());
        const QString text = journalRecoveryText(recovery);
        EXPECT_FALSE(text.contains(QStringLiteral("すべての行を読み出しました")));
        if (tail == Tail::EndRecord) {
          EXPECT_EQ(recovery.rowsUnread, kRows - cut.row);
          EXPECT_FALSE(recovery.rowsUncounted);
          EXPECT_TRUE(
              text.contains(QStringLiteral("%1 行を読み出せませんでした").arg(kRows - cut.row)));
        } else {
          EXPECT_EQ(recovery.rowsUnread, 0);
          EXPECT_TRUE(recovery.kept.empty());
        }
      }
    }
  }
}

// Room for the journal taken away, then given back while the run goes on.
struct NoRoomCase {
  const char* name;
  // Takes the room in the parent; false when this machine cannot (the reason on stderr).
  std::function<bool(const QString& journalFolder)> takeRoom;
  // In the child, before the run and once its rows are refused.
  std::function<void(const QString& journalFolder)> inChild;
  std::function<void(const QString& journalFolder)> giveRoom;
  // In the parent at the end.
  std::function<void(const QString& journalFolder)> cleanUp;
};

// The journal cannot write a segment's head, then can again; the program is killed: every row
// written after the disk recovered comes back at the next start and the rows it refused are
// counted. The protection item's failure lasts only while the journal cannot write.
TEST(RunJournal, RowsJournalledAfterTheDiskRecoveredComeBackAfterAKill) {
  const auto filler = [](const QString& folder) { return folder + QStringLiteral("/filler"); };
  const NoRoomCase cases[] = {
      {"a file system full (tmpfs)",
       [&](const QString& folder) {
         if (::geteuid() != 0) {
           std::fprintf(stderr, "not root: no tmpfs can be mounted, that case is left out\n");
           return false;
         }
         if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
           return false;
         QFile fill(filler(folder));
         if (!fill.open(QIODevice::WriteOnly)) return false;
         const QByteArray block(4096, 'x');
         while (fill.write(block) == block.size() && fill.flush()) {
         }
         return true;
       },
       [](const QString&) {}, [&](const QString& folder) { QFile::remove(filler(folder)); },
       [](const QString& folder) { ::umount(QFile::encodeName(folder).constData()); }},
      {"the file size limit", [](const QString&) { return true; },
       [](const QString&) {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 0;
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       [](const QString&) {
         rlimit limit{};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = limit.rlim_max;
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       [](const QString&) {}},
  };
  constexpr int kRefused = 50;
  constexpr int kLater = 80;
  const LogLayout layout = channelLayout();
  for (const NoRoomCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString logs = root.filePath(QStringLiteral("logs"));
    const QString journalFolder = root.filePath(QStringLiteral("journal"));
    QDir().mkpath(journalFolder);
    if (!c.takeRoom(journalFolder)) continue;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      c.inChild(journalFolder);
      RunJournal journal(journalFolder);
      journal.startRun(layout, logs, kRunStart);
      for (int i = 0; i < kRefused; ++i) journal.appendRow(10.0 * i, {{1.0 * i, true}});
      if (!eventually([&] { return journal.rowsNotJournalled() == kRefused; })) ::_exit(3);
      // 記録保護: 停止 (…)
      if (journal.failure().isEmpty() || journal.failureError() == 0) ::_exit(4);
      c.giveRoom(journalFolder);
      for (int i = kRefused; i < kRefused + kLater; ++i)
        journal.appendRow(10.0 * i, {{1.0 * i, true}});
      const QString segment = journalFolder + u'/' + journalSegments(journalFolder).value(0);
      // 記録保護: 有効 again, with the later rows on the disk.
      if (!eventually([&] {
            return journal.failure().isEmpty() && journal.failureError() == 0 &&
                   readJournalSegment(segment).rows.size() == kLater;
          }))
        ::_exit(5);
      ::kill(::getpid(), SIGKILL);
      ::_exit(6);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    const JournalRecovery recovery = recoverJournal(journalFolder, kRunStart.addDays(1));
    ASSERT_EQ(recovery.written.size(), 1);
    std::vector<int> later;
    for (int i = kRefused; i < kRefused + kLater; ++i) later.push_back(10 * i);
    EXPECT_EQ(rowTimes(readFile(recovery.written[0])), later);
    EXPECT_EQ(recovery.rowsUnread, kRefused);
    ASSERT_EQ(recovery.kept.size(), 1u);
    EXPECT_TRUE(recovery.kept[0].reason.contains(QString::number(kRefused)));
    EXPECT_TRUE(journalRecoveryText(recovery).contains(
        QStringLiteral("%1 行を読み出せませんでした").arg(kRefused)));
    c.cleanUp(journalFolder);
  }
}

// Entries named like segments that cannot be read as one: each is named with the reason, the
// message never says every row was read, and one that may be mended stays for the next start.
TEST(JournalRecovery, AnEntryThatCannotBeReadIsNamedAndStaysUnlessItIsDamage) {
  struct UnreadableCase {
    const char* name;
    std::function<void(const QString& path, const std::string& segment)> make;
    bool asOtherUser;
    QString reason;
    bool stays;
    // Mends the entry; the next start then writes its rows.
    std::function<void(const QString& path)> mend;
  };
  const UnreadableCase cases[] = {
      {"a segment its reader may not read",
       [](const QString& path, const std::string& segment) {
         writeBytes(path, segment);
         ::chmod(QFile::encodeName(path).constData(), 0);
       },
       true, QStringLiteral("読み取りが許可されていません"), true,
       [](const QString& path) { ::chmod(QFile::encodeName(path).constData(), 0644); }},
      {"a folder", [](const QString& path, const std::string&) { QDir().mkpath(path); }, false,
       QStringLiteral("通常のファイルではありません"), true, nullptr},
      {"a FIFO",
       [](const QString& path, const std::string&) {
         ::mkfifo(QFile::encodeName(path).constData(), 0644);
       },
       false, QStringLiteral("通常のファイルではありません"), true, nullptr},
      {"a file larger than any segment",
       [](const QString& path, const std::string& segment) {
         writeBytes(path, segment);
         ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), kJournalSegmentCap + 1), 0);
       },
       false, QStringLiteral("大きすぎます"), false, nullptr},
  };
  const LogLayout layout = channelLayout();
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString logs = root.filePath(QStringLiteral("logs"));
    const QString journalFolder = root.filePath(QStringLiteral("journal"));
    QDir().mkpath(journalFolder);
    QDir().mkpath(logs);
    // Open to the other user, who writes the readable segment's file.
    for (const QString& folder : {root.path(), logs, journalFolder})
      ::chmod(QFile::encodeName(folder).constData(), 0777);
    const QString name = QStringLiteral("run-20241216112310000-7-000000.kjr");
    const QString path = journalFolder + u'/' + name;
    Segment segment = segmentOfARun(layout, logs, true);
    c.make(path, segment.bytes);
    // A readable segment of a later run beside it.
    writeBytes(journalFolder + QStringLiteral("/run-20241216122310000-8-000000.kjr"),
               segmentOfARun(layout, logs, true).bytes);

    const auto check = [&] {
      const JournalRecovery recovery = recoverJournal(journalFolder, kRunStart.addDays(1));
      const QString text = journalRecoveryText(recovery);
      const std::vector<LogFailure>& named = c.stays ? recovery.unread : recovery.kept;
      const QString where = c.stays ? path : journalFolder + QStringLiteral("/damaged/") + name;
      const bool held = recovery.written.size() == 1 && named.size() == 1 &&
                        named[0].path == where && named[0].reason.startsWith(c.reason) &&
                        text.contains(where + QStringLiteral(" (") + c.reason) &&
                        !text.contains(QStringLiteral("すべての行を読み出しました")) &&
                        text.contains(QStringLiteral("行数")) &&
                        QFileInfo::exists(path) == c.stays && recovery.rowsUncounted != c.stays;
      if (!held) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      return held;
    };
    EXPECT_TRUE(c.asOtherUser ? holdsAsOtherUser(check) : check());
    if (c.mend) {
      c.mend(path);
      const JournalRecovery mended = recoverJournal(journalFolder, kRunStart.addDays(2));
      ASSERT_EQ(mended.written.size(), 1);
      EXPECT_EQ(rowTimes(readFile(mended.written[0])).size(), static_cast<std::size_t>(kRows));
      EXPECT_TRUE(mended.unread.empty());
      EXPECT_FALSE(QFileInfo::exists(path));
    }
  }
}

// A FIFO in a segment's place does not hold up a reader that follows segments.
TEST(RunJournal, AFollowingReaderPassesOverAFifo) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("run-x-000000.kjr"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
  JournalSegment segment;
  EXPECT_EQ(readJournalSegmentFrom(path, 0, segment), 0);
  EXPECT_TRUE(segment.rows.empty());
}

// The second of three files of a run cannot be written at the first start: the third waits with
// it, so at the next start the run's files are numbered in the order of their rows.
TEST(JournalRecovery, ARunsFilesAreNumberedByTheirRowsAfterAFileFailed) {
  QTemporaryDir root;
  const QString logs = root.filePath(QStringLiteral("logs"));
  const QString journalFolder = root.filePath(QStringLiteral("journal"));
  const QDateTime start(QDate(2024, 12, 16), QTime(9, 10, 0));
  {
    RunJournal journal(journalFolder);
    journal.startRun(channelLayout(), logs, start);
    journal.appendRow(1, {{1.0, true}});
    journal.endSegment();
    // A buffer whose file is larger than the files the first start may write.
    for (int i = 0; i < 400; ++i) journal.appendRow(2 + i, {{2.0, true}});
    journal.endSegment();
    journal.appendRow(1000, {{3.0, true}});
    journal.endRun();
  }
  ASSERT_EQ(journalSegments(journalFolder).size(), 3);

  // Files past 2000 bytes are refused while the first start recovers.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = 2000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const JournalRecovery first = recoverJournal(journalFolder, start.addDays(1));
  limit.rlim_cur = soft;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(first.written, QStringList{logs + QStringLiteral("/SD24121609-001.csv")});
  EXPECT_EQ(first.failures.size(), 2u);
  EXPECT_EQ(journalSegments(journalFolder).size(), 2);
  EXPECT_TRUE(journalRecoveryText(first).contains(QStringLiteral("次回の起動時に再び")));

  const JournalRecovery next = recoverJournal(journalFolder, start.addDays(2));
  ASSERT_EQ(next.written, (QStringList{logs + QStringLiteral("/SD24121609-002.csv"),
                                       logs + QStringLiteral("/SD24121609-003.csv")}));
  EXPECT_EQ(rowTimes(readFile(next.written[0])).size(), 400u);
  EXPECT_EQ(rowTimes(readFile(next.written[1])), std::vector<int>{1000});
  EXPECT_TRUE(journalSegments(journalFolder).isEmpty());
}

}  // namespace
}  // namespace kestrine::test
