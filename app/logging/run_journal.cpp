#include "run_journal.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

#include "common/bounded_file.h"
#include "common/cp932.h"
#include "common/program_folder.h"
#include "common/thread_name.h"
#include "common/trim_spaces.h"
#include "logging/durable_file.h"
#include "logging/log_naming.h"
#include "logging/log_table.h"
#include "logging/segment_hold.h"
#include "settings/units.h"

namespace kestrine {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'J', 'R', 'N', 'L'};
constexpr std::size_t kFileHead = 12;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kFirstVersion = 1;
constexpr uint8_t kRunRecord = 1;
constexpr uint8_t kRowRecord = 2;
constexpr uint8_t kEndRecord = 3;
constexpr uint8_t kLogFileRecord = 4;
// Four different bytes: a sync never overlaps itself, so the search for the next one is plain.
constexpr unsigned char kSync[4] = {0xD7, 0x4B, 0x6A, 0x72};
constexpr std::size_t kRecordHead = journal_format::kRecordHead;
// A record longer than this is damage, not data (a row of 128 doubles is about 1 KiB).
constexpr uint32_t kLongestRecord = 1u << 20;
// Row values: every present cell 0 or 1 is stored as one bit, anything else as a double.
constexpr uint8_t kDoubles = 0;
constexpr uint8_t kBits = 1;
// Elapsed times beyond this (about 30 years) no run has logged.
constexpr double kLongestRunMs = 1e12;

constexpr std::size_t kChunkBytes = 64 * 1024;

const QString kSuffix = QStringLiteral(".kjr");
const QString kDamagedFolder = QStringLiteral("damaged");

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

uint32_t crcOf(const char* data, std::size_t length, uLong crc = crc32(0L, Z_NULL, 0)) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

// Version 1 records: crc32(type, payload) | length | type.
uint32_t firstChecksum(uint8_t type, const char* payload, std::size_t length) {
  return crcOf(payload, length, crc32(0L, &type, 1));
}

// Guards the length and type, so a damaged length is found without trusting it.
uint16_t headCheck(uint32_t length, uint8_t type) {
  char bytes[5];
  std::memcpy(bytes, &length, 4);
  bytes[4] = static_cast<char>(type);
  return static_cast<uint16_t>(crcOf(bytes, sizeof bytes) & 0xFFFFu);
}

// Starts a record at the end of `out`; finishRecord fills in its head once the payload is there.
std::size_t beginRecord(std::string& out) {
  const std::size_t head = out.size();
  out.append(kRecordHead, '\0');
  return head;
}

void finishRecord(std::string& out, std::size_t head, uint8_t type) {
  const auto length = static_cast<uint32_t>(out.size() - head - kRecordHead);
  const uint16_t check = headCheck(length, type);
  const uint32_t crc = crcOf(out.data() + head + kRecordHead, length);
  char* at = out.data() + head;
  std::memcpy(at, kSync, 4);
  std::memcpy(at + 4, &length, 4);
  at[8] = static_cast<char>(type);
  std::memcpy(at + 9, &check, 2);
  std::memcpy(at + 11, &crc, 4);
}

std::string record(uint8_t type, const QByteArray& payload) {
  std::string out;
  const std::size_t head = beginRecord(out);
  out.append(payload.constData(), static_cast<std::size_t>(payload.size()));
  finishRecord(out, head, type);
  return out;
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

bool readRow(const char* at, const char* end, JournalRow& row) {
  uint16_t count = 0;
  uint8_t encoding = 0;
  if (!take(at, end, row.time) || !take(at, end, count) || !take(at, end, encoding)) return false;
  if (count > LogTable::kColumns || encoding > kBits) return false;
  if (!std::isfinite(row.time) || row.time < 0.0 || row.time > kLongestRunMs) return false;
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

bool hasControl(QStringView text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
  });
}

// A text of at most `longest` characters with no control character or line break.
bool plainText(QStringView text, qsizetype longest) {
  return text.size() <= longest && !hasControl(text);
}

