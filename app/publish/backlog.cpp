#include "backlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrine::publish {

namespace {

const QString kLedgerSuffix = QStringLiteral(".kpub");

uint32_t batchEnd(const LedgerBatch& batch) {
  return batch.rowInSegment + batch.count;
}

// The names of the regular files in `folder` that end in `suffix`, in no order. Read with
// readdir: the folder is looked at every poll, and QDir compiles its name filter into a regular
// expression each time.
QStringList filesEndingIn(const QString& folder, const char* suffix) {
  QStringList names;
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return names;
  const std::size_t suffixLength = std::strlen(suffix);
  while (const dirent* entry = ::readdir(dir)) {
    const std::size_t length = std::strlen(entry->d_name);
    if (length <= suffixLength ||
        std::memcmp(entry->d_name + length - suffixLength, suffix, suffixLength) != 0)
      continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      regular = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) names.append(QFile::decodeName(entry->d_name));
  }
  ::closedir(dir);
  return names;
}

}  // namespace

bool parseSegmentName(const QString& fileName, QString* runId, int32_t* sequence) {
  // run-<id>-NNNNNN.kjr; the id holds a '-' of its own.
  if (!fileName.startsWith(QLatin1String("run-")) || !fileName.endsWith(QLatin1String(".kjr")))
    return false;
  const QString core = fileName.mid(4, fileName.size() - 8);
  const qsizetype dash = core.lastIndexOf(u'-');
  if (dash <= 0 || core.size() - dash - 1 != 6) return false;
  bool ok = false;
  const int value = core.mid(dash + 1).toInt(&ok);
  if (!ok || value < 0) return false;
  *runId = core.left(dash);
  *sequence = value;
  return true;
}

Backlog::Backlog(QString journalFolder, QString ledgerFolder, int64_t capBytes)
    : journalFolder_(std::move(journalFolder)),
      ledgerFolder_(std::move(ledgerFolder)),
      capBytes_(capBytes) {
  QDir().mkpath(ledgerFolder_);
  // Segments whose log files an earlier start had written.
  for (const QString& name :
       QDir(ledgerFolder_).entryList({QStringLiteral("*.kjr.logged")}, QDir::Files))
    logDurable_.insert(journalFolder_ + u'/' + name.chopped(7));
}

QString Backlog::loggedMark(const QString& segmentPath) const {
  return ledgerFolder_ + u'/' + QFileInfo(segmentPath).fileName() + QStringLiteral(".logged");
}

bool Backlog::logWritten(const QString& segmentPath) {
  const QFileInfo info(segmentPath);
  if (info.absolutePath() != QFileInfo(journalFolder_).absoluteFilePath()) return false;
  std::lock_guard lock(holdMutex_);
  return logDurable_.count(journalFolder_ + u'/' + info.fileName()) > 0;
}

bool Backlog::removeSegment(const QString& segmentPath) {
  if (::unlink(QFile::encodeName(segmentPath).constData()) != 0) return false;
  ::unlink(QFile::encodeName(loggedMark(segmentPath)).constData());
  syncFolderOf(segmentPath);
  return true;
}

Backlog::~Backlog() = default;

bool Backlog::keepAfterLog(const QString& segmentPath) {
  const QFileInfo info(segmentPath);
  if (info.absolutePath() != QFileInfo(journalFolder_).absoluteFilePath()) return false;
  // The name as scan() spells it, whatever spelling the caller used for the folder.
  const QString path = journalFolder_ + u'/' + info.fileName();
  std::lock_guard lock(holdMutex_);
  if (published_.erase(path) > 0) return false;
  if (logDurable_.insert(path).second) {
    QFile mark(loggedMark(path));
    if (mark.open(QIODevice::WriteOnly)) {
      mark.close();
      syncFolderOf(mark.fileName());
    }
  }
  return true;
}

Backlog::Run* Backlog::openRun(const QString& runId) {
  auto& slot = runs_[runId];
  if (slot) return slot.get();
  slot = std::make_unique<Run>();
  Run& run = *slot;
  run.id = runId;
  QString error;
  if (!run.ledger.open(ledgerFolder_ + QStringLiteral("/run-") + runId + kLedgerSuffix, &error) &&
      failure_.isEmpty())
    failure_ = error;
  return &run;
}

