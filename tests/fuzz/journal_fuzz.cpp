// A journal segment on any bytes: read as far as it holds, and what it gives is written as a log
// file the way recovery writes it, into a scratch folder rather than the one the segment names.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine;
  static QTemporaryDir folder;
  if (!folder.isValid()) return 0;
  const QString path = folder.filePath(QStringLiteral("segment.kjr"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  JournalSegment segment = readJournalSegment(path);
  QFile::remove(path);
  if (!segment.layout || segment.rows.empty()) return 0;
  const QString logs = folder.filePath(QStringLiteral("logs"));
  QDir(logs).removeRecursively();
  QDir().mkpath(logs);
  segment.logFolder = logs;
  LogFileNames names;
  writeSegmentLog(segment, QDateTime(QDate(2024, 12, 16), QTime(9, 41, 7)), names);
  QDir(logs).removeRecursively();
  return 0;
}
