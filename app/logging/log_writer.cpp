/*
 * Writes log files from filled buffers and from journal segments, on a thread of its own. submit()
 * queues a job under a ticket; the thread takes one job at a time, first retries the segments
 * still unwritten, then writes the job's file, and finally raises finished_ to wake those waiting.
 * Naming state and unwritten segments are copied under the mutex, worked on without it and stored
 * back, so callers are not held up by the disk. For that reason startRun() needs an idle writer: a
 * running job would store its old names over the new ones.
 */
#include "log_writer.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "common/thread_name.h"
#include "logging/log_table.h"
#include "logging/run_journal.h"
#include "logging/string_builder.h"

namespace kestrine {

namespace {

void reportOnStderr(const LogOutcome& outcome) {
  if (outcome.written()) return;
  std::fprintf(stderr, "kestrine: log file not written: %s: %s\n",
               outcome.path.toLocal8Bit().constData(), outcome.failure.toLocal8Bit().constData());
}

}  // namespace

LogOutcome writeSegmentLog(const JournalSegment& segment, const QDateTime& moment,
                           LogFileNames& names) {
  // An outcome with neither path nor failure counts as written, and retryUnwritten() lists no file
  // for it.
  if (segment.rows.empty()) return {};
  if (!segment.layout)
    return {segment.path,
            segment.problem.isEmpty() ? QStringLiteral("記録の様式を読めません") : segment.problem};
  const LogLayout& layout = *segment.layout;
  if (!QFileInfo(segment.logFolder).isDir() && !QDir().mkpath(segment.logFolder))
    return {segment.logFolder, QStringLiteral("cannot create the folder")};
  if (layout.format == 1) {
    // Must live until writeLogFile() returns, because the sheet built there points at the table's
    // cells.
    auto table = std::make_unique<LogTable>();
    int row = 0;
    for (const JournalRow& journalRow : segment.rows)
      putTableRow(*table, row++, journalRow.time, journalRow.cells);
    return writeLogFile(layout, table.get(), segment.logFolder, moment, names, {}, segment.path);
  }
  StringBuilder text;
  for (const JournalRow& journalRow : segment.rows)
    appendCsvRow(text, journalRow.time, journalRow.cells, layout.separatorsBelow);
  return writeLogFile(layout, &text, segment.logFolder, moment, names, {}, segment.path);
}

// The thread starts in the body, when the mutex, the queue and the other members that run() uses
// already exist.
LogWriter::LogWriter(RunJournal* journal) : journal_(journal) {
  thread_ = std::thread([this] {
    nameThisThread("kes-logwriter");
    run();
  });
}

// Jobs still queued are written before the join returns, since run() ends only on an empty queue.
// Setting stop_ under the mutex keeps the wake-up from being missed.
LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogWriter::startRun(const LogFileNames& names) {
  std::lock_guard lock(mutex_);
  names_ = names;
  // Only the list is dropped; no segment is released from the journal here.
  unwritten_.clear();
}

uint64_t LogWriter::submit(Job job) {
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    // Tickets start at 1 and are drawn under the same lock as the queueing, so queue order is
    // ticket order.
    ticket = ++submitted_;
    queue_.emplace_back(ticket, std::move(job));
  }
  wake_.notify_one();
  return ticket;
}

void LogWriter::waitFor(uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // Jobs finish in ticket order, so one counter answers for every earlier job too.
  done_.wait(lock, [&] { return finished_ >= ticket; });
}

void LogWriter::drain() {
  std::unique_lock lock(mutex_);
  // submitted_ is read again at each wake-up, so jobs added during the wait are waited for as
  // well.
  done_.wait(lock, [&] { return finished_ >= submitted_; });
}

std::vector<LogOutcome> LogWriter::takeOutcomes() {
  std::lock_guard lock(mutex_);
  hasOutcomes_ = false;
  return std::exchange(outcomes_, {});
}

bool LogWriter::hasOutcomes() const {
  std::lock_guard lock(mutex_);
  return hasOutcomes_;
}

LogFileNames LogWriter::names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

std::vector<QString> LogWriter::unwrittenSegments() const {
  std::lock_guard lock(mutex_);
  return unwritten_;
}

void LogWriter::run() {
  for (;;) {
    std::pair<uint64_t, Job> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so submit() can queue further jobs while a file is being written.
    write(next.second);
    {
      std::lock_guard lock(mutex_);
      finished_ = next.first;
    }
    done_.notify_all();
  }
}

void LogWriter::write(Job& job) {
  // Rows that failed earlier go first, so the run's files stay in the order of their rows.
  retryUnwritten(job.moment);
  LogFileNames names;
  {
    std::lock_guard lock(mutex_);
    names = names_;
  }
  // The file is noted in its segment before it is named: the journal thread must be done with it.
  if (journal_ && !job.segment.isEmpty() && job.refusal.isEmpty()) journal_->waitEnded(job.segment);
  // A refused job only looks up its name. No file takes the number, so the next file of that hour
  // can get the same one.
  const LogOutcome outcome =
      job.refusal.isEmpty()
          ? writeLogFile(*job.layout, job.rows, job.folder, job.moment, names, {}, job.segment)
          : LogOutcome{nameLogFile(job.folder, job.moment, job.layout->extension(), names),
                       job.refusal};
  // Comes before run() raises finished_: a caller back from waitFor() may fill the buffer again at
  // once.
  if (job.clearRows) job.clearRows();
  {
    std::lock_guard lock(mutex_);
    names_ = names;
    // Refused jobs are listed as well, so the next job tries their segments first.
    if (!outcome.written() && !job.segment.isEmpty()) unwritten_.push_back(job.segment);
  }
  if (outcome.written() && journal_ && !job.segment.isEmpty()) journal_->release(job.segment);
  finish(outcome);
}

void LogWriter::retryUnwritten(const QDateTime& moment) {
  std::vector<QString> segments;
  LogFileNames names;
  {
    std::lock_guard lock(mutex_);
    segments = unwritten_;
    names = names_;
  }
  std::vector<QString> still;
  for (const QString& path : segments) {
    if (!still.empty()) {
      // A later buffer written now would take a number before the earlier rows waiting.
      still.push_back(path);
      continue;
    }
    if (journal_) journal_->waitEnded(path);
    const JournalSegment segment = readJournalSegment(path);
    const LogOutcome outcome = writeSegmentLog(segment, moment, names);
    if (outcome.written()) {
      // A segment not read whole stays for the next start, which keeps it and tells the operator.
      if (journal_ && !segment.damaged) journal_->release(path);
      if (!outcome.path.isEmpty()) finish(outcome);
    } else {
      // The disk still refuses: the rest waits for the next file too.
      still.push_back(path);
    }
  }
  std::lock_guard lock(mutex_);
  names_ = names;
  // Replacing the whole list loses nothing: during a job only this thread adds to it.
  unwritten_ = std::move(still);
}

// Takes the mutex itself, so it must be called without it. It runs before finished_ is raised, so
// after waitFor() the outcome is ready to take.
void LogWriter::finish(const LogOutcome& outcome) {
  reportOnStderr(outcome);
  std::lock_guard lock(mutex_);
  outcomes_.push_back(outcome);
  hasOutcomes_ = true;
}

}  // namespace kestrine
