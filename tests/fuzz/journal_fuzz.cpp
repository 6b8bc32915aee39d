// A journal segment on any bytes: read as far as it holds, and what it gives is written as a log
// file the way recovery writes it, into a scratch folder rather than the one the segment names.
// The checksum of every record is made right first: a mutated record would otherwise fail its
// checksum and end the segment, and the values inside records would never be tried.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>

#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"

namespace {

uint32_t crc32Of(uint32_t crc, const char* bytes, size_t length) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Head: 8 bytes of magic and a 4-byte version; records: 4 sync bytes, payload length, type, a
// 16-bit check of length and type (the low half of their crc32), crc32 of the payload, payload.
void setChecksums(QByteArray& bytes) {
  static constexpr char kSync[4] = {'\xD7', '\x4B', '\x6A', '\x72'};
  constexpr qsizetype kHead = 15;
  for (qsizetype at = 12; at + kHead <= bytes.size();) {
    if (std::memcmp(bytes.constData() + at, kSync, 4) != 0) return;
    uint32_t length = 0;
    std::memcpy(&length, bytes.constData() + at + 4, 4);
    if (length > static_cast<uint64_t>(bytes.size() - at - kHead)) return;
    const auto check = static_cast<uint16_t>(crc32Of(0, bytes.constData() + at + 4, 5) & 0xFFFFu);
    const uint32_t crc = crc32Of(0, bytes.constData() + at + kHead, length);
    std::memcpy(bytes.data() + at + 9, &check, 2);
    std::memcpy(bytes.data() + at + 11, &crc, 4);
    at += kHead + static_cast<qsizetype>(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine;
  static QTemporaryDir folder;
  if (!folder.isValid()) return 0;
  const QString path = folder.filePath(QStringLiteral("segment.kjr"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    setChecksums(bytes);
    file.write(bytes);
  }
  JournalSegment segment = readJournalSegment(path);
  QFile::remove(path);
  if (!segment.layout || segment.rows.empty()) return 0;
  const QString logs = folder.filePath(QStringLiteral("logs"));
  QDir(logs).removeRecursively();
  QDir().mkpath(logs);
  segment.logFolder = logs;
  LogFileNames names;
  writeSegmentLog(segment, QDateTime(QDate(2024, 12, 16), QTime(9, 41, 7)), names);
  QDir(logs).removeRecursively();
  return 0;
}