// Takes `prefix` off the front of `rest`; false when it is not there.
bool consume(QStringView& rest, QStringView prefix) {
  if (!rest.startsWith(prefix)) return false;
  rest = rest.mid(prefix.size());
  return true;
}

// Takes one line of plain text and its CR LF off the front of `rest`.
bool consumeLine(QStringView& rest, qsizetype longest) {
  const qsizetype end = rest.indexOf(u"\r\n");
  if (end < 0 || !plainText(rest.first(end), longest)) return false;
  rest = rest.mid(end + 2);
  return true;
}

// Decodes a run record's payload into the segment; false when it is not one.
bool readRunRecord(const char* payload, std::size_t length, bool withStart,
                   JournalSegment& segment) {
  QDataStream stream(QByteArray::fromRawData(payload, static_cast<qsizetype>(length)));
  stream.setVersion(QDataStream::Qt_6_0);
  QByteArray layoutBytes;
  QString runId;
  QString logFolder;
  int32_t sequence = 0;
  qint64 start = 0;
  stream >> runId >> sequence >> logFolder >> layoutBytes;
  if (withStart) stream >> start;
  if (stream.status() != QDataStream::Ok) return false;
  segment.runId = runId;
  segment.sequence = sequence;
  segment.logFolder = logFolder;
  std::optional<LogLayout> layout = LogLayout::fromSerialized(layoutBytes);
  if (!layout) {
    segment.problem = QStringLiteral("記録の様式を読めません");
    return true;
  }
  // From 1970 to 2200: a start no clock of a run gave is damage, and the dates made from it
  // could not be formed.
  constexpr qint64 kLatestStartMs = 7'258'118'400'000;
  if (withStart && (start < 0 || start > kLatestStartMs)) {
    segment.problem = QStringLiteral("記録の値が不正です（start）");
    return true;
  }
  if (withStart) segment.runStartMs = start;
  const QString problem = journalValueProblem(*layout, logFolder);
  if (!problem.isEmpty())
    segment.problem = problem;
  else
    segment.layout = std::move(layout);
  return true;
}

// Version 1: records follow one another, with no sync to find one again.
void readFirstVersion(const char* at, const char* end, JournalSegment& segment) {
  segment.version = kFirstVersion;
  bool runRead = false;
  while (at < end) {
    uint32_t crc = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    const char* payload = at;
    if (!take(payload, end, crc) || !take(payload, end, length) || !take(payload, end, type) ||
        static_cast<std::size_t>(end - payload) < length) {
      segment.tornTail = true;
      return;
    }
    if (length > kLongestRecord || firstChecksum(type, payload, length) != crc) {
      // A complete record that fails: the next one is looked for behind it, where its length
      // says; a damaged length makes the next checks fail as well and ends the reading.
      segment.damaged = true;
      if (type == kRowRecord) ++segment.rowsLost;
      at = payload + length;
      continue;
    }
    if (type == kRunRecord && !runRead) {
      runRead = true;
      if (!readRunRecord(payload, length, false, segment)) segment.damaged = true;
    } else if (type == kRowRecord) {
      JournalRow row;
      if (readRow(payload, payload + length, row))
        segment.rows.push_back(std::move(row));
      else
        ++segment.rowsLost;
    }
    at = payload + length;
  }
}

bool allZero(const char* at, const char* end) {
  return std::all_of(at, end, [](char c) { return c == 0; });
}

