#include "run_journal.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/program_folder.h"
#include "logging/log_table.h"
#include "logging/segment_hold.h"

namespace kestrine {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'J', 'R', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr uint8_t kRunRecord = 1;
constexpr uint8_t kRowRecord = 2;
constexpr std::size_t kRecordHead = 9;
// A record longer than this is damage, not data (a row of 128 doubles is about 1 KiB).
constexpr uint32_t kLongestRecord = 1u << 20;
// Row values: every present cell 0 or 1 is stored as one bit, anything else as a double.
constexpr uint8_t kDoubles = 0;
constexpr uint8_t kBits = 1;

constexpr std::size_t kChunkBytes = 64 * 1024;

const QString kSuffix = QStringLiteral(".kjr");

template <typename T>
void put(std::string& out, T value) {
  static_assert(std::endian::native == std::endian::little, "the journal is little-endian");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <typename T>
bool take(const char*& at, const char* end, T& value) {
  if (static_cast<std::size_t>(end - at) < sizeof(T)) return false;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return true;
}

uint32_t checksum(uint8_t type, const char* payload, std::size_t length) {
  uLong crc = crc32(0L, &type, 1);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(payload), static_cast<uInt>(length));
  return static_cast<uint32_t>(crc);
}

// Starts a record at the end of `out`; finishRecord fills in its head once the payload is there.
std::size_t beginRecord(std::string& out) {
  const std::size_t head = out.size();
  out.append(kRecordHead, '\0');
  return head;
}

void finishRecord(std::string& out, std::size_t head, uint8_t type) {
  const std::size_t length = out.size() - head - kRecordHead;
  const uint32_t crc = checksum(type, out.data() + head + kRecordHead, length);
  const auto length32 = static_cast<uint32_t>(length);
  std::memcpy(out.data() + head, &crc, 4);
  std::memcpy(out.data() + head + 4, &length32, 4);
  out[head + 8] = static_cast<char>(type);
}

// One bit per cell, cell i in bit i % 8 of byte i / 8; returns the end of the bitmap.
template <typename Test>
char* putBitmap(char* out, const LogCells& cells, Test test) {
  const std::size_t bytes = (cells.size() + 7) / 8;
  std::memset(out, 0, bytes);
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (test(cells[i])) out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
  return out + bytes;
}

bool isBit(const LogCell& cell) {
  return !cell.present || cell.value == 0.0 || cell.value == 1.0;
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void syncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool readRow(const char* at, const char* end, JournalRow& row) {
  uint16_t count = 0;
  uint8_t encoding = 0;
  if (!take(at, end, row.time) || !take(at, end, count) || !take(at, end, encoding)) return false;
  if (count > LogTable::kColumns || encoding > kBits) return false;
  const std::size_t mapBytes = (count + 7u) / 8u;
  if (static_cast<std::size_t>(end - at) < mapBytes) return false;
  const auto* present = reinterpret_cast<const uint8_t*>(at);
  at += mapBytes;
  const uint8_t* bits = nullptr;
  if (encoding == kBits) {
    if (static_cast<std::size_t>(end - at) < mapBytes) return false;
    bits = reinterpret_cast<const uint8_t*>(at);
    at += mapBytes;
  }
  row.cells.assign(count, LogCell{});
  for (uint16_t i = 0; i < count; ++i) {
    LogCell& cell = row.cells[i];
    cell.present = (present[i / 8] >> (i % 8)) & 1u;
    if (!cell.present) continue;
    if (bits)
      cell.value = (bits[i / 8] >> (i % 8)) & 1u ? 1.0 : 0.0;
    else if (!take(at, end, cell.value))
      return false;
  }
  return at == end;
}

}  // namespace

namespace journal_format {

std::string fileHead() {
  std::string head(kMagic, sizeof(kMagic));
  put(head, kVersion);
  return head;
}

std::string runRecord(const QString& runId, int32_t sequence, const QString& logFolder,
                      const LogLayout& layout) {
  QByteArray payload;
  QDataStream stream(&payload, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_6_0);
  stream << runId << sequence << logFolder << layout.serialized();
  std::string out;
  const std::size_t head = beginRecord(out);
  out.append(payload.constData(), static_cast<std::size_t>(payload.size()));
  finishRecord(out, head, kRunRecord);
  return out;
}

void appendRowRecord(std::string& out, double time, const LogCells& cells) {
  const std::size_t head = beginRecord(out);
  const std::size_t count = std::min<std::size_t>(cells.size(), LogTable::kColumns);
  const bool allBits = std::all_of(cells.begin(), cells.begin() + static_cast<long>(count), isBit);
  // Time, count, encoding, two bitmaps or the doubles: never more than this for 129 cells.
  char payload[8 + 2 + 1 + 2 * 17 + 8 * LogTable::kColumns];
  char* at = payload;
  std::memcpy(at, &time, 8);
  const auto count16 = static_cast<uint16_t>(count);
  std::memcpy(at + 8, &count16, 2);
  at[10] = static_cast<char>(allBits ? kBits : kDoubles);
  at += 11;
  const LogCells& row = cells;
  at = putBitmap(at, row, [](const LogCell& cell) { return cell.present; });
  if (allBits) {
    at = putBitmap(at, row, [](const LogCell& cell) { return cell.present && cell.value == 1.0; });
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (!row[i].present) continue;
      std::memcpy(at, &row[i].value, 8);
      at += 8;
    }
  }
  out.append(payload, static_cast<std::size_t>(at - payload));
  finishRecord(out, head, kRowRecord);
}

}  // namespace journal_format

