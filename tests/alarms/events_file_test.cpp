/*
 * Writes alarm events through EventsFile and reads them back with readEventsFile, so that both
 * sides are held to the same line format. An event goes to the CSV file of its own calendar day,
 * which starts with a title line, and text is stored as CP932. Other tests add damaged bytes
 * without the writer, or place a FIFO or folder at the path, then check what the reader skips and
 * what the writer refuses. The tests work in temporary folders of their own, and the file name
 * follows from the event's date.
 */
#include "alarms/events_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "common/cp932.h"

namespace kestrine {
namespace {

// Without a time zone argument QDateTime takes these as local time.
QDateTime at(int day, int hour, int minute, int second, int ms) {
  return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second, ms));
}

// Between them the events bring a comma and quotes inside a text, a negative value, a missing
// value and an empty message, and all three fall on one day.
std::vector<AlarmEvent> sampleEvents() {
  return {
      {at(18, 9, 5, 7, 42), 1234.5, AlarmEventKind::Raise, QStringLiteral("槽1 温度上限"),
       QStringLiteral("プローブ1-3"), 80.25,
       QStringLiteral("上限 80.0 を超えました, 確認してください")},
      {at(18, 9, 5, 9, 0), 3000, AlarmEventKind::Clear, QStringLiteral("\"圧力\",下限"),
       QStringLiteral("ch2"), -0.1, QStringLiteral("戻りました")},
      {at(18, 9, 6, 0, 1), 53001, AlarmEventKind::Acknowledge, QStringLiteral("槽1 温度上限"),
       QStringLiteral("プローブ1-3"), std::nullopt, QString()},
  };
}