const char* nextSync(const char* from, const char* end) {
  return std::search(from, end, std::begin(kSync), std::end(kSync),
                     [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Version 2: every record is found by its sync and checked by its head and its checksum; the
// bytes between good records are damage, those after the last one a torn tail or damage.
// `following` reads a segment still being written, where a record cut short is one not yet
// whole: it returns where the next reading starts (the first byte of that record, or of bytes
// after the last good record that hold none yet); otherwise it returns `end`.
const char* readRecords(const char* at, const char* end, JournalSegment& segment,
                        bool following = false) {
  segment.version = kVersion;
  // Payload bytes checked for records that then fail: bounded by the bytes read, so bytes made to
  // look like many long records cannot make the reading quadratic.
  std::size_t budget = 2 * static_cast<std::size_t>(end - at) + kLongestRecord;
  const char* unread = nullptr;
  JournalSegment::Progress& progress = segment.progress;
  bool& runRead = progress.runRead;
  bool& ended = progress.ended;
  uint32_t& nextNumber = progress.nextNumber;
  // Row records after the last good row whose checksum failed.
  int64_t failedRows = 0;
  // The unread bytes begin with a record cut short by the end.
  bool cutTail = false;
  while (at < end) {
    if (static_cast<std::size_t>(end - at) < kRecordHead) {
      // A head cut short.
      if (following) return at;
      segment.tornTail = true;
      if (unread) segment.damaged = true;
      unread = nullptr;
      break;
    }
    uint32_t length = 0;
    uint8_t type = 0;
    uint16_t check = 0;
    uint32_t crc = 0;
    std::memcpy(&length, at + 4, 4);
    type = static_cast<uint8_t>(at[8]);
    std::memcpy(&check, at + 9, 2);
    std::memcpy(&crc, at + 11, 4);
    const bool head = std::memcmp(at, kSync, 4) == 0 && length <= kLongestRecord &&
                      headCheck(length, type) == check;
    const char* payload = at + kRecordHead;
    if (head && static_cast<std::size_t>(end - payload) < length) {
      // A record cut short by the end: a torn tail, unless a whole record follows within it (a
      // cut in the middle of a closed segment, before its end record).
      if (following) return at;
      if (!unread) {
        unread = at;
        cutTail = true;
      }
      at = nextSync(at + 1, end);
      continue;
    }
    if (head && length > budget) {
      segment.damaged = true;
      unread = nullptr;
      break;
    }
    if (head && crcOf(payload, length) == crc) {
      if (unread) segment.damaged = true;
      unread = nullptr;
      cutTail = false;
      if (type == kRunRecord) {
        if (!runRead) runRead = readRunRecord(payload, length, true, segment);
        if (!runRead) segment.damaged = true;
      } else if (type == kRowRecord) {
        const char* body = payload;
        uint32_t number = 0;
        JournalRow row;
        const bool numbered = take(body, payload + length, number) && number >= nextNumber;
        if (numbered) {
          segment.rowsLost += number - nextNumber;
          nextNumber = number + 1;
        }
        if (numbered && readRow(body, payload + length, row)) {
          segment.rows.push_back(std::move(row));
        } else {
          // Intact bytes with values no run logs (a time past any run, a cell count too large).
          segment.damaged = true;
          ++segment.rowsLost;
        }
        failedRows = 0;
      } else if (type == kEndRecord) {
        uint32_t count = 0;
        const char* body = payload;
        if (take(body, payload + length, count) && count >= nextNumber) {
          segment.rowsLost += count - nextNumber;
          nextNumber = count;
        }
        ended = true;
        failedRows = 0;
      } else if (type == kLogFileRecord) {
        QDataStream stream(QByteArray::fromRawData(payload, static_cast<qsizetype>(length)));
        stream.setVersion(QDataStream::Qt_6_0);
        JournalLogFile file;
        qint64 size = 0;
        quint32 checksum = 0;
        stream >> file.path >> size >> checksum;
        file.size = size;
        file.checksum = checksum;
        if (stream.status() == QDataStream::Ok) segment.logFiles.push_back(std::move(file));
      }
      at = payload + length;
      continue;
    }
    if (head) {
      budget -= length;
      if (type == kRowRecord) ++failedRows;
    }
    if (!unread) unread = at;
    at = nextSync(at + 1, end);
  }
  if (following) return unread ? unread : end;
  if (unread) {
    // Bytes after the last good record that hold no record: zeros of a file extended by a crash
    // or a record cut short are a torn tail, anything else is damage.
    segment.tornTail = true;
    if (!cutTail && !allZero(unread, end)) segment.damaged = true;
  }
  if (!ended) segment.rowsLost += failedRows;
  if (!runRead && !segment.rows.empty()) segment.damaged = true;
  // A segment that says it is whole and is not: its end record counts rows it does not hold. (A
  // noted log file is no such sign: the recovery notes the files of crash tails too.)
  if (segment.rowsLost > 0) segment.damaged = true;
  return end;
}

}  // namespace

namespace journal_format {

std::string fileHead() {
  std::string head(kMagic, sizeof(kMagic));
  put(head, kVersion);
  return head;
}

std::string runRecord(const QString& runId, int32_t sequence, const QString& logFolder,
                      const LogLayout& layout, int64_t runStartMs) {
  QByteArray payload;
  QDataStream stream(&payload, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_6_0);
  stream << runId << sequence << logFolder << layout.serialized() << qint64{runStartMs};
  return record(kRunRecord, payload);
}

void appendRowRecord(std::string& out, uint32_t number, double time, const LogCells& cells) {
  const std::size_t head = beginRecord(out);
  const std::size_t count = std::min<std::size_t>(cells.size(), LogTable::kColumns);
  const bool allBits = std::all_of(cells.begin(), cells.begin() + static_cast<long>(count), isBit);
  // Number, time, count, encoding, two bitmaps or the doubles: never more than this for 129 cells.
  char payload[4 + 8 + 2 + 1 + 2 * 17 + 8 * LogTable::kColumns];
  char* at = payload;
  std::memcpy(at, &number, 4);
  std::memcpy(at + 4, &time, 8);
  const auto count16 = static_cast<uint16_t>(count);
  std::memcpy(at + 12, &count16, 2);
  at[14] = static_cast<char>(allBits ? kBits : kDoubles);
  at += 15;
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

std::string endRecord(uint32_t rows) {
  QByteArray payload(reinterpret_cast<const char*>(&rows), sizeof rows);
  return record(kEndRecord, payload);
}

std::string logFileRecord(const JournalLogFile& file) {
  QByteArray payload;
  QDataStream stream(&payload, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_6_0);
  stream << file.path << qint64{file.size} << quint32{file.checksum};
  return record(kLogFileRecord, payload);
}

}  // namespace journal_format

std::optional<QDateTime> JournalSegment::lastRowMoment() const {
  if (!runStartMs || rows.empty()) return std::nullopt;
  // Both bounded when read: the sum cannot overflow.
  const auto last = static_cast<int64_t>(std::floor(rows.back().time));
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(*runStartMs);
  if (!start.isValid()) return std::nullopt;
  return start.addMSecs(last);
}

QString defaultJournalFolder() {
  return settingsFolder() + QStringLiteral("/journal");
}

QString journalValueProblem(const LogLayout& layout, const QString& logFolder) {
  const auto bad = [](const char* what) {
    return QStringLiteral("記録の値が不正です（%1）").arg(QLatin1StringView(what));
  };
  if (layout.format != 1 && layout.format != 2) return bad("format");
  const int32_t devices = layout.kind == LogLayout::Kind::Analog ? 8 : 16;
  const int32_t width = layout.kind == LogLayout::Kind::Bit       ? 8
                        : layout.kind == LogLayout::Kind::Channel ? 1
                                                                  : layout.groupWidth;
  if (layout.groupWidth != width || width < 1 || width > 8 ||
      layout.groupComments.size() > devices || layout.cells < 0 ||
      layout.cells > LogTable::kColumns - 1 || layout.sheetColumns < 0 ||
      layout.sheetColumns > LogTable::kColumns - 1 || layout.separatorsBelow < 0 ||
      layout.titles.size() > LogTable::kColumns)
    return bad("sizes");
  // What the start control stores: blanks trimmed, at most 50 characters, typed in one line.
  const QString& comment = layout.logComment;
  if (!plainText(comment, 50) || trimSpaces(comment) != comment) return bad("comment");
  for (const QString& text : {layout.applicationTitle, layout.copyLight, layout.homepageUrl})
    if (!plainText(text, 256)) return bad("identity");
  for (const QString& title : layout.titles)
    if (!plainText(title, 32)) return bad("titles");
  // What units.conf can hold, one per data column of a value log.
  if (layout.units.size() > (layout.kind == LogLayout::Kind::Bit ? 0 : layout.cells))
    return bad("units");
  for (const QString& unit : layout.units)
    if (!isUnitText(unit) || unit.trimmed() != unit) return bad("units");
  const QString crLf = QStringLiteral("\r\n");
  if (layout.header1 != layout.applicationTitle + QStringLiteral(",,,") + layout.copyLight +
                            QStringLiteral(",,,,") + layout.homepageUrl + crLf + crLf +
                            QStringLiteral("Date:  "))
    return bad("head");
  QStringView rest = layout.header2;
  bool head =
      consume(rest, crLf) && consume(rest, comment) && consume(rest, crLf) && consume(rest, crLf);
  if (layout.kind != LogLayout::Kind::Bit) {
    // One line per device: its number and its comment, whatever the settings file held.
    for (const QString& groupComment : layout.groupComments) {
      head = head && consume(rest, u"ch");
      const qsizetype digits = std::min<qsizetype>(2, rest.size());
      qsizetype n = 0;
      while (n < digits && rest[n].isDigit()) ++n;
      head = head && n > 0;
      rest = rest.mid(n);
      head = head && consume(rest, u" ：") && consume(rest, groupComment) && consume(rest, crLf);
    }
    head = head && consume(rest, crLf);
  }
  const int titleLines = layout.kind == LogLayout::Kind::Bit ? 2 : 1;
  for (int line = 0; line < titleLines; ++line) head = head && consumeLine(rest, 8192);
  if (!head || !rest.isEmpty()) return bad("head");
  if (!logFolder.startsWith(u'/') || !plainText(logFolder, 4096)) return bad("folder");
  // The chosen folder was held in CP932 by the settings; the run's sub-folder is named after the
  // comment as it was typed, so only the part above it must be.
  QStringView base = logFolder;
  const QString subFolder = u'/' + LogNaming::sanitisedFolderName(comment);
  if (const qsizetype at = base.lastIndexOf(subFolder); at > 0) {
    const QStringView tail = base.mid(at + subFolder.size());
    const bool numbered =
        tail.size() > 1 && tail[0] == u'-' &&
        std::all_of(tail.begin() + 1, tail.end(), [](QChar c) { return c.isDigit(); });
    if (tail.isEmpty() || numbered) base = base.first(at);
  }
  if (!roundTripsThroughCp932(base.toString())) return bad("folder");
  return {};
}

JournalSegment parseJournalSegment(QByteArrayView bytes, const QString& path) {
  JournalSegment segment;
  segment.path = path;
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  if (bytes.isEmpty()) return segment;
  uint32_t version = 0;
  const bool head = static_cast<std::size_t>(bytes.size()) >= kFileHead &&
                    std::memcmp(at, kMagic, sizeof(kMagic)) == 0;
  if (head) std::memcpy(&version, at + sizeof(kMagic), 4);
  if (head && version == kFirstVersion) {
    readFirstVersion(at + kFileHead, end, segment);
    if (segment.layout || !segment.problem.isEmpty()) return segment;
    // The version itself may be the damaged byte: the records may be those of version 2.
    JournalSegment records;
    records.path = path;
    readRecords(at + kFileHead, end, records);
    if (records.layout || !records.problem.isEmpty()) {
      records.damaged = true;
      return records;
    }
    if (!segment.rows.empty()) segment.damaged = true;
    return segment;
  }
  if (static_cast<std::size_t>(bytes.size()) < kFileHead) {
    // Cut short in its head: the program ended as the segment was made.
    segment.tornTail = true;
    const auto shown = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), sizeof kMagic);
    segment.damaged = std::memcmp(at, kMagic, shown) != 0 && !allZero(at, end);
    return segment;
  }
  readRecords(head ? at + kFileHead : at, end, segment);
  if (!head || version != kVersion) segment.damaged = true;
  return segment;
}

JournalSegment readJournalSegment(const QString& path) {
  const BoundedFile file = readBoundedFile(path, kJournalSegmentCap);
  if (!file.ok()) {
    JournalSegment segment;
    segment.path = path;
    segment.damaged = true;
    // The system's words speak of writing for EACCES; here the file was to be read.
    segment.unreadable = file.check == FileCheck::Failed && file.error == EACCES
                             ? QStringLiteral("読み取りが許可されていません")
                             : file.reason();
    // A file too large for any segment stays so: it is damage. Refused permissions, a folder or a
    // FIFO in its place, a disk that failed may all be mended before the next start.
    segment.retry = file.check != FileCheck::TooLarge;
    return segment;
  }
  return parseJournalSegment(file.bytes, path);
}

qint64 readJournalSegmentFrom(const QString& path, qint64 offset, JournalSegment& segment) {
  segment.path = path;
  const BoundedFile file = openBoundedFile(path, kJournalSegmentCap);
  if (!file.ok()) return offset;
  QByteArray bytes;
  if (offset >= 0 && offset < file.size) {
    bytes.resize(static_cast<qsizetype>(file.size - offset));
    qsizetype length = 0;
    while (length < bytes.size()) {
      const ssize_t got = ::pread(file.fd, bytes.data() + length,
                                  static_cast<std::size_t>(bytes.size() - length), offset + length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += got;
    }
    bytes.truncate(length);
  }
  ::close(file.fd);
  if (offset < 0) return offset;
  const char* const begin = bytes.constData();
  const char* const end = begin + bytes.size();
  const char* at = begin;
  if (offset == 0) {
    // The head and both run records go out in one write; fewer bytes are a segment just made.
    if (static_cast<std::size_t>(bytes.size()) < kFileHead) return 0;
    uint32_t version = 0;
    const bool head = std::memcmp(at, kMagic, sizeof(kMagic)) == 0;
    if (head) std::memcpy(&version, at + sizeof(kMagic), 4);
    if (head && version == kFirstVersion) {
      // Left by an earlier version, never written again: read whole.
      std::vector<JournalRow> rows = std::move(segment.rows);
      segment = parseJournalSegment(bytes, path);
      rows.insert(rows.end(), std::make_move_iterator(segment.rows.begin()),
                  std::make_move_iterator(segment.rows.end()));
      segment.rows = std::move(rows);
      return bytes.size();
    }
    if (head) at += kFileHead;
  }
  return offset + (readRecords(at, end, segment, true) - begin);
}

QStringList journalSegments(const QString& folder) {
  // Run ids start with the run's start time and sequences have six digits: name order is age.
  return QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
}

QStringList journalSegmentNames(const QString& folder) {
  QStringList names = QDir(folder).entryList(
      {QStringLiteral("*") + kSuffix},
      QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  // A run past 999999 segments has sequences of seven digits: they sort by number, not by text.
  const auto key = [](const QString& name) {
    const qsizetype dash = name.lastIndexOf(u'-');
    const QStringView sequence = QStringView(name).sliced(dash + 1).chopped(kSuffix.size());
    return std::make_tuple(QStringView(name).first(std::max<qsizetype>(dash, 0)), sequence.size(),
                           sequence);
  };
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return key(a) < key(b); });
  return names;
}

bool noteJournalLogFile(const QString& segmentPath, const JournalLogFile& file) {
  const int fd = ::open(QFile::encodeName(segmentPath).constData(),
                        O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const std::string bytes = journal_format::logFileRecord(file);
  const bool written = writeAllTo(fd, bytes.data(), bytes.size()) == 0 && ::fdatasync(fd) == 0;
  ::close(fd);
  return written;
}

bool journalLogFileExists(const JournalLogFile& file) {
  QFile log(file.path);
  if (!QFileInfo(file.path).isFile() || log.size() != file.size || !log.open(QIODevice::ReadOnly))
    return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!log.atEnd()) {
    const QByteArray chunk = log.read(static_cast<qint64>(kChunkBytes));
    if (chunk.isEmpty()) return false;
    crc = crcOf(chunk.constData(), static_cast<std::size_t>(chunk.size()), crc);
  }
  return static_cast<uint32_t>(crc) == file.checksum;
}

namespace {

void removeSegmentFile(const QString& segmentPath) {
  if (::unlink(QFile::encodeName(segmentPath).constData()) == 0)
    (void)syncFolder(QFileInfo(segmentPath).absolutePath());
}

}  // namespace

void discardJournalSegment(const QString& segmentPath) {
  if (!segmentHeld(segmentPath)) removeSegmentFile(segmentPath);
}

QString keepDamagedJournalSegment(const QString& segmentPath) {
  const QFileInfo info(segmentPath);
  const QString folder = info.absolutePath() + u'/' + kDamagedFolder;
  QDir().mkpath(folder);
  QString target = folder + u'/' + info.fileName();
  // A name kept earlier is never replaced.
  for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n)
    target = folder + u'/' + info.completeBaseName() + u'-' + QString::number(n) + kSuffix;
  const QByteArray from = QFile::encodeName(segmentPath);
  const QByteArray to = QFile::encodeName(target);
  if (::link(from.constData(), to.constData()) == 0) {
    (void)syncFolder(folder);
    // Kept in damaged/ now: out of the journal folder, whatever a hold wanted, or the next start
    // would keep it a second time.
    removeSegmentFile(segmentPath);
    return target;
  }
  // File systems without hard links (FAT): a rename, the target having been found free.
  if (QFileInfo::exists(target) || ::rename(from.constData(), to.constData()) != 0)
    return segmentPath;
  (void)syncFolder(folder);
  (void)syncFolder(info.absolutePath());
  return target;
}