QString defaultJournalFolder() {
  return settingsFolder() + QStringLiteral("/journal");
}

JournalSegment readJournalSegment(const QString& path) {
  JournalSegment segment;
  segment.path = path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return segment;
  const QByteArray bytes = file.readAll();
  const char* at = bytes.constData();
  const char* end = at + bytes.size();
  uint32_t version = 0;
  if (bytes.size() < 12 || std::memcmp(at, kMagic, sizeof(kMagic)) != 0) {
    segment.tornTail = !bytes.isEmpty();
    return segment;
  }
  at += sizeof(kMagic);
  take(at, end, version);
  if (version != kVersion) return segment;
  while (at < end) {
    uint32_t crc = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    const char* record = at;
    if (!take(record, end, crc) || !take(record, end, length) || !take(record, end, type) ||
        length > kLongestRecord || static_cast<std::size_t>(end - record) < length ||
        checksum(type, record, length) != crc) {
      segment.tornTail = true;
      break;
    }
    const char* payloadEnd = record + length;
    if (type == kRunRecord && !segment.layout) {
      QDataStream stream(QByteArray::fromRawData(record, static_cast<qsizetype>(length)));
      stream.setVersion(QDataStream::Qt_6_0);
      QByteArray layoutBytes;
      stream >> segment.runId >> segment.sequence >> segment.logFolder >> layoutBytes;
      if (stream.status() == QDataStream::Ok)
        segment.layout = LogLayout::fromSerialized(layoutBytes);
    } else if (type == kRowRecord && segment.layout) {
      JournalRow row;
      if (readRow(record, payloadEnd, row)) segment.rows.push_back(std::move(row));
    }
    at = payloadEnd;
  }
  return segment;
}

qint64 readJournalSegmentFrom(const QString& path, qint64 offset, JournalSegment& segment) {
  segment.path = path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return offset;
  const QByteArray bytes = file.readAll();
  const char* const begin = bytes.constData();
  const char* at = begin;
  const char* const end = at + bytes.size();
  if (offset == 0) {
    uint32_t version = 0;
    if (bytes.size() < 12 || std::memcmp(at, kMagic, sizeof(kMagic)) != 0) return 0;
    at += sizeof(kMagic);
    take(at, end, version);
    if (version != kVersion) return 0;
  }
  const char* consumed = offset == 0 ? at : begin;
  while (at < end) {
    uint32_t crc = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    const char* record = at;
    if (!take(record, end, crc) || !take(record, end, length) || !take(record, end, type) ||
        length > kLongestRecord || static_cast<std::size_t>(end - record) < length ||
        checksum(type, record, length) != crc)
      break;
    if (type == kRunRecord && !segment.layout) {
      QDataStream stream(QByteArray::fromRawData(record, static_cast<qsizetype>(length)));
      stream.setVersion(QDataStream::Qt_6_0);
      QByteArray layoutBytes;
      stream >> segment.runId >> segment.sequence >> segment.logFolder >> layoutBytes;
      if (stream.status() == QDataStream::Ok)
        segment.layout = LogLayout::fromSerialized(layoutBytes);
    } else if (type == kRowRecord && segment.layout) {
      JournalRow row;
      if (readRow(record, record + length, row)) segment.rows.push_back(std::move(row));
    }
    at = record + length;
    consumed = at;
  }
  return offset + (consumed - begin);
}

QStringList journalSegments(const QString& folder) {
  // Run ids start with the run's start time and sequences have six digits: name order is age.
  return QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
}

RunJournal::RunJournal(QString folder) : folder_(std::move(folder)) {}

RunJournal::~RunJournal() {
  endRun();
}

