// The JSON payloads of the topics kestrine/<station>/status, /run and /rows.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <span>
#include <string>

#include "logging/run_journal.h"

namespace kestrine::publish {

// The topic kestrine/<station>/<leaf>.
QString jsonTopic(const QString& station, const char* leaf);

// {"state":"online"} or {"state":"offline"}.
std::string statusPayload(bool online);

// The run's start time from its journal id (UTC start time, then the process id); invalid when
// the id does not start with one.
QDateTime runStartTime(const QString& runId);

// The run's description: id, start time (ISO 8601 with the local offset), view mode, logging
// period and the columns named as the log's titles name them, with device numbers, comments and,
// where a column has one, its unit.
std::string runPayload(const QString& runId, const LogLayout& layout);

// {"run":ID,"seq":N,"first":K,"rows":[[elapsed_ms,v0,...],...]}: the values as the log row has
// them (general number format), null for an empty cell.
std::string rowsPayload(const QString& runId, uint32_t seq, uint64_t first,
                        std::span<const JournalRow> rows);

// Appends `text` as a JSON string (quoted and escaped).
void appendJsonString(std::string& out, const QString& text);

}  // namespace kestrine::publish
