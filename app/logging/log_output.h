// Writing one log file from a layout and a buffer of rows: the name in a folder already chosen,
// the bytes, and a durable publish under that name. Plain functions with no window and no event
// processing, so the log writer thread and the start-up recovery run them too.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "logging/log_layout.h"
#include "logging/log_naming.h"

namespace kestrine {

class ELM327_Info;
class LogTable;
class StringBuilder;

// The rows of one buffer: CSV text or a workbook table.
using LogRows = std::variant<const StringBuilder*, const LogTable*>;

// The naming state of a run: the stamp and number of its last file name.
struct LogFileNames {
  QString date;
  QString number;
};

// The folder a run's file goes into now: the base folder, or its sub-folder FolderName when the
// sub-folder option is on and that folder exists. May store the desktop fallback into the
// settings, as the base-folder rule does.
QString logOutputFolder(const LogNaming& naming, ELM327_Info& device, const QString& FolderName);

struct LogOutcome {
  // The file's path; on failure the name it was meant to have.
  QString path;
  // Empty on success; otherwise the system's reason.
  QString failure;

  bool written() const { return failure.isEmpty(); }
};

// The naming step alone: the path of the next name in `folder` that nothing holds at `moment`,
// with `names` updated.
QString nameLogFile(const QString& folder, const QDateTime& moment, const QString& extension,
                    LogFileNames& names, const std::function<void()>& onTakenName = {});

// Names the file in `folder` at `moment` (counting past every name taken, updating `names`),
// writes the head and rows, and publishes it without ever replacing an existing file: a partial
// file never carries a log name. onTakenName runs once per name found taken. A file written from
// a journal segment (ended, so nothing else writes to it) is noted in that segment before it is
// named.
LogOutcome writeLogFile(const LogLayout& layout, const LogRows& rows, const QString& folder,
                        const QDateTime& moment, LogFileNames& names,
                        const std::function<void()>& onTakenName = {},
                        const QString& journalSegment = {});

// Whether a log file in `folder` was already written from the version 1 journal segment at
// segmentPath, by the extended attribute that version gave its files.
bool publishedFromSegment(const QString& folder, const QString& extension,
                          const QString& segmentPath);

}  // namespace kestrine