QString RunJournal::segmentPath(int32_t sequence) const {
  return folder_ + QStringLiteral("/run-") + runId_ + u'-' +
         QStringLiteral("%1").arg(sequence, 6, 10, QLatin1Char('0')) + kSuffix;
}

void RunJournal::startRun(const LogLayout& layout, const QString& logFolder) {
  endRun();
  QDir().mkpath(folder_);
  runId_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")) + u'-' +
           QString::number(::getpid());
  sequence_ = 0;
  layout_ = layout;
  logFolder_ = logFolder;
  {
    std::lock_guard lock(mutex_);
    endedSegments_.clear();
  }
  thread_ = std::thread([this] { run(); });
  openSegment();
}

void RunJournal::openSegment() {
  currentPath_ = segmentPath(sequence_);
  push({Item::Kind::Open,
        journal_format::fileHead() +
            journal_format::runRecord(runId_, sequence_, logFolder_, layout_),
        currentPath_});
}

void RunJournal::appendRow(double time, const LogCells& cells) {
  if (currentPath_.isEmpty()) return;
  scratch_.clear();
  journal_format::appendRowRecord(scratch_, time, cells);
  std::lock_guard lock(mutex_);
  // Chunks of bounded size: a queue that grows while the disk is slow is never copied whole.
  if (queue_.empty() || queue_.back().kind != Item::Kind::Bytes ||
      queue_.back().bytes.size() >= kChunkBytes) {
    queue_.push_back({});
    queue_.back().bytes.reserve(kChunkBytes + scratch_.size());
  }
  queue_.back().bytes += scratch_;
}

QString RunJournal::endSegment() {
  if (currentPath_.isEmpty()) return {};
  const QString ended = currentPath_;
  push({Item::Kind::End, {}, ended});
  ++sequence_;
  openSegment();
  return ended;
}

QString RunJournal::endRun() {
  if (!thread_.joinable()) return {};
  const QString ended = currentPath_;
  push({Item::Kind::End, {}, ended});
  push({Item::Kind::Stop, {}, {}});
  thread_.join();
  currentPath_.clear();
  return ended;
}

void RunJournal::push(Item item) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void RunJournal::waitEnded(const QString& segmentPath) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] {
    return std::find(endedSegments_.begin(), endedSegments_.end(), segmentPath) !=
           endedSegments_.end();
  });
}

void RunJournal::release(const QString& segmentPath) {
  waitEnded(segmentPath);
  releaseSegmentFile(segmentPath);
}

uint64_t RunJournal::syncCount() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

QString RunJournal::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void RunJournal::noteFailure(const QString& what, int error) {
  std::lock_guard lock(mutex_);
  if (!failure_.isEmpty()) return;
  failure_ = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
  std::fprintf(stderr, "kestrine: run journal: %s\n", failure_.toLocal8Bit().constData());
}

void RunJournal::run() {
  using Clock = std::chrono::steady_clock;
  auto lastSync = Clock::now();
  bool dirty = false;
  bool folderDirty = false;
  const auto sync = [&] {
    if (fd_ >= 0 && dirty) {
      if (::fdatasync(fd_) != 0) noteFailure(QStringLiteral("sync"), errno);
      std::lock_guard lock(mutex_);
      ++syncs_;
    }
    if (folderDirty) syncFolder(folder_);
    dirty = folderDirty = false;
    lastSync = Clock::now();
  };
  bool stop = false;
  while (!stop) {
    std::deque<Item> items;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kWriteIntervalMs), [&] {
        return std::any_of(queue_.begin(), queue_.end(),
                           [](const Item& item) { return item.kind != Item::Kind::Bytes; });
      });
      items.swap(queue_);
    }
    for (Item& item : items) {
      switch (item.kind) {
        case Item::Kind::Open:
          fd_ = ::open(QFile::encodeName(item.path).constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd_ < 0) noteFailure(item.path, errno);
          folderDirty = true;
          [[fallthrough]];
        case Item::Kind::Bytes:
          if (fd_ >= 0 && !item.bytes.empty()) {
            if (!writeAll(fd_, item.bytes.data(), item.bytes.size()))
              noteFailure(QStringLiteral("write"), errno);
            dirty = true;
          }
          break;
        case Item::Kind::End: {
          sync();
          if (fd_ >= 0) ::close(fd_);
          fd_ = -1;
          {
            std::lock_guard lock(mutex_);
            endedSegments_.push_back(item.path);
          }
          ended_.notify_all();
          break;
        }
        case Item::Kind::Stop:
          stop = true;
          break;
      }
    }
    if (dirty && Clock::now() - lastSync >= std::chrono::milliseconds(kSyncIntervalMs)) sync();
  }
}

}  // namespace kestrine