void Backlog::scan() {
  // Ledgers an earlier start left, of runs whose segments may all be gone, are settled below like
  // any other run; every later ledger is one of ours.
  if (!ledgersRead_) {
    ledgersRead_ = true;
    for (const QString& name : filesEndingIn(ledgerFolder_, ".kpub")) {
      if (!name.startsWith(QLatin1String("run-"))) continue;
      const QString runId = name.mid(4, name.size() - 4 - kLedgerSuffix.size());
      if (!runs_.count(runId)) openRun(runId);
    }
  }
  std::set<QString> present;
  for (const QString& name : filesEndingIn(journalFolder_, ".kjr")) {
    QString runId;
    int32_t sequence = 0;
    if (!parseSegmentName(name, &runId, &sequence)) continue;
    const QString path = journalFolder_ + u'/' + name;
    present.insert(path);
    Run* run = runs_.count(runId) ? runs_[runId].get() : openRun(runId);
    auto [it, added] = run->segments.try_emplace(sequence);
    Segment& segment = it->second;
    if (added) {
      segment.sequence = sequence;
      segment.path = path;
      // Behind the position: every row already batched and acknowledged or given up.
      if (run->segment > sequence) {
        segment.offset = -1;
      }
    }
    segment.size = QFileInfo(path).size();
  }
  // A run wholly behind: forget segments deleted by someone else (a cleared journal).
  for (auto& [id, run] : runs_) {
    for (auto& [sequence, segment] : run->segments) segment.gone = !present.count(segment.path);
    for (auto it = run->segments.begin(); it != run->segments.end();) {
      if (!present.count(it->second.path) && it->second.unackedRows == 0 &&
          run->segment > it->first)
        it = run->segments.erase(it);
      else
        ++it;
    }
  }
}

void Backlog::requeueFromLedger(Run& run) {
  if (run.segment >= 0 || run.segments.empty()) return;
  const LedgerState& state = run.ledger.state();
  // Where the run stands: after its last batch or give-up, else at its first segment.
  run.segment = run.segments.begin()->first;
  run.row = 0;
  for (const LedgerBatch& batch : state.batches) {
    if (std::pair(batch.segment, batchEnd(batch)) >= std::pair(run.segment, run.row)) {
      run.segment = batch.segment;
      run.row = batchEnd(batch);
      run.nextFirst = batch.first + batch.count;
    }
    run.nextSeq = std::max(run.nextSeq, batch.seq + 1);
  }
  LedgerGiveUp lastGiveUp{-1, 0, 0, 0};
  for (const LedgerGiveUp& giveUp : state.givenUp) {
    if (std::pair(giveUp.segment, giveUp.rowInSegment) >= std::pair(run.segment, run.row)) {
      run.segment = giveUp.segment;
      run.row = giveUp.rowInSegment;
      run.nextFirst = giveUp.nextFirst;
    }
    if (std::pair(giveUp.segment, giveUp.rowInSegment) >
        std::pair(lastGiveUp.segment, lastGiveUp.rowInSegment))
      lastGiveUp = giveUp;
  }
  // Any segment's head names the run's layout.
  for (auto& [sequence, segment] : run.segments) {
    if (!run.layout) {
      const JournalSegment head = readJournalSegment(segment.path);
      if (head.layout) run.layout = std::make_shared<LogLayout>(*head.layout);
    }
  }
  announce(run);
  // Batches recorded and not acknowledged go out again with the same boundaries.
  std::map<int32_t, std::shared_ptr<std::vector<JournalRow>>> rowsOf;
  for (const LedgerBatch& batch : state.batches) {
    if (state.acknowledged.count(batch.seq)) continue;
    if (std::pair(batch.segment, batch.rowInSegment) <
        std::pair(lastGiveUp.segment, lastGiveUp.rowInSegment))
      continue;
    auto segment = run.segments.find(batch.segment);
    if (segment == run.segments.end()) continue;
    auto& rows = rowsOf[batch.segment];
    if (!rows) {
      rows = std::make_shared<std::vector<JournalRow>>(
          std::move(readJournalSegment(segment->second.path).rows));
    }
    if (batchEnd(batch) > rows->size()) continue;
    segment->second.unackedRows += batch.count;
    run.queue.push_back(batchMessage(run, batch, rows));
    run.queue.back().resent = true;
  }
  // Segments wholly behind the position hold nothing more to read.
  for (auto& [sequence, segment] : run.segments)
    if (sequence < run.segment) segment.offset = -1;
}

