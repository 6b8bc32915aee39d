// At start-up, rows that a run left in its journal (a crash, a kill, a log file that could not
// be written) become log files of that run's format and layout in the folder it logged to, dated
// as the run would have dated them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "logging/log_naming.h"

namespace kestrine {

struct JournalRecovery {
  // The log files written from the journal, in order.
  QStringList written;
  // Files that could not be written; their rows stay in the journal for the next start.
  std::vector<LogFailure> failures;
  // Segments that could not be read whole, kept under `damaged/` in the journal, with the reason.
  std::vector<LogFailure> kept;
  // Entries named like segments that could not be read at all (refused, not a regular file),
  // with the reason; they stay where they are and are tried again at the next start.
  std::vector<LogFailure> unread;
  // Rows known to be in the journal that could not be read or given a file.
  int64_t rowsUnread = 0;
  // Some rows that could not be read cannot be counted: rowsUnread is the least number lost.
  bool rowsUncounted = false;
};

// Writes every segment of the journal folder; segments written whole (or holding no rows) are
// deleted, those that could not be read whole are kept under `damaged/`, those that could not be
// opened stay. A file is dated and named by the time of its last row; `moment` stands in for
// segments that do not keep the run's wall-clock start (version 1). Segments of one run are named
// as that run would have named them, in the order of their rows: once a file of a run cannot be
// written, the run's later segments wait with it for the next start.
JournalRecovery recoverJournal(const QString& journalFolder, const QDateTime& moment);

// The operator's notice of a recovery, empty when there is nothing to tell.
QString journalRecoveryText(const JournalRecovery& recovery);

}  // namespace kestrine
