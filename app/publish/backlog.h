// The backlog reader: follows the run journal's segments as they are written, cuts their rows
// into batches (at least every 100 ms, at most 1000 rows, never across a segment), records each
// batch in the run's ledger before it is sent, and deletes a segment only once its log file is
// durable and the broker acknowledged every batch of its rows. Past the backlog cap the oldest
// unpublished rows are given up for publishing only: a segment whose log file is not durable
// stays in the journal.
//
// Threads: everything but keepAfterLog belongs to the publisher thread. keepAfterLog (the log
// writer thread, the start-up recovery) meets it only in the sets guarded by holdMutex_.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "logging/run_journal.h"
#include "logging/segment_hold.h"
#include "publish/publish_ledger.h"

namespace kestrine::publish {

struct Outgoing {
  enum class Kind { RunInfo, Rows };
  Kind kind = Kind::Rows;
  QString runId;
  // Rows: the batch; RunInfo: no seq.
  LedgerBatch batch;
  // The run's layout (may be null for rows of a run whose head could not be read).
  std::shared_ptr<const LogLayout> layout;
  // Rows only: the batch's rows, shared with nothing that changes them.
  std::shared_ptr<const std::vector<JournalRow>> rows;
  std::size_t rowBegin = 0;
  // Sent before (on a connection that was lost, or before a restart): the broker may have it.
  bool resent = false;
};

class Backlog : public SegmentHold {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kBatchRows = 1000;
  static constexpr auto kBatchInterval = std::chrono::milliseconds(100);

  // Segments are read from journalFolder; ledgers live in ledgerFolder (created when missing).
  Backlog(QString journalFolder, QString ledgerFolder, int64_t capBytes);
  ~Backlog() override;

  // Looks for new segments and rows, cuts the batches that are due, applies the cap.
  void poll(Clock::time_point now);
  // The next message to send, oldest run first; nullopt when nothing is ready.
  std::optional<Outgoing> next();
  // A message waits to be sent.
  bool hasPending() const;
  // The broker acknowledged a message given by next().
  void acknowledged(const Outgoing& message);
  // The connection is gone: every message sent and not acknowledged goes out again, first.
  void connectionLost();

  // Rows read from the journal and not yet acknowledged, and rows given up since the start.
  uint64_t rowsWaiting() const { return rowsWaiting_; }
  uint64_t rowsGivenUp() const { return rowsGivenUp_; }
  // The first failure to keep a ledger (empty when none).
  const QString& failure() const { return failure_; }

  // SegmentHold; any thread. A segment kept for a durable log file is marked so in the ledger
  // folder (an empty file "<segment name>.logged"), so a restart knows it too.
  bool keepAfterLog(const QString& segmentPath) override;
  bool logWritten(const QString& segmentPath) override;

 private:
  struct Segment {
    int32_t sequence = 0;
    QString path;
    qint64 offset = 0;
    qint64 size = 0;
    // No longer in the journal folder.
    bool gone = false;
    JournalSegment data;
    // Rows of this segment sent or queued and not yet acknowledged.
    uint64_t unackedRows = 0;
    // The rows read so far, shared with the batches cut from them.
    std::shared_ptr<std::vector<JournalRow>> rows = std::make_shared<std::vector<JournalRow>>();
  };
  struct Run {
    QString id;
    PublishLedger ledger;
    std::shared_ptr<const LogLayout> layout;
    std::map<int32_t, Segment> segments;
    std::deque<Outgoing> queue;
    std::map<uint32_t, Outgoing> sent;
    bool announceSent = false;
    uint32_t nextSeq = 0;
    uint64_t nextFirst = 0;
    // The next row to batch.
    int32_t segment = -1;
    uint32_t row = 0;
    Clock::time_point lastCut{};
    Clock::time_point lastSync{};
  };
  static constexpr auto kAcknowledgementSync = std::chrono::milliseconds(500);

  void scan();
  Run* openRun(const QString& runId);
  void requeueFromLedger(Run& run);
  // Queues the run's description first, once, until the broker has it.
  static void announce(Run& run);
  static Outgoing batchMessage(const Run& run, const LedgerBatch& batch,
                               std::shared_ptr<const std::vector<JournalRow>> rows);
  // Reads the rows written since; `whole`: to the end of the file, whatever the last scan saw.
  void readTail(Segment& segment, bool whole = false);
  bool segmentComplete(const Run& run, const Segment& segment) const;
  void cutBatches(Run& run, Clock::time_point now);
  void applyCap();
  void giveUpOldest(int64_t excess);
  void settle(Run& run);
  void countWaiting();
  QString loggedMark(const QString& segmentPath) const;
  // Deletes a wholly published segment and its mark.
  bool removeSegment(const QString& segmentPath);

  const QString journalFolder_;
  const QString ledgerFolder_;
  const int64_t capBytes_;
  std::map<QString, std::unique_ptr<Run>> runs_;
  uint64_t rowsWaiting_ = 0;
  uint64_t rowsGivenUp_ = 0;
  QString failure_;
  bool ledgersRead_ = false;

  // Guarded by holdMutex_: segments whose log file is durable, and segments wholly published.
  mutable std::mutex holdMutex_;
  std::set<QString> logDurable_;
  std::set<QString> published_;
};

// run-<run id>-<6-digit sequence>.kjr: the run id and sequence, or false.
bool parseSegmentName(const QString& fileName, QString* runId, int32_t* sequence);

}  // namespace kestrine::publish
