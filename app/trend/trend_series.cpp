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

}  // namespace kestrine::trend
