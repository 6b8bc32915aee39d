// At start-up, rows that a run left in its journal (a crash, a kill, a log file that could not
// be written) become log files of that run's format and layout in the folder it logged to.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "logging/log_naming.h"

namespace kestrine {

struct JournalRecovery {
  // The log files written from the journal, in order.
  QStringList written;
  // Files that could not be written; their rows stay in the journal for the next start.
  std::vector<LogFailure> failures;
};

// Writes every segment of the journal folder at `moment`; segments written (or holding no rows)
// are deleted. Segments of one run are named as that run would have named them, in order.
JournalRecovery recoverJournal(const QString& journalFolder, const QDateTime& moment);

// The operator's notice of a recovery, empty when there is nothing to tell.
QString journalRecoveryText(const JournalRecovery& recovery);

}  // namespace kestrine
