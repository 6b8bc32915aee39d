#include "trend_series.h"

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

QString deviceName(const SeriesInfo& series) {
  if (!series.deviceNumbered) return QStringLiteral("%1台目").arg(series.device + 1);
  return series.kind == SeriesInfo::Kind::Pin ? QStringLiteral("Ch%1").arg(series.device)
                                              : QStringLiteral("ch%1").arg(series.device);
}

bool listsSameSeries(int viewA, int viewB) {
  return (viewA == 4) == (viewB == 4);
}

}  // namespace kestrine::trend
