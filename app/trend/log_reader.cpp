/*
 * Turns the log files of a run into one table of rows. readLogFile opens a path within limits and
 * looks at its first eight bytes to choose the workbook or the CSV reader; readLogFiles calls it
 * for each path, sorts the results by their first time and appends those that fit the first one.
 * Failures travel as text in `problems`, and a log without times counts as unread. The detail
 * functions supply the messages, the time check and the closing step of a read.
 */
#include "log_reader.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/bounded_file.h"

namespace kestrine::trend {

namespace detail {

QString unreadable(const QString& name, const QString& why) {
  return QStringLiteral("%1: 読めません: %2").arg(name, why);
}

QString notOurLog(const QString& name) {
  return unreadable(name, QStringLiteral("このプログラムのログではありません"));
}

QString placeName(SeriesInfo::Kind kind, int place, int sub) {
  return kind == SeriesInfo::Kind::Bit ? QStringLiteral("%1台目 b%2").arg(place + 1).arg(sub)
                                       : QStringLiteral("%1台目 入力%2").arg(place + 1).arg(sub);
}

// NaN fails both comparisons and is refused. A time equal to the last row's is accepted, so a log
// filled through this check stays in ascending order but may repeat a time.
bool acceptableTime(const TrendLog& log, double time) {
  // Far beyond any run, and small enough that every later step (whole milliseconds, bucket
  // numbers) stays within a 64-bit integer.
  constexpr double kLongestRunMs = 1e12;
  return time >= 0.0 && time <= kLongestRunMs && (log.times.empty() || time >= log.times.back());
}

QString skippedRows(const QString& name, const DamagedRows& rows) {
  return QStringLiteral("%1: 読めない行を飛ばしました (%2 行: %3)")
      .arg(name)
      .arg(rows.count)
      .arg(rows.first.join(QStringLiteral(", ")) +
           (rows.count > DamagedRows::kNamed ? QStringLiteral(" …") : QString()));
}

// Call it after the last row is in: the run start is `written` less the last elapsed time, so a
// file written at 10:01:30 whose last row is at 90000 ms began at 10:00:00. A file without a good
// row still reports its damaged ones but is not listed in `files`.
void finishFile(TrendLog& log, const QString& name, const DamagedRows& damaged,
                const QDateTime& written) {
  if (damaged.count > 0) log.problems << skippedRows(name, damaged);
  if (log.times.empty()) return;
  log.files << name;
  if (written.isValid())
    log.runStart = written.addMSecs(-static_cast<qint64>(std::llround(log.times.back())));
}

}  // namespace detail

TrendLog readLogBytes(const QByteArray& bytes, const QString& name) {
  if (detail::looksLikeCompoundFile(bytes)) return detail::readWorkbookLog(bytes, name);
  return detail::readCsvLog(bytes, name);
}

TrendLog readLogFile(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  TrendLog log;
  // A pipe would block the opening and a device would be read without end.
  const BoundedFile file = openBoundedFile(path, kLargestLog);
  switch (file.check) {
    case FileCheck::Ok:
      break;
    case FileCheck::NotRegular:
      log.problems << detail::unreadable(name, QStringLiteral("普通のファイルではありません"));
      return log;
    case FileCheck::TooLarge:
      log.problems << detail::unreadable(
          name, QStringLiteral("ログにしては大きすぎます (%1 MB)").arg(file.size >> 20));
      return log;
    case FileCheck::Missing:
    case FileCheck::Failed:
      log.problems << detail::unreadable(
          name, QStringLiteral("ファイルを開けませんでした (%1)").arg(file.reason()));
      return log;
  }
  char head[8] = {};
  // pread leaves the descriptor's offset where it was, so this look at the head takes nothing from
  // the CSV reader. A file shorter than eight bytes goes to the CSV reader as well.
  const ssize_t got = ::pread(file.fd, head, sizeof head, 0);
  if (got == sizeof head && detail::looksLikeCompoundFile(QByteArray(head, sizeof head))) {
    ::close(file.fd);
    // A workbook is read whole: its stream lies in sectors anywhere in the file.
    const BoundedFile whole = readBoundedFile(path, kLargestLog);
    // The path is opened a second time, so this can fail though the first opening succeeded.
    if (!whole.ok()) {
      log.problems << detail::unreadable(
          name, QStringLiteral("ファイルを開けませんでした (%1)").arg(whole.reason()));
      return log;
    }
    return detail::readWorkbookLog(whole.bytes, name);
  }
  log = detail::readCsvFile(file.fd, file.size, name);
  ::close(file.fd);
  return log;
}

TrendLog readLogFiles(const QStringList& paths) {
  std::vector<TrendLog> logs;
  TrendLog all;
  for (const QString& path : paths) {
    TrendLog log = readLogFile(path);
    all.problems += log.problems;
    // Logs without rows leave only their messages behind, which is what makes front() and back()
    // valid in the sort and the merge.
    if (!log.times.empty()) logs.push_back(std::move(log));
  }
  std::stable_sort(logs.begin(), logs.end(), [](const TrendLog& a, const TrendLog& b) {
    return a.times.front() < b.times.front();
  });
  // The rows of all files are moved or copied once into room made for them all, and each file's
  // table is let go as soon as it is copied, so the rows are never held twice.
  if (logs.size() == 1) {
    TrendLog& log = logs.front();
    all.series = std::move(log.series);
    all.comment = std::move(log.comment);
    all.runStart = log.runStart;
    all.files = std::move(log.files);
    all.times = std::move(log.times);
    all.values = std::move(log.values);
    return all;
  }
  std::size_t rows = 0;
  std::size_t values = 0;
  // Files refused further down are counted too, so the room reserved is an upper bound.
  for (const TrendLog& log : logs) {
    rows += log.times.size();
    values += log.values.size();
  }
  all.times.reserve(rows);
  all.values.reserve(values);
  for (TrendLog& log : logs) {
    const QString name = log.files.value(0);
    // The earliest file sets the columns, the comment and the run start; later ones are measured
    // against its columns, whose names are not compared.
    if (all.files.isEmpty()) {
      all.series = log.series;
      all.comment = log.comment;
      if (log.runStart.isValid()) all.runStart = log.runStart;
    } else if (log.series.size() != all.series.size() ||
               !std::equal(log.series.begin(), log.series.end(), all.series.begin(),
                           [](const SeriesInfo& a, const SeriesInfo& b) {
                             return a.kind == b.kind && a.device == b.device && a.sub == b.sub &&
                                    a.deviceNumbered == b.deviceNumbered;
                           })) {
      all.problems << QStringLiteral("%1: 列が最初のファイル (%2) と違うため読み込みませんでした")
                          .arg(name, all.files.front());
      continue;
    } else if (log.times.front() < all.times.back()) {
      all.problems
          << QStringLiteral(
                 "%1: 時間が他のファイルと重なるため読み込みませんでした (別の記録のファイル)")
                 .arg(name);
      continue;
    }
    // A file may begin at the very time the previous one ends: after a last row at 5000 ms, a
    // first row at 5000 is joined and one at 4999 is refused.
    all.files << name;
    all.times.insert(all.times.end(), log.times.begin(), log.times.end());
    all.values.insert(all.values.end(), log.values.begin(), log.values.end());
    log.times = {};
    log.values = {};
  }
  return all;
}

}  // namespace kestrine::trend
