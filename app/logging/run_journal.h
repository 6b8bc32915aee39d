// The run journal: every logged row also goes, as it is taken, into a journal file kept beside the
// settings files, so a crash, a kill or a log disk that refuses a file loses no row. One journal
// segment holds the rows of one log buffer and starts with everything needed to write that
// buffer's log file (layout, folder, the run's wall-clock start); a segment is deleted once its
// log file is durable.
//
// File layout (version 2): the 8 bytes "KSTRJRNL", a 32-bit version, then records of
//   sync (4 bytes) | payload length | type (1 byte) | head check (2 bytes) | crc32(payload) |
//   payload
// (integers little-endian). The sync bytes and the head check let a reader find the next record
// after damaged bytes, so a damaged record costs its own rows only; a record cut short at the end
// is a torn tail, simply the end of the journal, unless a whole record follows within its length
// (then it is damage). A segment whose end record counts more rows than it holds is damaged. The
// run record is written twice, so one damaged copy still gives the layout; rows are numbered within
// the segment and its end record counts them, so rows in damaged records are counted. Before a log
// file is named, the segment gets a record with the file's path, size and checksum: a crash after
// the naming does not write the rows a second time. Version 1 segments (no sync, no numbers) are
// still read.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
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

// A log file about to be named from a segment's rows.
struct JournalLogFile {
  QString path;
  int64_t size = 0;
  uint32_t checksum = 0;

  bool operator==(const JournalLogFile&) const = default;
};

// What a segment file holds.
struct JournalSegment {
  QString path;
  // The record format read: 2, or 1 for segments of earlier versions.
  uint32_t version = 0;
  QString runId;
  int32_t sequence = 0;
  QString logFolder;
  // Empty when no run record could be read or its values break the rules of a run (`problem`).
  std::optional<LogLayout> layout;
  // The wall-clock time of elapsed time 0, in milliseconds since the epoch (version 2).
  std::optional<int64_t> runStartMs;
  std::vector<JournalRow> rows;
  // The log files that were about to be named from these rows.
  std::vector<JournalLogFile> logFiles;
  // The bytes end in a record cut short (or in zeros): the end of a journal that was not closed.
  bool tornTail = false;
  // Bytes other than a torn tail could not be read: the segment was not read whole.
  bool damaged = false;
  // Rows known to be lost in damaged records.
  int64_t rowsLost = 0;
  // The file itself could not be read (refused, not a regular file, too large): the operator's
  // reason; nothing of it was read, so its rows cannot be counted. `retry` when it may be read
  // later (its permissions, a folder in its place), so it stays where it is; otherwise it is
  // damage.
  QString unreadable;
  bool retry = false;
  // Why the segment's values cannot be used (empty when they can): a run record no run could
  // have written, for the operator.
  QString problem;

  // Where a reading of the records stands, for a reader that goes on later (version 2).
  struct Progress {
    bool runRead = false;
    bool ended = false;
    // The number the next row record carries.
    uint32_t nextNumber = 0;
  };
  Progress progress;

  // The moment a normal write would have given the file: the wall-clock time of the last row.
  std::optional<QDateTime> lastRowMoment() const;
};

// The journal folder of the program: beside the settings files.
QString defaultJournalFolder();

// The largest file a segment can be: a buffer's 20001 rows of 129 doubles with their records,
// both run records and the notes of its log files, with room to spare.
inline constexpr qint64 kJournalSegmentCap = qint64{64} << 20;

// Reads a segment; never throws, never blocks on what is not a regular file, never reads past
// what the file holds, takes time and memory in proportion to its size.
JournalSegment readJournalSegment(const QString& path);
// The same for a segment's bytes already in memory; `path` is only carried into the result.
JournalSegment parseJournalSegment(QByteArrayView bytes, const QString& path = {});
// Follows a segment while it is written: reads the whole records from byte `offset` on (the file
// head first when `offset` is 0), adds their rows to `segment` and returns the offset where the
// next call goes on. A record cut short at the end is one not yet written: it is read by a later
// call. Damaged records are skipped as readJournalSegment skips them. `segment` keeps what the
// next call needs, so it is handed back unchanged but for its rows.
qint64 readJournalSegmentFrom(const QString& path, qint64 offset, JournalSegment& segment);
// The segment files in a journal folder, oldest run and segment first.
QStringList journalSegments(const QString& folder);
// Every entry named like a segment, whatever it is (a folder, a FIFO, a link), in the same order.
QStringList journalSegmentNames(const QString& folder);

