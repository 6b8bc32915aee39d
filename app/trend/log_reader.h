// Reads the log files this program writes (CSV, and the Excel 97-2003 workbooks of its own
// workbook layer) back into rows for the trend: every layout (bit, channel, analog log), several
// files of one run put in time order. What cannot be read (a file of another kind, a damaged
// row) is named in `problems` and skipped; the rest is still read. Plain functions, no window.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "trend/trend_series.h"

namespace kestrine::trend {

struct TrendLog {
  SeriesList series;
  // One elapsed time (ms since the run start) per row, and series.size() values per row; NaN
  // where the log holds no value (a device lost at that moment).
  std::vector<double> times;
  std::vector<double> values;
  QString comment;
  // The run start on the local clock as far as the files tell it (each file's date is the moment
  // it was written, just after its last row); invalid when no file gave a date.
  QDateTime runStart;
  // The files whose rows were taken, in time order.
  QStringList files;
  QStringList problems;

  std::size_t rowCount() const { return times.size(); }
  double value(std::size_t row, std::size_t column) const {
    return values[row * series.size() + column];
  }
};

// One file, CSV or workbook (told apart by its first bytes); `name` is used in the messages.
TrendLog readLogBytes(const QByteArray& bytes, const QString& name);
// Opened without blocking and only when it is a regular file within kLargestLog; a CSV file is
// read a piece at a time, so only its table is held, never its text.
TrendLog readLogFile(const QString& path);
// Several files of one run in the order of their elapsed times; a file whose columns differ from
// the first one's, or whose rows overlap another file's, is left out with a message.
TrendLog readLogFiles(const QStringList& paths);

// Well above the largest log the program writes (a full bit-log workbook is about 36 MB).
inline constexpr qint64 kLargestLog = qint64{128} << 20;

// The parts of the readers, for their tests.
namespace detail {

// What a CSV file may cost. A line longer than any the program writes is never held: in the head
// the file is refused, as a row it is a damaged row. The table of values may take twice the
// file's size and a little more (a logged row takes about half the bytes of its values, an empty
// cell fewer); a file of more values is refused, so a file of empty cells cannot take eight
// times its size.
struct CsvLimits {
  qsizetype longestLine = qsizetype{1} << 20;
  // Bytes of times and values; negative: tableBytesFor(the file's size).
  qint64 tableBytes = -1;
  // Bytes read from a file at a time.
  qsizetype piece = qsizetype{1} << 20;
};
inline qint64 tableBytesFor(qint64 fileSize) {
  return 2 * fileSize + (qint64{32} << 20);
}

TrendLog readCsvLog(const QByteArray& bytes, const QString& name, const CsvLimits& limits = {});
// Reads `fd` (a regular file of `size` bytes by fstat) to its end, at most kLargestLog bytes.
TrendLog readCsvFile(int fd, qint64 size, const QString& name, const CsvLimits& limits = {});
TrendLog readWorkbookLog(const QByteArray& bytes, const QString& name);
bool looksLikeCompoundFile(const QByteArray& bytes);
// The most a log of this program holds: 128 data columns (16 boards of 8 bits), and in a workbook
// 20001 rows. A file with more is none of its logs, and no table is made for more.
inline constexpr int kMaxLogColumns = 128;
inline constexpr int kMaxWorkbookRows = 20001;

// The messages and the steps both readers share.
// "<name>: 読めません: <why>", for a file refused whole.
QString unreadable(const QString& name, const QString& why);
QString notOurLog(const QString& name);
// The name of a bit or probe input column whose device the file does not number: the device's
// place among the logged ones, in words that do not read as a device number ("2台目 b5").
QString placeName(SeriesInfo::Kind kind, int place, int sub);
// Whether a row's elapsed time can follow the rows read so far: a number of milliseconds from
// zero up to about 30 years, not before the last row's.
bool acceptableTime(const TrendLog& log, double time);
// The rows of a file that could not be read: how many, and the first few by number (a file of
// damaged lines keeps no list as long as itself).
struct DamagedRows {
  static constexpr qsizetype kNamed = 10;
  qsizetype count = 0;
  QStringList first;
  void add(qsizetype row) {
    if (count++ < kNamed) first << QString::number(row);
  }
};
QString skippedRows(const QString& name, const DamagedRows& rows);
// Names the file as read when it gave rows, and dates the run start from the moment it was
// written, just after its last row.
void finishFile(TrendLog& log, const QString& name, const DamagedRows& damaged,
                const QDateTime& written);
}  // namespace detail

}  // namespace kestrine::trend
