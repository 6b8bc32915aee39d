// alarms.conf on any bytes, then its alarms judged on rows made of the same bytes, in each kind of
// run: the reader refuses what it cannot use with a note and never reads past the file, and the
// judge never reads past a row.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alarms/alarm_judge.h"
#include "alarms/alarm_rules.h"
#include "logging/log_layout.h"

namespace {

kestrine::LogLayout layoutOf(int kind) {
  kestrine::LogLayout layout;
  layout.devices = {0, 3, 15};
  switch (kind) {
    case 0:
      layout.kind = kestrine::LogLayout::Kind::Bit;
      layout.groupWidth = 8;
      layout.cells = 24;
      break;
    case 1:
      layout.kind = kestrine::LogLayout::Kind::Channel;
      layout.cells = 3;
      break;
    default:
      layout.kind = kestrine::LogLayout::Kind::Analog;
      layout.groupWidth = 6;
      layout.cells = 18;
      break;
  }
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine;
  static QTemporaryDir folder;
  if (!folder.isValid()) return 0;
  const QString path = folder.filePath(QStringLiteral("alarms.conf"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  const alarms::AlarmSettings settings = alarms::loadAlarmSettings(path);
  for (int kind = 0; kind < 3; ++kind) {
    const LogLayout layout = layoutOf(kind);
    alarms::AlarmJudge judge(settings.alarms, layout);
    std::vector<alarms::AlarmEvent> events;
    events.reserve(static_cast<std::size_t>(judge.alarmCount()));
    LogCells row(static_cast<std::size_t>(layout.cells));
    // Rows from the input's bytes: each byte a value, every fifth cell empty.
    for (std::size_t at = 0, n = 0; at < size && n < 64; ++n) {
      for (std::size_t c = 0; c < row.size(); ++c, ++at)
        row[c] = {static_cast<double>(data[at % size]) - 100.0, (at % 5) != 4};
      events.clear();
      judge.judge(10.0 * static_cast<double>(n), row, events);
      if (events.size() > static_cast<std::size_t>(judge.alarmCount())) std::abort();
    }
  }
  QFile::remove(path);
  return 0;
}
