#include "trend_series.h"

#include "settings/units.h"

namespace kestrine::trend {

QString seriesName(SeriesInfo::Kind kind, int device, int sub) {
  switch (kind) {
    case SeriesInfo::Kind::ChannelValue:
      return QStringLiteral("ch%1").arg(device);
    case SeriesInfo::Kind::Bit:
      return QStringLiteral("ch%1 b%2").arg(device).arg(sub);
    case SeriesInfo::Kind::Pin:
      return QStringLiteral("Ch%1-%2").arg(device).arg(sub);
  }
  return {};
}

QString nameWithUnit(const SeriesInfo& series) {
  return titleWithUnit(series.name, series.unit);
}

QStringView titleName(QStringView title, QString* unit) {
  unit->clear();
  const qsizetype open = title.indexOf(u" [");
  if (open < 0 || !title.endsWith(u']')) return title;
  const QStringView inside = title.sliced(open + 2, title.size() - open - 3);
  // Of any length only in a file made to hurt: measured before its characters are looked at.
  if (inside.size() > 2 * kUnitLength) return title;
  // Only what units.conf could have given: anything else is no unit of ours.
  if (inside.isEmpty() || inside.trimmed() != inside || !isUnitText(inside)) return title;
  *unit = inside.toString();
  return title.first(open);
}

QString deviceName(const SeriesInfo& series) {
  if (!series.deviceNumbered) return QStringLiteral("%1台目").arg(series.device + 1);
  return series.kind == SeriesInfo::Kind::Pin ? QStringLiteral("Ch%1").arg(series.device)
                                              : QStringLiteral("ch%1").arg(series.device);
}

bool listsSameSeries(int viewA, int viewB) {
  return (viewA == 4) == (viewB == 4);
}

}  // namespace kestrine::trend
