/*
 * Stores each distinct cell text once and writes the table as an SST record that runs on into
 * CONTINUE records when it is full. Texts are first gathered by add(), which returns the position
 * at which writeSst() later emits the text. writeSst() also returns the start of every n-th
 * string, and writeExtSst() turns those starts into the index record. Both must work with the same
 * bucket size, which sstBucketSize() derives from the number of distinct strings.
 */
#include "shared_strings.h"

#include "records.h"

#include <algorithm>

namespace kestrine::workbook {

namespace {

constexpr std::uint8_t kCompressed = 0x00;
constexpr std::uint8_t kUtf16 = 0x01;
constexpr std::size_t kStringHeaderSize = 3;  // character count, flags

// Keeps track of the SST record and its CONTINUE records while strings are appended.
class SstRecords {
 public:
  explicit SstRecords(Bytes& out) : out_(out), start_(beginRecord(out, record::kSst)) {}

  // Unsigned arithmetic: a record must not grow past kMaxRecordData, or this wraps to a huge
  // value. writeSst() asks for the room before each string header and each run of characters.
  std::size_t room() const { return kMaxRecordData - (out_.size() - start_ - kRecordHeaderSize); }
  std::size_t offsetInRecord() const { return out_.size() - start_; }

  void startContinue() {
    endRecord(out_, start_);
    start_ = beginRecord(out_, record::kContinue);
  }
  void finish() { endRecord(out_, start_); }

 private:
  Bytes& out_;
  std::size_t start_;
};

}  // namespace

std::uint32_t SharedStrings::add(const QString& text) {
  ++references_;
  // Cutting before the lookup makes texts that differ only after kMaxLength share one entry.
  const QString stored = text.left(kMaxLength);
  const auto it = indexes_.constFind(stored);
  if (it != indexes_.cend()) return it.value();
  const auto index = static_cast<std::uint32_t>(strings_.size());
  indexes_.insert(stored, index);
  strings_.push_back(stored);
  return index;
}

std::uint16_t sstBucketSize(std::size_t stringCount) {
  constexpr std::size_t kMaxBuckets = 128;
  // Rounds up so that at most 128 buckets result: 1024 strings give 8 per bucket, 1025 give (1025
  // + 127) / 128 = 9.
  return static_cast<std::uint16_t>(
      std::max<std::size_t>(8, (stringCount + kMaxBuckets - 1) / kMaxBuckets));
}

std::vector<SstBucket> writeSst(Bytes& out, const SharedStrings& strings) {
  const auto& texts = strings.strings();
  const std::uint16_t bucketSize = sstBucketSize(texts.size());
  std::vector<SstBucket> buckets;

  SstRecords records(out);
  put32(out, strings.referenceCount());
  put32(out, static_cast<std::uint32_t>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const QString& text = texts[i];
    const bool compressed = fitsLatin1(text);
    const std::size_t charSize = compressed ? 1 : 2;
    const std::uint8_t flags = compressed ? kCompressed : kUtf16;
    // The header stays with at least the first character.
    if (records.room() < kStringHeaderSize + (text.isEmpty() ? 0 : charSize)) {
      records.startContinue();
    }
    // Taken after a possible startContinue(), so that both offsets belong to the record in which
    // the string really starts.
    if (i % bucketSize == 0) {
      buckets.push_back({static_cast<std::uint32_t>(out.size()),
                         static_cast<std::uint16_t>(records.offsetInRecord())});
    }
    put16(out, static_cast<std::uint16_t>(text.size()));
    put8(out, flags);
    qsizetype next = 0;
    while (next < text.size()) {
      // Counts whole characters: with 5 bytes left, 2 UTF-16 units fit and the odd byte stays
      // unused.
      const auto fitting = static_cast<qsizetype>(records.room() / charSize);
      if (fitting == 0) {
        // The rest goes on in a CONTINUE that repeats only the flags byte; no character is split.
        records.startContinue();
        put8(out, flags);
        continue;
      }
      const qsizetype end = std::min(text.size(), next + fitting);
      for (; next < end; ++next) {
        if (compressed) {
          put8(out, static_cast<std::uint8_t>(text[next].unicode()));
        } else {
          put16(out, text[next].unicode());
        }
      }
    }
  }
  records.finish();
  return buckets;
}

void writeExtSst(Bytes& out, std::uint16_t bucketSize, const std::vector<SstBucket>& buckets) {
  const std::size_t start = beginRecord(out, record::kExtSst);
  put16(out, bucketSize);
  for (const SstBucket& bucket : buckets) {
    put32(out, bucket.streamOffset);
    put16(out, bucket.recordOffset);
    put16(out, 0);
  }
  endRecord(out, start);
}

}  // namespace kestrine::workbook
