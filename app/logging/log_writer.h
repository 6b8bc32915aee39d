// The log writer: a thread beside the sampling loop that writes each filled buffer as a log file,
// so sampling never pauses at a buffer switch. Files are written one after the other in the
// order their buffers were handed over, with the run's naming state, exactly as the loop would.
// A buffer whose file cannot be written keeps its rows in the journal; they are written from
// there before the next file of the run, or at the next start.
#pragma once

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log_layout.h"
#include "logging/log_output.h"

namespace kestrine {

class RunJournal;
struct JournalSegment;

// Writes the rows of a journal segment as a log file in the folder it names (created when
// missing) at `moment`, with `names` as the naming state. A segment without rows writes nothing
// and counts as written; one whose layout could not be read or used fails with the reason.
LogOutcome writeSegmentLog(const JournalSegment& segment, const QDateTime& moment,
                           LogFileNames& names);

class LogWriter {
 public:
  struct Job {
    std::shared_ptr<const LogLayout> layout;
    // The rows; the caller does not touch them until the job is done.
    LogRows rows;
    // Runs on the writer thread once the file is done (written or not): empties the buffer.
    std::function<void()> clearRows;
    QString folder;
    QDateTime moment;
    // The journal segment holding the same rows; empty when there is none.
    QString segment;
    // Set when no file may be written (no spreadsheet application): the file is only named and
    // the rows stay in the buffer and the journal.
    QString refusal;
  };

  // Owns no journal; `journal` (may be null) must outlive the writer.
  explicit LogWriter(RunJournal* journal);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Sampling thread, with no job pending: the naming state of the next run.
  void startRun(const LogFileNames& names);
  // Queues a job; returns its ticket.
  uint64_t submit(Job job);
  // Blocks until the job of this ticket (and every earlier one) is done.
  void waitFor(uint64_t ticket);
  // Blocks until every job is done.
  void drain();
  // The files finished since the last call, written or failed, in order.
  std::vector<LogOutcome> takeOutcomes();
  // Nothing new to take (cheap enough for every pass of the loop).
  bool hasOutcomes() const;
  // The naming state after the jobs done so far.
  LogFileNames names() const;
  // Journal segments whose rows are still waiting for a file.
  std::vector<QString> unwrittenSegments() const;

 private:
  void run();
  void write(Job& job);
  void retryUnwritten(const QDateTime& moment);
  void finish(const LogOutcome& outcome);

  RunJournal* const journal_;

  // Guarded by mutex_: the queue, tickets, outcomes, naming state and unwritten segments; the
  // writer thread works on a job outside the lock and publishes its results under it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::pair<uint64_t, Job>> queue_;
  uint64_t submitted_ = 0;
  uint64_t finished_ = 0;
  bool stop_ = false;
  std::vector<LogOutcome> outcomes_;
  LogFileNames names_;
  std::vector<QString> unwritten_;
  bool hasOutcomes_ = false;

  std::thread thread_;
};

}  // namespace kestrine