RunJournal::RunJournal(QString folder) : folder_(std::move(folder)) {}

RunJournal::~RunJournal() {
  endRun();
}

QString RunJournal::segmentPath(int32_t sequence) const {
  return folder_ + QStringLiteral("/run-") + runId_ + u'-' +
         QStringLiteral("%1").arg(sequence, 6, 10, QLatin1Char('0')) + kSuffix;
}

void RunJournal::startRun(const LogLayout& layout, const QString& logFolder,
                          const QDateTime& wallClockStart) {
  endRun();
  QDir().mkpath(folder_);
  runId_ = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")) + u'-' +
           QString::number(::getpid());
  sequence_ = 0;
  layout_ = layout;
  logFolder_ = logFolder;
  runStartMs_ = wallClockStart.toMSecsSinceEpoch();
  {
    std::lock_guard lock(mutex_);
    endedSegments_.clear();
  }
  thread_ = std::thread([this] {
    nameThisThread("kes-journal");
    run();
  });
  openSegment();
}

void RunJournal::openSegment() {
  currentPath_ = segmentPath(sequence_);
  rowsInSegment_ = 0;
  const std::string run =
      journal_format::runRecord(runId_, sequence_, logFolder_, layout_, runStartMs_);
  push({Item::Kind::Open, journal_format::fileHead() + run + run, currentPath_});
}