// A file that cannot be opened gives empty bytes, so the title checks on it fail.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Goes around EventsFile to plant bytes it would not write. A failed ASSERT leaves just this
// helper; the calling test runs on.
void appendRaw(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray titleBytes() {
  return toCp932(EventsFile::titleLine() + QStringLiteral("\r\n"));
}

TEST(EventsFile, EventsComeBackAsWrittenInCp932LinesUnderOneTitle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<AlarmEvent> events = sampleEvents();
  EventsFile file(dir.path());
  ASSERT_TRUE(file.append(events[0])) << file.reason().toStdString();
  // This second append is a batch to a file that already has its title.
  ASSERT_TRUE(file.append(std::span(events).subspan(1))) << file.reason().toStdString();
  const QString path = dir.filePath(QStringLiteral("events-20261218.csv"));
  EXPECT_EQ(file.path(), path);

  const QByteArray bytes = fileBytes(path);
  EXPECT_TRUE(bytes.startsWith(titleBytes()));
  EXPECT_EQ(bytes.count(titleBytes()), 1);
  // One title and three events; a line break leaking out of a text would raise the count.
  EXPECT_EQ(bytes.count("\r\n"), 4);
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  // U+FFFD is what a decoder puts in place of bytes it cannot map.
  EXPECT_FALSE(fromCp932(bytes).contains(QChar(0xFFFD)));
  // The message holds a comma and is quoted, while the other fields stand bare.
  EXPECT_TRUE(
      bytes.contains(toCp932(QStringLiteral("2026/12/18 09:05:07.042,1234.5,発生,槽1 "
                                            "温度上限,プローブ1-3,80.25,\"上限 80.0 を超えました, "
                                            "確認してください\"\r\n"))));

  const EventsRead read = readEventsFile(path);
  ASSERT_TRUE(read.file.ok());
  EXPECT_EQ(read.events, events);
  EXPECT_EQ(read.skippedLines, 0);
  EXPECT_FALSE(read.tornEnd);
}

TEST(EventsFile, AppendsAcrossOpensWithTheTitleOnceAndEachDayInItsOwnFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<AlarmEvent> events = sampleEvents();
  {
    EventsFile file(dir.path());
    ASSERT_TRUE(file.append(events[0]));
  }
  {
    // A new object has to notice that the file already exists and leave the title out.
    EventsFile file(dir.path());
    AlarmEvent nextDay = events[2];
    // Midnight exactly belongs to the new day, so this one batch is split across two files.
    nextDay.clock = at(19, 0, 0, 0, 0);
    const std::vector<AlarmEvent> batch = {events[1], nextDay};
    ASSERT_TRUE(file.append(batch)) << file.reason().toStdString();
    // After a batch over two days, path() names the file of the last event written.
    EXPECT_EQ(file.path(), dir.filePath(QStringLiteral("events-20261219.csv")));
    events[2] = nextDay;
  }
  const QString first = dir.filePath(QStringLiteral("events-20261218.csv"));
  const QString second = dir.filePath(QStringLiteral("events-20261219.csv"));
  EXPECT_EQ(fileBytes(first).count(titleBytes()), 1);
  EXPECT_EQ(fileBytes(second).count(titleBytes()), 1);
  EXPECT_EQ(readEventsFile(first).events,
            std::vector<AlarmEvent>(events.begin(), events.begin() + 2));
  EXPECT_EQ(readEventsFile(second).events, std::vector<AlarmEvent>{events[2]});
}

TEST(EventsFile, ALineCutShortIsLeftOutAndTheNextEventStillGetsItsOwnLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<AlarmEvent> events = sampleEvents();
  const QString path = dir.filePath(QStringLiteral("events-20261218.csv"));
  {
    EventsFile file(dir.path());
    ASSERT_TRUE(file.append(std::span(events).first(2)));
  }
  // Cut inside an open quote and inside a double-byte character.
  QByteArray torn = toCp932(QStringLiteral("2026/12/18 09:05:08.000,2000,発生,\"槽"));
  // The last character takes two bytes in CP932; dropping one leaves its lead byte alone at the
  // end of the file.
  torn.chop(1);
  appendRaw(path, torn);

  EventsRead read = readEventsFile(path);
  ASSERT_TRUE(read.file.ok());
  EXPECT_EQ(read.events, std::vector<AlarmEvent>(events.begin(), events.begin() + 2));
  // Text after the last line end is reported as torn and left out of the skipped count.
  EXPECT_TRUE(read.tornEnd);
  EXPECT_EQ(read.skippedLines, 0);

  {
    EventsFile file(dir.path());
    ASSERT_TRUE(file.append(events[2]));
  }
  // The append ended the cut line before writing its own. The cut line is now a whole line that
  // does not parse, so it moves from torn to skipped, and the new event is read intact.
  read = readEventsFile(path);
  EXPECT_EQ(read.events, events);
  EXPECT_FALSE(read.tornEnd);
  EXPECT_EQ(read.skippedLines, 1);
}

TEST(EventsFile, ATextWithALineBreakStaysOnItsEventsLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  AlarmEvent event = sampleEvents()[0];
  event.message = QStringLiteral("一行目\r\n\"二行目\"");
  EventsFile file(dir.path());
  ASSERT_TRUE(file.append(event));
  const EventsRead read = readEventsFile(file.path());
  ASSERT_EQ(read.events.size(), 1u);
  // CR and LF become one space each, hence two; the quotes survive.
  EXPECT_EQ(read.events[0].message, QStringLiteral("一行目  \"二行目\""));
  EXPECT_EQ(read.skippedLines, 0);
}

TEST(EventsFile, ReaderSkipsLinesThatAreNotEventsAndKeepsTheRest) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<AlarmEvent> events = sampleEvents();
  const QString path = dir.filePath(QStringLiteral("events-20261218.csv"));
  EventsFile file(dir.path());
  ASSERT_TRUE(file.append(events[0]));
  // Each line breaks one rule and ends in CRLF, so each costs one skipped line. The open quote in
  // the last one must not swallow the lines after it.
  const QString damaged[] = {
      QStringLiteral("2026/12/18 09:05:07.042,1,発生,a,b,1"),         // a field short
      QStringLiteral("2026/12/18 09:05:07.042,1,発生,a,b,1,m,x"),     // a field over
      QStringLiteral("2026/12/18 09:05:07.042,1,鳴動,a,b,1,m"),       // unknown kind
      QStringLiteral("2026/13/18 09:05:07.042,1,発生,a,b,1,m"),       // no such month
      QStringLiteral("2026/12/18 09:05:07.042,1x,発生,a,b,1,m"),      // elapsed not a number
      QStringLiteral("2026/12/18 09:05:07.042,1,発生,a,b,0x10,m"),    // value not a number
      QStringLiteral("2026/12/18 09:05:07.042,1,発生,\"a\"b,c,1,m"),  // text after a closing quote
      QStringLiteral("2026/12/18 09:05:07.042,1,発生,\"a,b,c,1,m"),   // a quote left open
  };
  for (const QString& line : damaged) appendRaw(path, toCp932(line + QStringLiteral("\r\n")));
  appendRaw(path, "\x81\xff\x82,\xa0\r\n");  // not CP932
  // Blank lines, with either line end, do not count as skipped.
  appendRaw(path, "\r\n\n");
  ASSERT_TRUE(file.append(std::span(events).subspan(1)));

  const EventsRead read = readEventsFile(path);
  EXPECT_EQ(read.events, events);
  // Eight damaged lines and the one that is not CP932 make nine.
  EXPECT_EQ(read.skippedLines, int(std::size(damaged)) + 1);
  EXPECT_FALSE(read.tornEnd);
}

