// What publishing has done with the rows of one run, kept durable beside the journal so a crash
// republishes only what the broker had not acknowledged, with the same (run, seq) and rows.
//
// File: records of crc32(type, payload) | type (1 byte) | payload length (1 byte) | payload,
// little-endian; a reader stops at the first record cut short or damaged. A batch is recorded
// (and synced) before it is sent, so its boundaries never change.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <vector>

namespace kestrine::publish {

struct LedgerBatch {
  uint32_t seq = 0;
  // The journal segment (its sequence number) and the batch's first row in it.
  int32_t segment = 0;
  uint32_t rowInSegment = 0;
  // The run's number of the batch's first row.
  uint64_t first = 0;
  uint32_t count = 0;

  bool operator==(const LedgerBatch&) const = default;
};

// Rows given up for publishing (the backlog cap): up to `rowInSegment` of `segment`.
struct LedgerGiveUp {
  int32_t segment = 0;
  uint32_t rowInSegment = 0;
  uint64_t nextFirst = 0;
  uint64_t rows = 0;
};

struct LedgerState {
  std::vector<LedgerBatch> batches;
  std::map<uint32_t, bool> acknowledged;
  std::vector<LedgerGiveUp> givenUp;
  bool runAnnounced = false;
};

class PublishLedger {
 public:
  PublishLedger() = default;
  ~PublishLedger();
  PublishLedger(const PublishLedger&) = delete;
  PublishLedger& operator=(const PublishLedger&) = delete;

  // Opens (creating when missing) the ledger file and reads what it holds; false when it cannot
  // be opened (the reason in `error`).
  bool open(const QString& path, QString* error);
  const LedgerState& state() const { return state_; }
  const QString& path() const { return path_; }

  void addBatch(const LedgerBatch& batch);
  void addAcknowledged(uint32_t seq);
  void addGiveUp(const LedgerGiveUp& giveUp);
  void addRunAnnounced();
  // Writes the records added since the last call and syncs them; false when the disk refuses.
  bool sync();
  // Records wait for sync(); among them a batch.
  bool hasPending() const { return !pending_.empty(); }
  bool holdsBatch() const { return batchPending_; }
  // Closes and deletes the ledger (the run is wholly published).
  void remove();

  static LedgerState parse(const QByteArray& bytes);

 private:
  void append(uint8_t type, const char* payload, uint8_t length);

  QString path_;
  int fd_ = -1;
  std::string pending_;
  bool batchPending_ = false;
  LedgerState state_;
};

}  // namespace kestrine::publish
