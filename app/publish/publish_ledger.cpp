/*
 * Keeps the publishing progress of a run as checksummed records in an append-only file, with the
 * same facts mirrored in state_. open() comes first: it rebuilds state_ through parse() and leaves
 * a descriptor for appending. The add methods change state_ at once but only queue their bytes in
 * pending_, so state() can run ahead of the disk until sync() has written them. remove() drops
 * queue, descriptor and file together.
 */
#include "publish_ledger.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "common/bounded_file.h"
#include "logging/durable_file.h"
#include "logging/segment_hold.h"

namespace kestrine::publish {

namespace {

// These numbers are stored in the file: renumbering one would make parse() misread ledgers already
// on disk.
constexpr uint8_t kBatch = 1;
constexpr uint8_t kAcknowledged = 2;
constexpr uint8_t kGiveUp = 3;
constexpr uint8_t kRunAnnounced = 4;

uint32_t checksum(uint8_t type, const char* payload, std::size_t length) {
  uLong crc = crc32(0L, &type, 1);
  // zlib answers 0 for a null buffer whatever the running value.
  if (length > 0)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(payload), static_cast<uInt>(length));
  return static_cast<uint32_t>(crc);
}

// Moves the caller's cursor, so consecutive calls pack fields without padding. memcpy is needed
// because packed fields are unaligned: `first` of a batch starts at payload byte 12.
template <typename T>
void put(char*& at, T value) {
  std::memcpy(at, &value, sizeof(T));
  at += sizeof(T);
}

template <typename T>
T get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

}  // namespace

PublishLedger::~PublishLedger() {
  sync();
  if (fd_ >= 0) ::close(fd_);
}

bool PublishLedger::open(const QString& path, QString* error) {
  path_ = path;
  // Records of 30 bytes at most: two million batches, far more than any run cuts.
  constexpr qint64 kLedgerCap = qint64{64} << 20;
  const BoundedFile file = readBoundedFile(path, kLedgerCap);
  // A missing file is a new ledger, created below. Any other failure returns before state_ or fd_
  // is touched.
  if (!file.ok() && file.check != FileCheck::Missing) {
    if (error) *error = path + QStringLiteral(": ") + file.systemReason();
    return false;
  }
  state_ = parse(file.bytes);
  const bool created = file.check == FileCheck::Missing;
  // Without blocking: a FIFO put in its place since cannot hold the publisher.
  fd_ = ::open(QFile::encodeName(path).constData(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    if (error) *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // A new file's name belongs to its folder, which syncing the file itself need not make durable.
  if (created) syncFolderOf(path);
  return true;
}

LedgerState PublishLedger::parse(const QByteArray& bytes) {
  LedgerState state;
  const char* at = bytes.constData();
  const char* const end = at + bytes.size();
  // Six bytes are the record head: 4 of checksum, 1 of type, 1 of length.
  while (end - at >= 6) {
    uint32_t crc = 0;
    std::memcpy(&crc, at, 4);
    const auto type = static_cast<uint8_t>(at[4]);
    const auto length = static_cast<uint8_t>(at[5]);
    const char* payload = at + 6;
    // The length test has to come first, or checksum() would read past `end` on a record cut
    // short.
    if (end - payload < length || checksum(type, payload, length) != crc) break;
    const char* field = payload;
    if (type == kBatch && length == 24) {
      LedgerBatch batch;
      batch.seq = get<uint32_t>(field);
      batch.segment = get<int32_t>(field);
      batch.rowInSegment = get<uint32_t>(field);
      batch.first = get<uint64_t>(field);
      batch.count = get<uint32_t>(field);
      state.batches.push_back(batch);
    } else if (type == kAcknowledged && length == 4) {
      state.acknowledged[get<uint32_t>(field)] = true;
    } else if (type == kGiveUp && length == 24) {
      LedgerGiveUp giveUp;
      giveUp.segment = get<int32_t>(field);
      giveUp.rowInSegment = get<uint32_t>(field);
      giveUp.nextFirst = get<uint64_t>(field);
      giveUp.rows = get<uint64_t>(field);
      state.givenUp.push_back(giveUp);
    } else if (type == kRunAnnounced && length == 0) {
      state.runAnnounced = true;
    }
    // Steps by the stored length, whether or not a branch took the record, so an intact record of
    // unknown type or size is skipped and reading goes on.
    at = payload + length;
  }
  return state;
}

void PublishLedger::append(uint8_t type, const char* payload, uint8_t length) {
  const uint32_t crc = checksum(type, payload, length);
  char head[6];
  std::memcpy(head, &crc, 4);
  head[4] = static_cast<char>(type);
  head[5] = static_cast<char>(length);
  pending_.append(head, 6);
  pending_.append(payload, length);
}

// Writes the fields in the order parse() reads them: 4 + 4 + 4 + 8 + 4 = 24 bytes, the length
// parse() insists on.
void PublishLedger::addBatch(const LedgerBatch& batch) {
  char payload[24];
  char* at = payload;
  put(at, batch.seq);
  put(at, batch.segment);
  put(at, batch.rowInSegment);
  put(at, batch.first);
  put(at, batch.count);
  append(kBatch, payload, sizeof(payload));
  batchPending_ = true;
  state_.batches.push_back(batch);
}

void PublishLedger::addAcknowledged(uint32_t seq) {
  char payload[4];
  char* at = payload;
  put(at, seq);
  append(kAcknowledged, payload, sizeof(payload));
  state_.acknowledged[seq] = true;
}

void PublishLedger::addGiveUp(const LedgerGiveUp& giveUp) {
  char payload[24];
  char* at = payload;
  put(at, giveUp.segment);
  put(at, giveUp.rowInSegment);
  put(at, giveUp.nextFirst);
  put(at, giveUp.rows);
  append(kGiveUp, payload, sizeof(payload));
  // A give-up counts as a batch for holdsBatch(); an acknowledgement or run announcement leaves
  // the flag alone.
  batchPending_ = true;
  state_.givenUp.push_back(giveUp);
}

void PublishLedger::addRunAnnounced() {
  append(kRunAnnounced, nullptr, 0);
  state_.runAnnounced = true;
}

bool PublishLedger::sync() {
  // With nothing queued the answer is just whether the ledger is open.
  if (fd_ < 0 || pending_.empty()) return fd_ >= 0;
  if (writeAllTo(fd_, pending_.data(), pending_.size()) != 0) return false;
  pending_.clear();
  batchPending_ = false;
  return ::fdatasync(fd_) == 0;
}

void PublishLedger::remove() {
  // Emptying the queue and setting fd_ to -1 leaves the destructor nothing to write or close.
  pending_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (::unlink(QFile::encodeName(path_).constData()) == 0) syncFolderOf(path_);
}

}  // namespace kestrine::publish