void Backlog::announce(Run& run) {
  if (run.ledger.state().runAnnounced || run.announceSent || !run.layout) return;
  Outgoing message;
  message.kind = Outgoing::Kind::RunInfo;
  message.runId = run.id;
  message.layout = run.layout;
  run.queue.push_front(std::move(message));
  run.announceSent = true;
}

Outgoing Backlog::batchMessage(const Run& run, const LedgerBatch& batch,
                               std::shared_ptr<const std::vector<JournalRow>> rows) {
  Outgoing message;
  message.runId = run.id;
  message.layout = run.layout;
  message.batch = batch;
  message.rows = std::move(rows);
  message.rowBegin = batch.rowInSegment;
  return message;
}

void Backlog::readTail(Segment& segment, bool whole) {
  if (segment.offset < 0) return;
  const qint64 before = segment.offset;
  // The size is the last scan's: a segment found complete since may have grown after it.
  if (!whole && before > 0 && segment.size <= before) return;
  segment.data.rows.clear();
  segment.offset = readJournalSegmentFrom(segment.path, segment.offset, segment.data);
  for (JournalRow& row : segment.data.rows) segment.rows->push_back(std::move(row));
  segment.data.rows.clear();
}

bool Backlog::segmentComplete(const Run& run, const Segment& segment) const {
  // Moved out of the journal (kept as damaged by the start-up recovery): no row will follow.
  if (segment.gone) return true;
  // The journal opens the next segment only after the previous one is written and synced.
  if (run.segments.upper_bound(segment.sequence) != run.segments.end()) return true;
  std::lock_guard lock(holdMutex_);
  return logDurable_.count(segment.path) > 0;
}

void Backlog::cutBatches(Run& run, Clock::time_point now) {
  while (run.segment >= 0) {
    auto it = run.segments.find(run.segment);
    if (it == run.segments.end()) {
      // The position's segment is gone: go on with the next one present.
      auto later = run.segments.upper_bound(run.segment);
      if (later == run.segments.end()) return;
      run.segment = later->first;
      run.row = 0;
      continue;
    }
    Segment& segment = it->second;
    const bool complete = segmentComplete(run, segment);
    readTail(segment, complete);
    if (!run.layout && segment.data.layout)
      run.layout = std::make_shared<LogLayout>(*segment.data.layout);
    if (!run.layout) return;
    announce(run);
    // A power cut can take rows from a segment's unsynced tail that a batch already holds.
    const auto have = static_cast<uint32_t>(segment.rows->size());
    const uint32_t available = have > run.row ? have - run.row : 0;
    const bool due = complete || now - run.lastCut >= kBatchInterval;
    if (available >= kBatchRows || (available > 0 && due)) {
      const uint32_t count = std::min(available, kBatchRows);
      LedgerBatch batch{run.nextSeq++, segment.sequence, run.row, run.nextFirst, count};
      run.ledger.addBatch(batch);
      run.nextFirst += count;
      run.row += count;
      segment.unackedRows += count;
      run.queue.push_back(batchMessage(run, batch, segment.rows));
      run.lastCut = now;
      continue;
    }
    if (!complete || available > 0) return;
    // Every row of a finished segment is batched: on to the next.
    segment.offset = -1;
    auto later = run.segments.upper_bound(run.segment);
    if (later == run.segments.end()) {
      run.segment = segment.sequence + 1;
      run.row = 0;
      return;
    }
    run.segment = later->first;
    run.row = 0;
  }
}