void RunJournal::appendRow(double time, const LogCells& cells) {
  if (currentPath_.isEmpty()) return;
  scratch_.clear();
  journal_format::appendRowRecord(scratch_, rowsInSegment_++, time, cells);
  std::lock_guard lock(mutex_);
  // Chunks of bounded size: a queue that grows while the disk is slow is never copied whole.
  if (queue_.empty() || queue_.back().kind != Item::Kind::Bytes ||
      queue_.back().bytes.size() >= kChunkBytes) {
    queue_.push_back({});
    queue_.back().bytes.reserve(kChunkBytes + scratch_.size());
  }
  queue_.back().bytes += scratch_;
  ++queue_.back().rows;
}

QString RunJournal::endSegment() {
  if (currentPath_.isEmpty()) return {};
  const QString ended = currentPath_;
  push({Item::Kind::End, journal_format::endRecord(rowsInSegment_), ended});
  ++sequence_;
  openSegment();
  return ended;
}

QString RunJournal::endRun() {
  if (!thread_.joinable()) return {};
  const QString ended = currentPath_;
  push({Item::Kind::End, journal_format::endRecord(rowsInSegment_), ended});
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
  discardJournalSegment(segmentPath);
}

uint64_t RunJournal::syncCount() const {
  std::lock_guard lock(mutex_);
  return syncs_;
}

