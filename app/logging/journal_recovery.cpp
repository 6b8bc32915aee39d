/*
 * Turns the segments left in a journal folder into log files and words the outcome for the
 * operator. Each segment is read, checked against the log files already written for it, then
 * written, kept as damaged, deleted or left in place. Two hashes keyed by run id carry file names
 * and failures from one segment of a run to its next, so the segments are handled one after
 * another. The result collects paths, reasons and row counts, from which the notice is built
 * without touching the journal again.
 */
#include "journal_recovery.h"

#include <QHash>

#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "logging/segment_hold.h"

namespace kestrine {

namespace {

// Whether the rows of the segment are already in a named log file.
bool alreadyWritten(const JournalSegment& segment) {
  // Publishing marks a segment it keeps after its log file was durable: the file may have been
  // moved or opened and changed since.
  if (segmentLogWritten(segment.path)) return true;
  // Version 1 segments are matched by searching their log folder for a file published from them,
  // which needs the layout for the extension. Later versions list their log files, and one that
  // still exists is enough; an empty list counts as not written.
  if (segment.version == 1)
    return segment.layout &&
           publishedFromSegment(segment.logFolder, segment.layout->extension(), segment.path);
  return std::any_of(segment.logFiles.begin(), segment.logFiles.end(), journalLogFileExists);
}

// The most specific reason wins: a read error, then a stated problem, then the count of lost rows,
// then a general text.
QString keptReason(const JournalSegment& segment) {
  if (!segment.unreadable.isEmpty()) return segment.unreadable;
  if (!segment.problem.isEmpty()) return segment.problem;
  if (segment.rowsLost > 0)
    return QStringLiteral("壊れた記録があります（%1 行）").arg(segment.rowsLost);
  return QStringLiteral("壊れた記録があります");
}

}  // namespace

JournalRecovery recoverJournal(const QString& journalFolder, const QDateTime& moment) {
  JournalRecovery recovery;
  // The entry of a run is passed by reference to each write, so names chosen for one segment are
  // known to the run's next.
  QHash<QString, LogFileNames> namesOfRun;
  QHash<QString, QString> failedFileOfRun;
  const auto keep = [&](const JournalSegment& segment) {
    recovery.kept.push_back({keepDamagedJournalSegment(segment.path), keptReason(segment)});
  };
  for (const QString& name : journalSegmentNames(journalFolder)) {
    const JournalSegment segment = readJournalSegment(journalFolder + u'/' + name);
    if (!segment.unreadable.isEmpty()) {
      // Publishing may hold a segment whose rows are already in their file.
      if (segmentLogWritten(segment.path)) continue;
      // A segment worth retrying stays in place and is only reported. Any other is put aside, and
      // as its rows were never read, the total becomes a lower bound.
      if (segment.retry) {
        recovery.unread.push_back({segment.path, segment.unreadable});
      } else {
        keep(segment);
        recovery.rowsUncounted = true;
      }
      continue;
    }
    if (alreadyWritten(segment)) {
      // Writing it again would duplicate its rows, so only the damage is still dealt with.
      if (segment.damaged)
        keep(segment);
      else
        discardJournalSegment(segment.path);
      recovery.rowsUnread += segment.rowsLost;
      continue;
    }
    const bool usable = segment.layout.has_value();
    // Segments without rows pass, as they have nothing to wait for.
    if (usable && !segment.rows.empty() && failedFileOfRun.contains(segment.runId)) {
      // A file of this run written now would take a number before the earlier rows waiting.
      recovery.failures.push_back(
          {segment.path, QStringLiteral("前のログファイル %1 の後に書き出します")
                             .arg(failedFileOfRun.value(segment.runId))});
      continue;
    }
    if (usable) {
      LogFileNames& names = namesOfRun[segment.runId];
      const LogOutcome outcome =
          writeSegmentLog(segment, segment.lastRowMoment().value_or(moment), names);
      if (!outcome.written()) {
        // The segment stays where it is for the next start.
        recovery.failures.push_back({outcome.path, outcome.failure});
        failedFileOfRun.insert(segment.runId, outcome.path);
        continue;
      }
      if (!outcome.path.isEmpty()) recovery.written.append(outcome.path);
    }
    // Without a layout even readable rows cannot be given a file: 40 rows read and 2 lost count as
    // 42, but as 2 with a layout.
    const int64_t unread =
        segment.rowsLost + (usable ? 0 : static_cast<int64_t>(segment.rows.size()));
    recovery.rowsUnread += unread;
    if (segment.damaged || !segment.problem.isEmpty() || unread > 0)
      keep(segment);
    else
      discardJournalSegment(segment.path);
  }
  return recovery;
}

QString journalRecoveryText(const JournalRecovery& recovery) {
  QString text;
  // The blank line goes only between paragraphs, so the text stays empty when no section applies.
  const auto paragraph = [&](const QString& line) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n\r\n");
    text += line;
  };
  if (!recovery.written.isEmpty()) {
    paragraph(QStringLiteral(
        "前回の記録が正常に終了しなかったため、記録の残りを次のログファイルに復元しました。"));
    for (const QString& path : recovery.written) text += QStringLiteral("\r\n") + path;
  }
  if (!recovery.kept.empty()) {
    const QString where = QStringLiteral("壊れた記録は次のファイルに保管しました。");
    // An uncounted loss is tested first, because a number is then only a minimum. The claim that
    // every row was read is made only when no entry remains unread; otherwise it is limited to the
    // damaged segments.
    if (recovery.rowsUncounted)
      paragraph((recovery.rowsUnread > 0
                     ? QStringLiteral("記録の一部が壊れていたため、少なくとも %1 行を読み出せません"
                                      "でした（正確な行数は分かりません）。")
                           .arg(recovery.rowsUnread)
                     : QStringLiteral("記録の一部が壊れていたため、読み出せなかった行があります"
                                      "（行数は分かりません）。")) +
                where);
    else if (recovery.rowsUnread > 0)
      paragraph(QStringLiteral("記録の一部が壊れていたため、%1 行を読み出せませんでした。")
                    .arg(recovery.rowsUnread) +
                where);
    else if (recovery.unread.empty())
      paragraph(QStringLiteral("記録の一部が壊れていましたが、すべての行を読み出しました。") +
                where);
    else
      paragraph(QStringLiteral("記録の一部が壊れていましたが、その行はすべて読み出しました。") +
                where);
    for (const LogFailure& kept : recovery.kept)
      text += QStringLiteral("\r\n") + kept.path + QStringLiteral(" (") + kept.reason + u')';
  }
  if (!recovery.unread.empty()) {
    paragraph(
        QStringLiteral("次の記録は読み出せなかったため、行数も分かりません。そのまま残し、"
                       "次回の起動時に再び読み出します。"));
    for (const LogFailure& unread : recovery.unread)
      text += QStringLiteral("\r\n") + unread.path + QStringLiteral(" (") + unread.reason + u')';
  }
  if (!recovery.failures.empty()) {
    paragraph(
        QStringLiteral("次のログファイルは書き込めませんでした。記録は保持され、次回の起動時に再び"
                       "書き出します。"));
    for (const LogFailure& failure : recovery.failures)
      text += QStringLiteral("\r\n") + failure.path + QStringLiteral(" (") + failure.reason + u')';
  }
  return text;
}

}  // namespace kestrine