void Backlog::settle(Run& run) {
  // Segments behind the position with every batch acknowledged are wholly published.
  for (auto it = run.segments.begin(); it != run.segments.end();) {
    Segment& segment = it->second;
    if (it->first >= run.segment || segment.unackedRows > 0) {
      ++it;
      continue;
    }
    bool remove = false;
    {
      std::lock_guard lock(holdMutex_);
      if (logDurable_.erase(segment.path) > 0)
        remove = true;
      else
        published_.insert(segment.path);
    }
    if (remove) {
      if (removeSegment(segment.path)) {
        it = run.segments.erase(it);
        continue;
      }
    } else if (!QFileInfo::exists(segment.path)) {
      // Deleted for its log file after the broker had everything.
      std::lock_guard lock(holdMutex_);
      published_.erase(segment.path);
      it = run.segments.erase(it);
      continue;
    }
    if (!segment.rows->empty()) segment.rows = std::make_shared<std::vector<JournalRow>>();
    ++it;
  }
}

void Backlog::poll(Clock::time_point now) {
  scan();
  for (auto& [id, run] : runs_) {
    // Once every segment of the run is known: its ledger may name batches in any of them.
    requeueFromLedger(*run);
    cutBatches(*run, now);
  }
  applyCap();
  for (auto it = runs_.begin(); it != runs_.end();) {
    Run& run = *it->second;
    settle(run);
    // A batch must be durable before it is sent; acknowledgements may wait a little (lost, they
    // only bring a repeat with the same seq).
    if ((run.ledger.holdsBatch() || now - run.lastSync >= kAcknowledgementSync) &&
        run.ledger.hasPending()) {
      run.lastSync = now;
      if (!run.ledger.sync() && failure_.isEmpty())
        failure_ = run.ledger.path() + QStringLiteral(": cannot be written");
    }
    if (run.segments.empty() && run.queue.empty() && run.sent.empty()) {
      run.ledger.remove();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  countWaiting();
}

void Backlog::countWaiting() {
  uint64_t waiting = 0;
  for (auto& [id, run] : runs_) {
    for (auto& [sequence, segment] : run->segments) {
      waiting += segment.unackedRows;
      if (sequence == run->segment && segment.rows->size() > run->row)
        waiting += segment.rows->size() - run->row;
    }
  }
  rowsWaiting_ = waiting;
}

void Backlog::applyCap() {
  for (int guard = 0; guard < 1000; ++guard) {
    int64_t bytes = 0;
    for (auto& [id, run] : runs_) {
      for (auto& [sequence, segment] : run->segments) {
        if (sequence > run->segment) {
          bytes += segment.size;
        } else if (segment.unackedRows > 0 || sequence == run->segment) {
          // The part of the segment still to publish.
          const uint64_t total = std::max<uint64_t>(1, segment.rows->size());
          const uint64_t unread = sequence == run->segment && segment.rows->size() > run->row
                                      ? segment.rows->size() - run->row
                                      : 0;
          const uint64_t open = segment.unackedRows + unread;
          bytes += static_cast<int64_t>(static_cast<double>(segment.size) *
                                        static_cast<double>(std::min(open, total)) /
                                        static_cast<double>(total));
        }
      }
    }
    if (bytes <= capBytes_) return;
    const uint64_t before = rowsGivenUp_;
    giveUpOldest(bytes - capBytes_);
    if (rowsGivenUp_ == before) return;
  }
}

void Backlog::giveUpOldest(int64_t excess) {
  for (auto& [id, runPointer] : runs_) {
    Run& run = *runPointer;
    if (run.segment < 0) continue;
    // The oldest segment holding unpublished rows.
    for (auto& [sequence, segment] : run.segments) {
      if (sequence > run.segment) break;
      if (segment.unackedRows == 0 && sequence < run.segment) continue;
      readTail(segment);
      // Only as many of its oldest rows as the cap needs go: a segment larger than the whole cap
      // keeps its newest rows.
      const auto have = static_cast<uint32_t>(segment.rows->size());
      const double rowBytes = static_cast<double>(std::max<qint64>(1, segment.size)) /
                              static_cast<double>(std::max<uint32_t>(1, have));
      const auto wanted =
          static_cast<uint64_t>(std::max(1.0, std::ceil(static_cast<double>(excess) / rowBytes)));
      // Its batches, sent or queued, oldest first; a batch goes whole.
      const auto ofSegment = [sequence](const Outgoing& message) {
        return message.kind == Outgoing::Kind::Rows && message.batch.segment == sequence;
      };
      std::vector<std::pair<uint32_t, uint32_t>> batches;
      for (const Outgoing& message : run.queue)
        if (ofSegment(message))
          batches.emplace_back(message.batch.rowInSegment, message.batch.count);
      for (const auto& [seq, message] : run.sent)
        if (ofSegment(message))
          batches.emplace_back(message.batch.rowInSegment, message.batch.count);
      std::sort(batches.begin(), batches.end());
      uint64_t rows = 0;
      uint32_t end = 0;
      for (const auto& [start, count] : batches) {
        if (rows >= wanted) break;
        rows += count;
        end = start + count;
      }
      const auto drop = [&](const Outgoing& message) {
        return ofSegment(message) && message.batch.rowInSegment < end;
      };
      std::erase_if(run.queue, drop);
      std::erase_if(run.sent, [&](const auto& entry) { return drop(entry.second); });
      segment.unackedRows -= std::min(segment.unackedRows, rows);
      // A segment behind the position with nothing left is given up to its end.
      if (sequence < run.segment && segment.unackedRows == 0) end = have;
      // Past its batches, the rows of the position's segment not yet batched.
      if (sequence == run.segment && rows < wanted && segment.unackedRows == 0 && have > run.row) {
        const auto unread =
            static_cast<uint32_t>(std::min<uint64_t>(wanted - rows, have - run.row));
        run.row += unread;
        run.nextFirst += unread;
        rows += unread;
        end = run.row;
      }
      if (rows == 0) return;
      run.ledger.addGiveUp({sequence, end, run.nextFirst, rows});
      rowsGivenUp_ += rows;
      if (sequence == run.segment && run.row >= have && segment.unackedRows == 0 &&
          segmentComplete(run, segment)) {
        auto later = run.segments.upper_bound(sequence);
        run.segment = later == run.segments.end() ? sequence + 1 : later->first;
        run.row = 0;
      }
      return;
    }
  }
}

std::optional<Outgoing> Backlog::next() {
  for (auto& [id, run] : runs_) {
    if (run->queue.empty()) continue;
    Outgoing message = std::move(run->queue.front());
    run->queue.pop_front();
    run->sent[message.kind == Outgoing::Kind::RunInfo ? UINT32_MAX : message.batch.seq] = message;
    return message;
  }
  return std::nullopt;
}

bool Backlog::hasPending() const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [](const auto& entry) { return !entry.second->queue.empty(); });
}

