// Publishing keeps a journal segment after its log file is durable until the broker has
// acknowledged every row of it. discardJournalSegment, the one place a segment leaves the
// journal for its log file, asks the hold first.
#pragma once

#include <QString>

namespace kestrine {

class SegmentHold {
 public:
  virtual ~SegmentHold() = default;
  // The segment's rows are durable in their log file. True: the hold keeps the segment and
  // deletes it itself once published; false: the caller deletes it now.
  virtual bool keepAfterLog(const QString& segmentPath) = 0;
  // Whether the hold keeps this segment for a log file already durable: the start-up recovery
  // must not write it again, where no file attribute tells.
  virtual bool logWritten(const QString& segmentPath) = 0;
};

// Process-wide; null removes it. Once this returns, no call of the former hold is under way.
void setSegmentHold(SegmentHold* hold);

// Whether the hold knows the segment's log file to be durable.
bool segmentLogWritten(const QString& segmentPath);

// A segment's log file is durable: whether the hold keeps the segment (discardJournalSegment
// deletes it when not).
bool segmentHeld(const QString& segmentPath);

// Syncs the folder that holds `path`, so a name made or removed there survives a power cut.
void syncFolderOf(const QString& path);

}  // namespace kestrine
