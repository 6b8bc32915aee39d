// The CSV logs: a head (title, date, comment, the lines of the log kind, the title line) and one
// row per sample: the elapsed time, then the cells, all separated by " , ".
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "common/cp932.h"
#include "logging/log_naming.h"
#include "trend/log_reader.h"

namespace kestrine::trend::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QString kDatePrefix = QStringLiteral("Date:  ");
const QString kTimeTitle = QStringLiteral("時間[ms]");

// The columns named by the title line; empty when a title is none of ours.
SeriesList columnsOf(const QStringList& titles, const QStringList& groupLine) {
  static const QRegularExpression bit(QStringLiteral("^b([0-7])$"));
  static const QRegularExpression channel(QStringLiteral("^ch([0-9]+)$"));
  static const QRegularExpression pin(QStringLiteral("^Ch([0-9]+)-([0-9]+)$"));
  static const QRegularExpression group(QStringLiteral("^ch([0-9]+)$"));
  // The bit log names its devices in the line above the titles, one per eight columns.
  QList<int> groups;
  for (const QString& field : groupLine)
    if (const auto m = group.match(field.trimmed()); m.hasMatch()) groups << m.captured(1).toInt();

  SeriesList series;
  int bits = 0;
  for (const QString& raw : titles) {
    const QString title = raw.trimmed();
    SeriesInfo info;
    if (const auto m = bit.match(title); m.hasMatch()) {
      info.kind = SeriesInfo::Kind::Bit;
      info.sub = m.captured(1).toInt();
      info.device = groups.value(bits / 8, bits / 8);
      ++bits;
    } else if (const auto c = channel.match(title); c.hasMatch()) {
      info.kind = SeriesInfo::Kind::ChannelValue;
      info.device = c.captured(1).toInt();
    } else if (const auto p = pin.match(title); p.hasMatch()) {
      info.kind = SeriesInfo::Kind::Pin;
      info.device = p.captured(1).toInt();
      info.sub = p.captured(2).toInt();
    } else {
      return {};
    }
    if (!series.empty() && series.front().kind != info.kind) return {};
    info.name = seriesName(info.kind, info.device, info.sub);
    series.push_back(info);
  }
  return series;
}

}  // namespace

TrendLog readCsvLog(const QByteArray& bytes, const QString& name) {
  TrendLog log;
  const QStringList lines = fromCp932(bytes).split(QLatin1Char('\n'));
  const auto line = [&](qsizetype i) {
    QString text = lines.value(i);
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
  };
  if (lines.size() < 6 || !line(0).contains(QStringLiteral(",,,")) ||
      !line(2).startsWith(kDatePrefix)) {
    log.problems << notOurLog(name);
    return log;
  }
  const QDateTime written = LogNaming::fromDateText(line(2).mid(kDatePrefix.size()).trimmed());
  log.comment = line(3);

  qsizetype titleLine = 4;
  while (titleLine < lines.size() && !line(titleLine).startsWith(kTimeTitle)) ++titleLine;
  if (titleLine >= lines.size()) {
    log.problems << notOurLog(name);
    return log;
  }
  QStringList titles = line(titleLine).split(QLatin1Char(','));
  titles.removeFirst();
  if (!titles.isEmpty() && titles.last().trimmed().isEmpty()) titles.removeLast();
  log.series = columnsOf(titles, line(titleLine - 1).split(QLatin1Char(',')));
  if (log.series.empty() && !titles.isEmpty()) {
    log.problems << notOurLog(name);
    return log;
  }
  // "chN ：comment" lines of the channel and analog logs.
  static const QRegularExpression commentLine(QStringLiteral("^ch([0-9]+) ：(.*)$"));
  for (qsizetype i = 4; i < titleLine; ++i) {
    const auto m = commentLine.match(line(i));
    if (!m.hasMatch()) continue;
    for (SeriesInfo& info : log.series)
      if (info.device == m.captured(1).toInt()) info.comment = m.captured(2);
  }

  const std::size_t cells = log.series.size();
  QStringList damaged;
  for (qsizetype i = titleLine + 1; i < lines.size(); ++i) {
    const QString text = line(i);
    if (text.trimmed().isEmpty()) continue;
    QStringList fields = text.split(QLatin1Char(','));
    // The bit and analog rows end with a separator, the channel rows do not.
    if (static_cast<std::size_t>(fields.size()) == cells + 2 && fields.last().trimmed().isEmpty())
      fields.removeLast();
    bool ok = static_cast<std::size_t>(fields.size()) == cells + 1;
    const double time = ok ? fields.front().trimmed().toDouble(&ok) : kNaN;
    ok = ok && std::isfinite(time) && (log.times.empty() || time >= log.times.back());
    std::vector<double> row(cells, kNaN);
    for (std::size_t c = 0; ok && c < cells; ++c) {
      const QString field = fields[static_cast<qsizetype>(c + 1)].trimmed();
      if (!field.isEmpty()) row[c] = field.toDouble(&ok);
    }
    if (!ok) {
      damaged << QString::number(i + 1);
      continue;
    }
    log.times.push_back(time);
    log.values.insert(log.values.end(), row.begin(), row.end());
  }
  finishFile(log, name, damaged, written);
  return log;
}

}  // namespace kestrine::trend::detail
