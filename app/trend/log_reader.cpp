#include "log_reader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrine::trend {

namespace detail {

QString notOurLog(const QString& name) {
  return QStringLiteral("%1: このプログラムのログではありません (読み込みませんでした)").arg(name);
}

QString skippedRows(const QString& name, const QStringList& rows) {
  constexpr qsizetype kNamed = 10;
  return QStringLiteral("%1: 読めない行を飛ばしました (%2 行: %3)")
      .arg(name)
      .arg(rows.size())
      .arg(rows.mid(0, kNamed).join(QStringLiteral(", ")) +
           (rows.size() > kNamed ? QStringLiteral(" …") : QString()));
}

void finishFile(TrendLog& log, const QString& name, const QStringList& damaged,
                const QDateTime& written) {
  if (!damaged.isEmpty()) log.problems << skippedRows(name, damaged);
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
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    TrendLog log;
    log.problems
        << QStringLiteral("%1: ファイルを開けませんでした (%2)").arg(name, file.errorString());
    return log;
  }
  return readLogBytes(file.readAll(), name);
}

TrendLog readLogFiles(const QStringList& paths) {
  std::vector<TrendLog> logs;
  TrendLog all;
  for (const QString& path : paths) {
    TrendLog log = readLogFile(path);
    all.problems += log.problems;
    if (!log.times.empty()) logs.push_back(std::move(log));
  }
  std::stable_sort(logs.begin(), logs.end(), [](const TrendLog& a, const TrendLog& b) {
    return a.times.front() < b.times.front();
  });
  for (TrendLog& log : logs) {
    const QString name = log.files.value(0);
    if (all.files.isEmpty()) {
      all.series = log.series;
      all.comment = log.comment;
      if (log.runStart.isValid()) all.runStart = log.runStart;
    } else if (log.series.size() != all.series.size() ||
               !std::equal(log.series.begin(), log.series.end(), all.series.begin(),
                           [](const SeriesInfo& a, const SeriesInfo& b) {
                             return a.kind == b.kind && a.device == b.device && a.sub == b.sub;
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
    all.files << name;
    all.times.insert(all.times.end(), log.times.begin(), log.times.end());
    all.values.insert(all.values.end(), log.values.begin(), log.values.end());
  }
  return all;
}

}  // namespace kestrine::trend
