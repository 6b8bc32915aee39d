// The decisions of the start and stop controls that need no window.
#pragma once

#include <QString>
#include <vector>

#include "logging/log_naming.h"

namespace kestrine {

class ELM327_Info;

inline constexpr qsizetype kMaxCommentLength = 50;

// An empty comment cannot name the run's sub-folder.
bool refusesStart(const QString& trimmedComment, const ELM327_Info& device);

// The comment as the settings keep it: its first kMaxCommentLength characters.
QString storedComment(const QString& trimmedComment);

// The run's log goes to a workbook through a spreadsheet application.
bool logsToSpreadsheet(const ELM327_Info& device);

// The status line after a run: the last log file written and its folder, and the last file that
// could not be written (each may be empty).
QString lastLogStatusText(const QString& lastWritten, const QString& lastFailed);

// The operator's message for log files that could not be written.
QString logFailureText(const std::vector<LogFailure>& failures);

}  // namespace kestrine
