// The shared string table (SST) and its index (EXTSST).
#pragma once

#include "bytes.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace kestrine::workbook {

class SharedStrings {
 public:
  // The longest text a cell holds.
  static constexpr qsizetype kMaxLength = 32767;

  // Index of the text (longer texts are cut to kMaxLength); counts one cell referring to it.
  std::uint32_t add(const QString& text);

  const std::vector<QString>& strings() const { return strings_; }
  std::uint32_t referenceCount() const { return references_; }

 private:
  QHash<QString, std::uint32_t> indexes_;
  std::vector<QString> strings_;
  std::uint32_t references_ = 0;
};

// Where every n-th string starts: its stream offset and its offset in its record (header counted).
struct SstBucket {
  std::uint32_t streamOffset;
  std::uint16_t recordOffset;
};

// Strings per EXTSST bucket.
std::uint16_t sstBucketSize(std::size_t stringCount);

// Appends the SST and its CONTINUE records. `out` must start at stream offset 0, so that its
// positions are the stream offsets the EXTSST records.
std::vector<SstBucket> writeSst(Bytes& out, const SharedStrings& strings);
void writeExtSst(Bytes& out, std::uint16_t bucketSize, const std::vector<SstBucket>& buckets);

}  // namespace kestrine::workbook