// Why the values of a run record are not those of a run (empty when they are): sizes out of the
// ranges of the devices, a log comment that the start control could not have stored, heads that
// do not match their fields, a folder that is not an absolute path CP932 can hold.
QString journalValueProblem(const LogLayout& layout, const QString& logFolder);

// Appends the record of a log file about to be named to an ended segment and syncs it; the
// file is named only after this. False when the segment could not be written.
bool noteJournalLogFile(const QString& segmentPath, const JournalLogFile& file);
// Whether the file at file.path exists with that size and checksum.
bool journalLogFileExists(const JournalLogFile& file);

// The one place where a segment leaves the journal: its rows are durable in a log file. A
// segment hold (publishing) may keep it until it has the rows too, and deletes it itself then.
void discardJournalSegment(const QString& segmentPath);
// Moves a segment that could not be read whole into `damaged/` beside it; returns its new path
// (the old one when it could not be moved).
QString keepDamagedJournalSegment(const QString& segmentPath);

// Encodes records; exposed for tests that build damaged journals.
namespace journal_format {
std::string fileHead();
std::string runRecord(const QString& runId, int32_t sequence, const QString& logFolder,
                      const LogLayout& layout, int64_t runStartMs);
void appendRowRecord(std::string& out, uint32_t number, double time, const LogCells& cells);
std::string endRecord(uint32_t rows);
std::string logFileRecord(const JournalLogFile& file);
// Bytes in front of each record's payload.
inline constexpr std::size_t kRecordHead = 15;
}  // namespace journal_format

class RunJournal {
 public:
  // Segments go into `folder` (created when missing).
  explicit RunJournal(QString folder);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const QString& folder() const { return folder_; }

  // Sampling thread. Starts a run: segment 0 with the layout, the folder its logs go to and the
  // wall-clock time of elapsed time 0.
  void startRun(const LogLayout& layout, const QString& logFolder,
                const QDateTime& wallClockStart = QDateTime::currentDateTime());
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

  // Number of data syncs so far, and the failure to write the journal while it lasts: empty once
  // rows are written and synced again.
  uint64_t syncCount() const;
  QString failure() const;
  // The errno value of that failure; 0 while there is none.
  int failureError() const;
  // Rows that could not be written to the journal so far (they are only in the log buffer).
  uint64_t rowsNotJournalled() const;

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
    // Row records in `bytes`.
    uint32_t rows = 0;
  };

  QString segmentPath(int32_t sequence) const;
  void openSegment();
  void push(Item item);
  void run();
  // Journal thread: writes at the end of the open segment, first making its file and writing its
  // head where that failed before; bytes that could not be written whole are taken back.
  bool put(const char* data, std::size_t size);
  bool makeSegmentFile();
  void noteFailure(const QString& what, int error);
  void noteWritten();

  const QString folder_;
  // Sampling thread only.
  QString runId_;
  int32_t sequence_ = 0;
  QString logFolder_;
  LogLayout layout_;
  int64_t runStartMs_ = 0;
  uint32_t rowsInSegment_ = 0;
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
  int failureError_ = 0;
  uint64_t rowsNotJournalled_ = 0;

  // Owned by the journal thread while it runs: the open segment file, its path while the file is
  // still to be made, its head and run records while they are still to be written, and the bytes
  // written whole.
  int fd_ = -1;
  QString pendingPath_;
  std::string pendingHead_;
  int64_t written_ = 0;
  std::thread thread_;
};

}  // namespace kestrine
