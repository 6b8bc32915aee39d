// The CSV logs: a head (title, date, comment, the lines of the log kind, the title line) and one
// row per sample: the elapsed time, then the cells, all separated by " , ".
//
// Every line and every field is looked at a fixed number of times, so the work grows with the
// file's size whatever its lines hold.
#include <cmath>
#include <limits>
#include <optional>

#include "common/cp932.h"
#include "logging/log_naming.h"
#include "trend/log_reader.h"

namespace kestrine::trend::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QString kDatePrefix = QStringLiteral("Date:  ");
const QString kTimeTitle = QStringLiteral("時間[ms]");
// Device numbers of the titles take one or two digits (channels 0 to 15, probes 0 to 8).
constexpr int kDeviceNumbers = 100;

// "ch" and a device number of one or two digits at the start of `text`; -1 when there is none.
// `rest` is what follows the number.
int deviceAfter(QStringView text, QLatin1String prefix, QStringView* rest = nullptr) {
  if (!text.startsWith(prefix)) return -1;
  qsizetype at = prefix.size();
  int number = 0;
  while (at < text.size() && at - prefix.size() < 2 && text[at].isDigit() &&
         text[at].unicode() < 0x80) {
    number = 10 * number + (text[at].unicode() - u'0');
    ++at;
  }
  if (at == prefix.size() || (at < text.size() && text[at].isDigit())) return -1;
  if (rest) *rest = text.mid(at);
  return number;
}

// The columns named by the title line; empty when a title is none of ours.
SeriesList columnsOf(const QList<QStringView>& titles, const QList<QStringView>& groupLine) {
  // The bit log names its devices in the line above the titles, one per eight columns.
  std::vector<int> groups;
  for (QStringView field : groupLine) {
    QStringView rest;
    const int device = deviceAfter(field.trimmed(), QLatin1String("ch"), &rest);
    if (device >= 0 && rest.isEmpty()) groups.push_back(device);
  }

  SeriesList series;
  int bits = 0;
  for (QStringView raw : titles) {
    SeriesInfo info;
    const QStringView title = titleName(raw.trimmed(), &info.unit);
    QStringView rest;
    if (title.size() == 2 && title[0] == u'b' && title[1] >= u'0' && title[1] <= u'7') {
      info.kind = SeriesInfo::Kind::Bit;
      info.sub = title[1].unicode() - u'0';
      const auto group = static_cast<std::size_t>(bits / 8);
      // Without its group the file does not say which device the bit belongs to.
      info.deviceNumbered = group < groups.size();
      info.device = info.deviceNumbered ? groups[group] : bits / 8;
      ++bits;
    } else if (const int channel = deviceAfter(title, QLatin1String("ch"), &rest);
               channel >= 0 && rest.isEmpty()) {
      info.kind = SeriesInfo::Kind::ChannelValue;
      info.device = channel;
    } else if (const int probe = deviceAfter(title, QLatin1String("Ch"), &rest);
               probe >= 0 && rest.size() == 2 && rest[0] == u'-' && rest[1] >= u'1' &&
               rest[1] <= u'6') {
      info.kind = SeriesInfo::Kind::Pin;
      info.device = probe;
      info.sub = rest[1].unicode() - u'0';
    } else {
      return {};
    }
    if (!series.empty() && series.front().kind != info.kind) return {};
    info.name = info.deviceNumbered ? seriesName(info.kind, info.device, info.sub)
                                    : placeName(info.kind, info.device, info.sub);
    series.push_back(info);
  }
  return series;
}

}  // namespace

TrendLog readCsvLog(const QByteArray& bytes, const QString& name) {
  TrendLog log;
  const QString text = fromCp932(bytes);
  QList<QStringView> lines;
  for (qsizetype at = 0; at <= text.size();) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), at);
    if (end < 0) end = text.size();
    QStringView one = QStringView(text).mid(at, end - at);
    if (one.endsWith(QLatin1Char('\r'))) one.chop(1);
    lines << one;
    at = end + 1;
  }
  const auto line = [&](qsizetype i) { return i < lines.size() ? lines[i] : QStringView(); };
  if (lines.size() < 6 || !line(0).contains(QStringLiteral(",,,")) ||
      !line(2).startsWith(kDatePrefix)) {
    log.problems << notOurLog(name);
    return log;
  }
  const QDateTime written =
      LogNaming::fromDateText(line(2).mid(kDatePrefix.size()).trimmed().toString());
  log.comment = line(3).toString();

  qsizetype titleLine = 4;
  while (titleLine < lines.size() && !line(titleLine).startsWith(kTimeTitle)) ++titleLine;
  if (titleLine >= lines.size()) {
    log.problems << notOurLog(name);
    return log;
  }
  QList<QStringView> titles = line(titleLine).split(QLatin1Char(','));
  titles.removeFirst();
  if (!titles.isEmpty() && titles.last().trimmed().isEmpty()) titles.removeLast();
  if (titles.size() <= kMaxLogColumns)
    log.series = columnsOf(titles, line(titleLine - 1).split(QLatin1Char(',')));
  if (log.series.empty() && !titles.isEmpty()) {
    log.problems << notOurLog(name);
    return log;
  }
  // "chN ：comment" lines of the channel and analog logs: the last line of each device counts.
  // The comments are gathered per device first and then given to the columns, so neither many
  // lines nor many columns multiply the work.
  std::vector<std::optional<QStringView>> comments(kDeviceNumbers);
  for (qsizetype i = 4; i < titleLine; ++i) {
    QStringView rest;
    const int device = deviceAfter(line(i), QLatin1String("ch"), &rest);
    if (device >= 0 && rest.startsWith(QStringLiteral(" ：")))
      comments[static_cast<std::size_t>(device)] = rest.mid(2);
  }
  for (SeriesInfo& info : log.series)
    if (info.deviceNumbered && info.kind != SeriesInfo::Kind::Bit)
      if (const auto& comment = comments[static_cast<std::size_t>(info.device)])
        info.comment = comment->toString();

  const std::size_t cells = log.series.size();
  DamagedRows damaged;
  std::vector<double> row(cells);
  for (qsizetype i = titleLine + 1; i < lines.size(); ++i) {
    const QStringView rowText = line(i);
    if (rowText.trimmed().isEmpty()) continue;
    QList<QStringView> fields = rowText.split(QLatin1Char(','));
    // The bit and analog rows end with a separator, the channel rows do not.
    if (static_cast<std::size_t>(fields.size()) == cells + 2 && fields.last().trimmed().isEmpty())
      fields.removeLast();
    bool ok = static_cast<std::size_t>(fields.size()) == cells + 1;
    const double time = ok ? fields.front().trimmed().toDouble(&ok) : kNaN;
    ok = ok && acceptableTime(log, time);
    std::fill(row.begin(), row.end(), kNaN);
    for (std::size_t c = 0; ok && c < cells; ++c) {
      const QStringView field = fields[static_cast<qsizetype>(c + 1)].trimmed();
      if (field.isEmpty()) continue;
      row[c] = field.toDouble(&ok);
      ok = ok && std::isfinite(row[c]);
    }
    if (!ok) {
      damaged.add(i + 1);
      continue;
    }
    log.times.push_back(time);
    log.values.insert(log.values.end(), row.begin(), row.end());
  }
  finishFile(log, name, damaged, written);
  return log;
}

}  // namespace kestrine::trend::detail