// A plain open of a FIFO for writing waits until somebody reads it, so without a reader a careless
// writer would hang here. With a reader present such an open succeeds, and the file type has to
// give it away.
TEST(EventsFile, SomethingElseInTheFilesPlaceIsRefusedAtOnceAndLeftAsItIs) {
  struct Case {
    const char* name;
    bool fifo;
    bool reader;
  } const cases[] = {
      {"FIFO nobody reads", true, false},
      {"FIFO with a reader", true, true},
      {"folder", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("events-20261218.csv"));
    const QByteArray at = QFile::encodeName(path);
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
      if (c.reader) {
        // O_NONBLOCK lets the read end open with no writer there and keeps the read below from
        // waiting.
        reader = ::open(at.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      }
    } else {
      ASSERT_TRUE(QDir().mkdir(path));
    }
    EventsFile file(dir.path());
    EXPECT_FALSE(file.append(sampleEvents()[0]));
    EXPECT_FALSE(file.reason().isEmpty());
    if (c.fifo) {
      // The exact text is pinned for the FIFO cases; a folder just needs some reason.
      EXPECT_EQ(file.reason(), QStringLiteral("通常のファイルではありません"));
    }
    if (reader >= 0) {
      char byte;
      // 0 means that no writer is connected and -1 that nothing could be read; 1 would mean the
      // append had put data into the FIFO.
      EXPECT_LE(::read(reader, &byte, 1), 0);
      ::close(reader);
    }
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link put in its place would show up too.
    ASSERT_EQ(::lstat(at.constData(), &info), 0);
    EXPECT_EQ(c.fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
    EXPECT_EQ(readEventsFile(path).file.check, FileCheck::NotRegular);
  }
}

TEST(EventsFile, ReaderIsHeldToItsCap) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EventsFile file(dir.path());
  ASSERT_TRUE(file.append(sampleEvents()[0]));
  const qint64 size = QFileInfo(file.path()).size();
  // The cap is inclusive: a file of exactly that size is read, while a cap one byte smaller
  // refuses it whole, with no partial events.
  EXPECT_TRUE(readEventsFile(file.path(), size).file.ok());
  const EventsRead over = readEventsFile(file.path(), size - 1);
  EXPECT_EQ(over.file.check, FileCheck::TooLarge);
  EXPECT_TRUE(over.events.empty());
  EXPECT_EQ(readEventsFile(dir.filePath(QStringLiteral("events-20000101.csv"))).file.check,
            FileCheck::Missing);
}

TEST(EventsFile, ABatchWithAnEventWithoutAClockIsRefusedWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<AlarmEvent> events = sampleEvents();
  events[1].clock = QDateTime();
  EventsFile file(dir.path());
  // The first event is valid, yet it is not written either: the folder stays empty, without even a
  // title line.
  EXPECT_FALSE(file.append(events));
  EXPECT_FALSE(file.reason().isEmpty());
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_FALSE(file.append(events[1]));
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  // A refusal does not spoil the object; the next good append works and clears the reason.
  ASSERT_TRUE(file.append(events[0]));
  EXPECT_TRUE(file.reason().isEmpty());
  EXPECT_EQ(readEventsFile(file.path()).events, std::vector<AlarmEvent>{events[0]});
}

}  // namespace
}  // namespace kestrine
