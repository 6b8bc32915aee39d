// Opening logs of about 100 MB in the trend, as the viewer does: the file read through
// readLogFile and its rows taken into a history, each time in a child process of its own so that
// its peak memory (resident set above the child's start) is its alone. Shapes: only newlines, many
// valid rows, one long comma line, and for workbooks the records and strings that cost the most.
// Goal: read or refused within 2 s per 100 MB and 2 x the file's size + 100 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "bench/support/child_sample.h"
#include "bench/support/figures.h"
#include "tests/trend/handmade_workbook.h"
#include "trend/log_reader.h"
#include "trend/trend_history.h"

using namespace kestrine;

namespace {

constexpr int kRepeats = 3;
constexpr qint64 kSize = qint64{100} << 20;
constexpr double kMegabyte = 1024.0 * 1024.0;

const QByteArray kCsvHead = "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\n";

// Writes `head`, then `piece(i)` for i = 0, 1 ... until the file holds `size` bytes.
void writeFile(const QString& path, const QByteArray& head,
               const std::function<QByteArray(qint64)>& piece, qint64 size,
               const QByteArray& tail = {}) {
  // The file ends at the first piece that brings head, pieces and tail to `size`, so it can run
  // over by less than one piece. With no head and pieces of 4096 bytes, 25600 pieces give exactly
  // 104857600 bytes.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) std::abort();
  file.write(head);
  qint64 written = head.size();
  QByteArray buffer;
  for (qint64 i = 0; written + buffer.size() + tail.size() < size; ++i) {
    buffer += piece(i);
    // Pieces are gathered to a little over 1 MiB per write, which keeps this process small while
    // it makes a file of 100 MB.
    if (buffer.size() > (1 << 20)) {
      written += file.write(buffer);
      buffer.clear();
    }
  }
  file.write(buffer);
  file.write(tail);
}

// Each board name is followed by seven empty cells, so 16 boards span 16 x 8 = 128 columns, the
// same number as the bit names in the line below them. bitRow and lostBitRow must keep to that
// width.
QByteArray bitCsvHead() {
  QByteArray csv = kCsvHead + "\r\n          ";
  for (int d = 0; d < 16; ++d)
    csv += ",ch" + QByteArray::number(d) + ",,,,,,,                     ";
  csv += "\r\n\x8E\x9E\x8A\xD4[ms]  ,";
  for (int c = 0; c < 128; ++c) csv += "b" + QByteArray::number(c % 8) + " ,";
  return csv + "\r\n";
}

// Column c shows bit c % 8 of the row number, so row 5 reads 1,0,1,0,0,0,0,0 on all 16 boards. A
// row takes 9 + 3 + 128 x 4 + 2 = 526 bytes, which gives about 199000 rows in the file.
QByteArray bitRow(qint64 r) {
  QByteArray row = QByteArray::number(r * 10).rightJustified(9, ' ') + " , ";
  for (int c = 0; c < 128; ++c) row += QByteArray::number((r >> (c % 8)) & 1) + " , ";
  return row + "\r\n";
}

QByteArray channelCsvHead() {
  QByteArray csv = kCsvHead;
  // The literal is split before the c because a hex escape takes in all the hex digits that follow
  // it, and c is one.
  for (int d = 0; d < 16; ++d) csv += "ch" + QByteArray::number(d) + " \x81\x46" + "c\r\n";
  csv += "\r\n\x8E\x9E\x8A\xD4[ms]  ,";
  for (int d = 0; d < 16; ++d) csv += "ch" + QByteArray::number(d) + " ,";
  return csv + "\r\n";
}

QByteArray channelRow(qint64 r) {
  QByteArray row = QByteArray::number(r * 10).rightJustified(9, ' ');
  // The separator stands before the value here, so the row has no trailing comma, unlike a bit
  // row. Row 3 gives channel 1 the value 3 x 0.125 - 1 = -0.625.
  for (int d = 0; d < 16; ++d) row += " , " + QByteArray::number(r * 0.125 - d, 'g', 10);
  return row + "\r\n";
}

// A bit log whose devices were all lost: every cell empty, the fewest bytes per value a logged
// row has.
QByteArray lostBitRow(qint64 r) {
  // 9 + 3 + 128 x 3 + 2 = 398 bytes against the 526 of a bit row, so a file of the same size holds
  // about a third more rows, and as many more values to store.
  QByteArray row = QByteArray::number(r * 10).rightJustified(9, ' ') + " , ";
  for (int c = 0; c < 128; ++c) row += " , ";
  return row + "\r\n";
}

// A sheet stream of `cells` and the head of a bit log of 128 columns, in a compound file.
QByteArray workbookWith(const std::function<void(test::handmade::Biff&)>& cells,
                        const std::function<void(test::handmade::Biff&)>& globals = {}) {
  // The stream has two parts: the workbook's own records up to the first eof, then the sheet. The
  // labels fill rows 0 and 6, counted from 0, so `cells` has to start its data at row 7, with the
  // time in column 0 and the bits in columns 1 to 128.
  test::handmade::Biff s;
  s.bof(0x0005);
  // The default is an empty function, and calling one would throw.
  if (globals) globals(s);
  s.boundSheet().eof().sheetStartsHere().bof(0x0010);
  s.label(0, 7, QStringLiteral("2024/12/16 9:41:07"));
  s.label(6, 0, QStringLiteral("経過時間 [ms]"));
  for (int c = 1; c <= 128; ++c) s.label(6, c, QStringLiteral("b%1").arg((c - 1) % 8));
  cells(s);
  return test::handmade::compound(s.eof().stream());
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short file would be measured as if it were whole, so a failed write ends the run.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
}

// What the render thread does with logs: read them, then take their rows into a history.
std::size_t open(const QString& path) {
  const trend::TrendLog log = trend::readLogFiles({path});
  const std::size_t width = log.series.size();
  // The log stays alive while the history is filled, so the peak takes in both.
  trend::TrendHistory history(static_cast<int>(width));
  // The period is the median spacing of the times, set before the first row goes in.
  history.setRowPeriod(trend::medianSpacing(log.times));
  for (std::size_t row = 0; row < log.rowCount(); ++row)
    history.append(log.times[row], std::span<const double>(&log.values[row * width], width));
  std::printf("  rows %zu, problems: %s\n", log.rowCount(),
              qUtf8Printable(log.problems.join(QStringLiteral(" / ")).left(160)));
  // Flushed here, so that the line does not depend on how the child process ends.
  std::fflush(stdout);
  return log.rowCount() + static_cast<std::size_t>(log.problems.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  const auto path = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
  using Biff = test::handmade::Biff;
  const struct {
    const char* name;
    const char* file;
    std::function<void(const QString&)> make;
  } inputs[] = {
      {"CSV, only newlines", "newlines.csv",
       [](const QString& p) {
         writeFile(
             p, {}, [](qint64) { return QByteArray(4096, '\n'); }, kSize);
       }},
      {"CSV, a bit log's head, then only newlines", "head-newlines.csv",
       [](const QString& p) {
         writeFile(
             p, bitCsvHead(), [](qint64) { return QByteArray(4096, '\n'); }, kSize);
       }},
      {"CSV, bit log of 16 boards, valid rows", "bits.csv",
       [](const QString& p) { writeFile(p, bitCsvHead(), bitRow, kSize); }},
      {"CSV, channel log of 16 boards, valid rows", "channels.csv",
       [](const QString& p) { writeFile(p, channelCsvHead(), channelRow, kSize); }},
      {"CSV, bit log of 16 lost boards, empty cells", "lost.csv",
       [](const QString& p) { writeFile(p, bitCsvHead(), lostBitRow, kSize); }},
      {"CSV, one comma line", "commas.csv",
       [](const QString& p) {
         writeFile(
             p, {}, [](qint64) { return QByteArray(4096, ','); }, kSize);
       }},
      {"CSV, a bit log's head, then one comma line", "head-commas.csv",
       [](const QString& p) {
         // The comma line stands between two valid rows. The tail first ends it with a line break
         // and then adds row 1, so the reader has to get past the long line to find the last row.
         writeFile(
             p, bitCsvHead() + bitRow(0), [](qint64) { return QByteArray(4096, ','); }, kSize,
             "\r\n" + bitRow(1));
       }},
      {"workbook, rows of 128 numbers past the last row of a log", "numbers.xls",
       [](const QString& p) {
         writeBytes(p, workbookWith([](Biff& s) {
                      // Stopping 1 MiB short leaves room for the closing record and the compound
                      // file around the stream. Row 65535 is the last that the format can address.
                      for (int r = 7; r < 65536 && s.size() < kSize - (1 << 20); ++r)
                        for (int c = 0; c <= 128; ++c) s.number(r, c, c == 0 ? r * 10.0 : c & 1);
                    }));
       }},
      {"workbook, MULRK rows written over and over", "mulrk.xls",
       [](const QString& p) {
         writeBytes(p, workbookWith([](Biff& s) {
                      // Layout of the payload: row (2 bytes), first column (2), 128 cells of a
                      // 2-byte format index and a 4-byte value, last column (2), which makes 6 + 6
                      // x 128 = 774 bytes.
                      QByteArray d(6 + 6 * 128, '\0');
                      for (int i = 0; s.size() < kSize - (1 << 20); ++i) {
                        // Rows 7 to 20007 are written, then row 7 again. As 20001 is odd, a row's
                        // values change from one pass to the next: row 7 gets 0 at i = 0 and 1 at
                        // i = 20001.
                        test::handmade::put16(d, 0, static_cast<std::uint16_t>(7 + i % 20001));
                        test::handmade::put16(d, 2, 1);
                        // Bit 1 of an RK value marks an integer held in the upper 30 bits, so 2
                        // stands for 0 and 6 for 1. The first cell's value lies at offset 6, after
                        // its format index.
                        for (int c = 0; c < 128; ++c)
                          test::handmade::put32(d, 4 + 6 * c + 2,
                                                static_cast<std::uint32_t>((i & 1) << 2 | 2));
                        test::handmade::put16(d, 4 + 6 * 128, 128);
                        s.record(0x00BD, d);
                      }
                    }));
       }},
      {"workbook, empty records only", "empty-records.xls",
       [](const QString& p) {
         writeBytes(p, workbookWith([](Biff& s) {
                      while (s.size() < kSize - (1 << 20)) s.record(0x0000, {});
                    }));
       }},
      {"workbook, a shared-string table of empty strings", "strings.xls",
       [](const QString& p) {
         writeBytes(p, workbookWith([](Biff&) {},
                                    [](Biff& s) {
                                      // 8224 bytes is the largest payload of a record in this
                                      // format, so the table runs on in continuation records.
                                      QByteArray part(8224, '\0');
                                      QByteArray first(8, '\0');
                                      // Both counts claim 2147483647 strings, while only some 34
                                      // million headers of 3 bytes fit in the file. A reader that
                                      // reserved memory by the count would go far past the goal.
                                      test::handmade::put32(first, 0, 0x7FFFFFFF);
                                      test::handmade::put32(first, 4, 0x7FFFFFFF);
                                      s.record(0x00FC, first + part.left(8216));
                                      // Each empty string: 3 bytes of header, none of text.
                                      while (s.size() < kSize - (2 << 20))
                                        s.record(0x003C, part.left(8223));
                                    }));
       }},
  };
  bench::reportLoadAverage("before");
  for (const auto& input : inputs) {
    const QString file = path(input.file);
    // The file is made here, outside the measured child, so neither the time nor the memory of
    // making it counts.
    input.make(file);
    const qint64 size = QFile(file).size();
    std::printf("%s (%lld bytes)\n", input.name, static_cast<long long>(size));
    const double sizeMb = static_cast<double>(size) / kMegabyte;
    // The goals follow the size the file really has, as the workbooks do not hit kSize exactly. A
    // file of 100 MB may take 2000 ms and 2 x 100 + 100 = 300 MB.
    const double msGoal = 2000.0 * sizeMb / 100.0;
    const double mbGoal = 2.0 * sizeMb + 100.0;
    std::vector<double> ms, mb;
    for (int r = 0; r < kRepeats; ++r) {
      const bench::Sample s = bench::measureInChild([&] { return open(file); }, r != 0);
      ms.push_back(s.ms);
      mb.push_back(s.mb);
    }
    // Removed before the next input is made, so the folder holds one file of 100 MB at a time.
    QFile::remove(file);
    char msTarget[32], mbTarget[32];
    std::snprintf(msTarget, sizeof msTarget, "<= %.0f", msGoal);
    std::snprintf(mbTarget, sizeof mbTarget, "<= %.0f", mbGoal);
    bench::reportSpread("  open: read and history built", ms, "ms", msTarget,
                        [&](double m) { return m <= msGoal; });
    bench::reportSpread("  open: peak memory above the start", mb, "MB", mbTarget,
                        [&](double m) { return m <= mbGoal; });
  }
  bench::reportLoadAverage("after");
  return 0;
}
