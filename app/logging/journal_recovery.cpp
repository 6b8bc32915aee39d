#include "journal_recovery.h"

#include <unistd.h>

#include <QFile>
#include <QHash>

#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "logging/segment_hold.h"

namespace kestrine {

JournalRecovery recoverJournal(const QString& journalFolder, const QDateTime& moment) {
  JournalRecovery recovery;
  QHash<QString, LogFileNames> namesOfRun;
  for (const QString& name : journalSegments(journalFolder)) {
    const JournalSegment segment = readJournalSegment(journalFolder + u'/' + name);
    // Its file was named but the program ended before the segment was deleted.
    if (segment.layout &&
        (segmentLogWritten(segment.path) ||
         publishedFromSegment(segment.logFolder, segment.layout->extension(), segment.path))) {
      releaseSegmentFile(segment.path);
      continue;
    }
    LogFileNames& names = namesOfRun[segment.runId];
    const LogOutcome outcome = writeSegmentLog(segment, moment, names);
    if (!outcome.written()) {
      recovery.failures.push_back({outcome.path, outcome.failure});
      continue;
    }
    if (!outcome.path.isEmpty()) recovery.written.append(outcome.path);
    releaseSegmentFile(segment.path);
  }
  return recovery;
}

QString journalRecoveryText(const JournalRecovery& recovery) {
  QString text;
  if (!recovery.written.isEmpty()) {
    text += QStringLiteral(
        "前回の記録が正常に終了しなかったため、記録の残りを次のログファイルに復元しました。");
    for (const QString& path : recovery.written) text += QStringLiteral("\r\n") + path;
  }
  if (!recovery.failures.empty()) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n\r\n");
    text += QStringLiteral(
        "次のログファイルは書き込めませんでした。記録は保持され、次回の起動時に再び書き出します。");
    for (const LogFailure& failure : recovery.failures)
      text += QStringLiteral("\r\n") + failure.path + QStringLiteral(" (") + failure.reason + u')';
  }
  return text;
}

}  // namespace kestrine