void Backlog::acknowledged(const Outgoing& message) {
  auto it = runs_.find(message.runId);
  if (it == runs_.end()) return;
  Run& run = *it->second;
  if (message.kind == Outgoing::Kind::RunInfo) {
    if (run.sent.erase(UINT32_MAX) > 0 && !run.ledger.state().runAnnounced)
      run.ledger.addRunAnnounced();
    return;
  }
  if (run.sent.erase(message.batch.seq) == 0) return;
  run.ledger.addAcknowledged(message.batch.seq);
  auto segment = run.segments.find(message.batch.segment);
  if (segment != run.segments.end())
    segment->second.unackedRows -=
        std::min<uint64_t>(segment->second.unackedRows, message.batch.count);
}

void Backlog::connectionLost() {
  for (auto& [id, run] : runs_) {
    std::deque<Outgoing> again;
    // The run description first, then the batches in seq order.
    if (auto info = run->sent.find(UINT32_MAX); info != run->sent.end()) {
      info->second.resent = true;
      again.push_back(info->second);
      run->sent.erase(info);
    }
    for (auto& [seq, message] : run->sent) {
      message.resent = true;
      again.push_back(std::move(message));
    }
    run->sent.clear();
    for (Outgoing& message : run->queue) again.push_back(std::move(message));
    run->queue = std::move(again);
  }
}

}  // namespace kestrine::publish