QString RunJournal::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

int RunJournal::failureError() const {
  std::lock_guard lock(mutex_);
  return failureError_;
}

uint64_t RunJournal::rowsNotJournalled() const {
  std::lock_guard lock(mutex_);
  return rowsNotJournalled_;
}

void RunJournal::noteFailure(const QString& what, int error) {
  std::lock_guard lock(mutex_);
  // The first failure of an outage stays until writing works again.
  if (!failure_.isEmpty()) return;
  failureError_ = error;
  failure_ = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
  std::fprintf(stderr, "kestrine: run journal: %s\n", failure_.toLocal8Bit().constData());
}

void RunJournal::noteWritten() {
  std::lock_guard lock(mutex_);
  if (failure_.isEmpty()) return;
  failure_.clear();
  failureError_ = 0;
  std::fprintf(stderr, "kestrine: run journal: written again\n");
}

bool RunJournal::makeSegmentFile() {
  if (fd_ < 0) {
    if (pendingPath_.isEmpty()) return false;
    fd_ = ::open(QFile::encodeName(pendingPath_).constData(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      noteFailure(pendingPath_, errno);
      return false;
    }
    written_ = 0;
  }
  if (pendingHead_.empty()) return true;
  // Without its head and run records no row of the segment could be read: they go first.
  const std::string head = std::exchange(pendingHead_, {});
  if (put(head.data(), head.size())) return true;
  pendingHead_ = head;
  return false;
}

bool RunJournal::put(const char* data, std::size_t size) {
  if (!makeSegmentFile()) return false;
  if (writeAllTo(fd_, data, size) == 0) {
    written_ += static_cast<int64_t>(size);
    return true;
  }
  const int error = errno;
  // A part of a record would read as damage once later records follow it: it is taken back, so
  // the file holds whole records when writing works again.
  if (::ftruncate(fd_, written_) != 0 || ::lseek(fd_, written_, SEEK_SET) != written_) {
    // The file's end is unknown now: the rest of the segment goes to a file of its own name no
    // more, and the rows after this are not journalled.
    ::close(fd_);
    fd_ = -1;
    pendingPath_.clear();
  }
  noteFailure(QStringLiteral("write"), error);
  return false;
}

void RunJournal::run() {
  using Clock = std::chrono::steady_clock;
  auto lastSync = Clock::now();
  bool dirty = false;
  bool folderDirty = false;
  // Whether the last write went through: a sync after it shows the journal works again.
  bool writing = true;
  const auto sync = [&] {
    if (fd_ >= 0 && dirty) {
      const bool synced = ::fdatasync(fd_) == 0;
      if (!synced)
        noteFailure(QStringLiteral("sync"), errno);
      else if (writing)
        noteWritten();
      std::lock_guard lock(mutex_);
      ++syncs_;
    }
    if (folderDirty) (void)syncFolder(folder_);
    dirty = folderDirty = false;
    lastSync = Clock::now();
  };
  const auto write = [&](const std::string& bytes, uint32_t rows) {
    if (bytes.empty()) return;
    writing = put(bytes.data(), bytes.size());
    if (writing) {
      dirty = true;
    } else if (rows > 0) {
      std::lock_guard lock(mutex_);
      rowsNotJournalled_ += rows;
    }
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
          // Made now, or when a later write finds room for it.
          pendingPath_ = item.path;
          pendingHead_ = std::move(item.bytes);
          writing = makeSegmentFile();
          dirty = dirty || writing;
          folderDirty = true;
          break;
        case Item::Kind::Bytes:
          write(item.bytes, item.rows);
          break;
        case Item::Kind::End: {
          // Even a segment whose rows found no room gets its head and end record when they fit
          // now: the next start can then count the rows it lacks.
          write(item.bytes, 0);
          dirty = dirty || fd_ >= 0;
          sync();
          if (fd_ >= 0) ::close(fd_);
          fd_ = -1;
          pendingPath_.clear();
          pendingHead_.clear();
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
