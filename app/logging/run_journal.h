// The run journal: every logged row also goes, as it is taken, into a journal file kept beside the
// settings files, so a crash, a kill or a log disk that refuses a file loses no row. One journal
// segment holds the rows of one log buffer and starts with everything needed to write that
// buffer's log file (layout and folder); a segment is deleted once its log file is durable.
//
// File layout: the 8 bytes "KSTRJRNL", a 32-bit version, then records of
//   crc32(type, payload) | payload length | type (1 byte) | payload
// (integers little-endian). A reader stops at the first record that is cut short or whose
// checksum fails: a torn tail is simply the end of the journal.
#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_layout.h"

namespace kestrine {

// One row as the journal keeps it.
struct JournalRow {
  double time = 0.0;
  LogCells cells;

  bool operator==(const JournalRow&) const = default;
};

// What a segment file holds. `layout` is empty when not even the head could be read.
struct JournalSegment {
  QString path;
  QString runId;
  int32_t sequence = 0;
  QString logFolder;
  std::optional<LogLayout> layout;
  std::vector<JournalRow> rows;
  // A record at the end was cut short or damaged and was dropped.
  bool tornTail = false;
};

// The journal folder of the program: beside the settings files.
QString defaultJournalFolder();

// Reads a segment; never throws, never reads past what the file holds.
JournalSegment readJournalSegment(const QString& path);
// Follows a segment while it is written: reads the whole records from byte `offset` on (the file
// head and run record first when `offset` is 0), adds their rows to `segment` and returns the
// offset past the last whole record. A record not yet whole, or damaged, ends the reading there.
qint64 readJournalSegmentFrom(const QString& path, qint64 offset, JournalSegment& segment);
// The segment files in a journal folder, oldest run and segment first.
QStringList journalSegments(const QString& folder);

// Encodes records; exposed for tests that build damaged journals.
namespace journal_format {
std::string fileHead();
std::string runRecord(const QString& runId, int32_t sequence, const QString& logFolder,
                      const LogLayout& layout);
void appendRowRecord(std::string& out, double time, const LogCells& cells);
}  // namespace journal_format

class RunJournal {
 public:
  // Segments go into `folder` (created when missing).
  explicit RunJournal(QString folder);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const QString& folder() const { return folder_; }

  // Sampling thread. Starts a run: segment 0 with the layout and the folder its logs go to.
  void startRun(const LogLayout& layout, const QString& logFolder);
  // Queues one row of the current segment; costs no system call.
  void appendRow(double time, const LogCells& cells);
  // Ends the current segment (written and synced by the journal thread) and starts the next
  // one; returns the ended segment's path.
  QString endSegment();
  // Ends the run: the last segment is written, synced and closed before this returns. Returns
  // its path (empty when no run was started).
  QString endRun();

  // Any thread. Blocks until the segment has been ended, written and synced.
  void waitEnded(const QString& segmentPath);
  // Any thread. The segment's rows are durable in a log file: the segment is deleted.
  void release(const QString& segmentPath);

  // Number of data syncs so far, and the first failure to write the journal (empty if none).
  uint64_t syncCount() const;
  QString failure() const;

  // How long queued rows may wait before they are written, and the time between syncs: together
  // under a second, so no row waits longer than that to reach the disk.
  static constexpr int kWriteIntervalMs = 50;
  static constexpr int kSyncIntervalMs = 900;

 private:
  struct Item {
    enum class Kind { Bytes, Open, End, Stop };
    Kind kind = Kind::Bytes;
    std::string bytes;
    QString path;
  };

  QString segmentPath(int32_t sequence) const;
  void openSegment();
  void push(Item item);
  void run();
  void noteFailure(const QString& what, int error);

  const QString folder_;
  // Sampling thread only.
  QString runId_;
  int32_t sequence_ = 0;
  QString logFolder_;
  LogLayout layout_;
  QString currentPath_;
  std::string scratch_;

  // Guarded by mutex_: the queue the journal thread writes out, the segments it has ended, the
  // statistics and the first failure.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Item> queue_;
  std::vector<QString> endedSegments_;
  uint64_t syncs_ = 0;
  QString failure_;

  // Owned by the journal thread while it runs: the open segment file.
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace kestrine
