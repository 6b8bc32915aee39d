// The workbook logs: an Excel 97-2003 file (a BIFF8 Workbook stream inside an OLE2 compound
// file) whose first sheet has the head block in rows 1 to 6, the titles in row 7 and one row per
// sample from row 8 on. Reads what our workbook layer writes, and what other programs write when
// they save such a sheet again: texts as LABELSST (with a shared-string table) or LABEL, numbers as
// NUMBER, RK and MULRK records; other records are passed over.
//
// The file comes from outside: every count, offset and chain is checked against the bytes there
// are before anything is taken for it, so the work and the memory grow with the file's size.
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "common/number_format.h"
#include "logging/log_naming.h"
#include "trend/log_reader.h"

namespace kestrine::trend::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr int kHeaderFatSlots = 109;
// Sheet rows (counted from 0) of the head, the comments, the titles and the first data row.
constexpr int kDateRow = 0;
constexpr int kCommentRow = 2;
constexpr int kGroupRow = 5;
constexpr int kTitleRow = 6;
constexpr int kFirstDataRow = 7;
// A BIFF8 sheet has 256 columns.
constexpr int kSheetColumns = 256;
constexpr int kLastDataRow = kFirstDataRow + kMaxWorkbookRows - 1;

std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                    static_cast<std::uint8_t>(p[1]) << 8);
}
std::uint32_t u32(const char* p) {
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint16_t u16(const QByteArray& b, qsizetype at) {
  return u16(b.constData() + at);
}
std::uint32_t u32(const QByteArray& b, qsizetype at) {
  return u32(b.constData() + at);
}
double f64(const char* p) {
  const std::uint64_t bits =
      static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double rkValue(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100.0 : value;
}

// The sectors of a compound file and its allocation table. A sector number is taken only when
// the file holds that sector; a chain that comes back to a sector it has visited is damage.
class CompoundFile {
 public:
  explicit CompoundFile(const QByteArray& file) : file_(file) {}

  bool open(QString& why) {
    if (file_.size() < 512) return fail(why, QStringLiteral("ファイルが短すぎます"));
    const unsigned shift = u16(file_, 0x1E);
    if (shift != 9 && shift != 12)
      return fail(why, QStringLiteral("複合ファイルの見出しが壊れています"));
    sector_ = qsizetype{1} << shift;
    if (file_.size() < 2 * sector_) return fail(why, QStringLiteral("ファイルが短すぎます"));
    sectors_ = static_cast<std::uint32_t>(file_.size() / sector_ - 1);

    const std::uint32_t fatCount = u32(file_, 0x2C);
    if (fatCount == 0 || fatCount > sectors_)
      return fail(
          why,
          QStringLiteral("割り当て表の大きさ (%1 セクタ) がファイルに合いません").arg(fatCount));
    std::vector<std::uint32_t> fatSectors;
    fatSectors.reserve(fatCount);
    std::vector<bool> seen(sectors_);
    const auto take = [&](std::uint32_t s) {
      if (s >= sectors_ || seen[s]) return false;
      seen[s] = true;
      fatSectors.push_back(s);
      return true;
    };
    for (int i = 0; i < kHeaderFatSlots && fatSectors.size() < fatCount; ++i)
      if (!take(u32(file_, 0x4C + 4 * i)))
        return fail(why, QStringLiteral("複合ファイルの割り当て表が壊れています"));
    // The rest are listed in the DIFAT chain, each of its sectors ending with the next one's
    // number.
    std::uint32_t difat = u32(file_, 0x44);
    const qsizetype perDifat = sector_ / 4 - 1;
    while (fatSectors.size() < fatCount) {
      if (difat >= sectors_ || seen[difat])
        return fail(why, QStringLiteral("複合ファイルの DIFAT が壊れています"));
      seen[difat] = true;
      const char* p = sectorData(difat);
      for (qsizetype i = 0; i < perDifat && fatSectors.size() < fatCount; ++i)
        if (!take(u32(p + 4 * i)))
          return fail(why, QStringLiteral("複合ファイルの割り当て表が壊れています"));
      difat = u32(p + 4 * perDifat);
    }
    // Entries past the file's last sector name no sector that could be read: not kept, so a file
    // of FAT sectors costs no table as large as itself.
    const std::size_t entries =
        std::min<std::size_t>(fatSectors.size() * static_cast<std::size_t>(sector_ / 4), sectors_);
    fat_.reserve(entries);
    for (std::uint32_t s : fatSectors) {
      const char* p = sectorData(s);
      for (qsizetype i = 0; i < sector_ / 4 && fat_.size() < entries; ++i)
        fat_.push_back(u32(p + 4 * i));
    }
    return true;
  }

  // The sectors of the chain from `start`, as many as `size` bytes take (all of the chain when
  // size is negative). Only their numbers are kept, never a copy of what they hold.
  std::optional<std::vector<std::uint32_t>> sectorsOf(std::uint32_t start, qint64 size) const {
    if (size > qint64{sectors_} * sector_) return std::nullopt;
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(sectors_);
    std::uint32_t s = start;
    while (s != kEndOfChain && (size < 0 || qint64(chain.size()) * sector_ < size)) {
      if (s >= sectors_ || s >= fat_.size() || seen[s]) return std::nullopt;
      seen[s] = true;
      chain.push_back(s);
      s = fat_[s];
    }
    if (size >= 0 && qint64(chain.size()) * sector_ < size) return std::nullopt;
    return chain;
  }

  // The bytes of a chain from sectorsOf, cut to `size`. A chain of sectors one after the other, as
  // the workbook layer writes its stream, is the file's own bytes, not a copy (they live as long
  // as the file's bytes do).
  QByteArray bytesOf(const std::vector<std::uint32_t>& chain, qint64 size) const {
    bool inOrder = true;
    for (std::size_t i = 1; i < chain.size() && inOrder; ++i) inOrder = chain[i] == chain[0] + i;
    if (inOrder && !chain.empty())
      return QByteArray::fromRawData(sectorData(chain[0]), static_cast<qsizetype>(size));
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    for (std::uint32_t s : chain)
      bytes.append(sectorData(s),
                   static_cast<qsizetype>(std::min<qint64>(sector_, size - bytes.size())));
    return bytes;
  }

  // The byte at `offset` of the stream in these sectors (the offset within the chain's bytes).
  const char* at(const std::vector<std::uint32_t>& chain, qint64 offset) const {
    return sectorData(chain[static_cast<std::size_t>(offset / sector_)]) + offset % sector_;
  }

  std::uint32_t header32(qsizetype at) const { return u32(file_, at); }
  bool wideSizes() const { return sector_ > 512; }
  qsizetype sectorSize() const { return sector_; }

 private:
  static bool fail(QString& why, const QString& text) {
    why = text;
    return false;
  }
  const char* sectorData(std::uint32_t s) const {
    return file_.constData() + (static_cast<qsizetype>(s) + 1) * sector_;
  }

  const QByteArray& file_;
  qsizetype sector_ = 512;
  // Whole sectors after the header.
  std::uint32_t sectors_ = 0;
  std::vector<std::uint32_t> fat_;
};

// A stream shorter than the cutoff, as other programs write a small sheet: 64-byte sectors inside
// the root entry's stream, chained by the mini FAT; each is checked like the sectors of the file.
std::optional<QByteArray> miniStreamChain(const CompoundFile& compound, const char* root,
                                          std::uint32_t start, qint64 size) {
  constexpr qsizetype kMiniSector = 64;
  if (!root || root[66] != 5) return std::nullopt;
  const auto containerSize = static_cast<qint64>(u32(root + 120));
  const auto container = compound.sectorsOf(u32(root + 116), containerSize);
  const auto miniFat = compound.sectorsOf(compound.header32(0x3C), -1);
  if (!container || !miniFat) return std::nullopt;
  const qint64 miniFatSize = qint64(miniFat->size()) * compound.sectorSize();
  const auto sectors =
      static_cast<std::uint32_t>(std::min(containerSize / kMiniSector, miniFatSize / 4));
  if (size > qint64{sectors} * kMiniSector) return std::nullopt;
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(size));
  std::vector<bool> seen(sectors);
  for (std::uint32_t s = start; bytes.size() < size;
       s = u32(compound.at(*miniFat, 4 * qint64{s}))) {
    if (s >= sectors || seen[s]) return std::nullopt;
    seen[s] = true;
    bytes.append(compound.at(*container, qint64{s} * kMiniSector), kMiniSector);
  }
  bytes.truncate(static_cast<qsizetype>(size));
  return bytes;
}

// The Workbook stream of a compound file, or the reason it has none that we can read.
std::optional<QByteArray> workbookStream(const QByteArray& file, QString& why) {
  CompoundFile compound(file);
  if (!compound.open(why)) return std::nullopt;
  const auto directory = compound.sectorsOf(compound.header32(0x30), -1);
  if (!directory) {
    why = QStringLiteral("複合ファイルの目次が壊れています");
    return std::nullopt;
  }
  const std::uint32_t miniCutoff = compound.header32(0x38);
  // Entries never cross a sector (a sector holds whole entries).
  const qint64 directorySize = qint64(directory->size()) * compound.sectorSize();
  const char* root = directorySize >= 128 ? compound.at(*directory, 0) : nullptr;
  for (qint64 at = 0; at + 128 <= directorySize; at += 128) {
    const char* entry = compound.at(*directory, at);
    const int nameBytes = u16(entry + 64);
    if (entry[66] != 2 || nameBytes < 2 || nameBytes > 64) continue;
    const QString name =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(entry), nameBytes / 2 - 1);
    if (name != QStringLiteral("Workbook") && name != QStringLiteral("Book")) continue;
    // Version 3 files leave the high half of the size undefined.
    const qint64 size = compound.wideSizes()
                            ? static_cast<qint64>(u32(entry + 120)) |
                                  static_cast<qint64>(u32(entry + 124) & 0x7FFFFFFF) << 32
                            : static_cast<qint64>(u32(entry + 120));
    std::optional<QByteArray> stream;
    if (size < miniCutoff) {
      stream = miniStreamChain(compound, root, u32(entry + 116), size);
    } else if (const auto chain = compound.sectorsOf(u32(entry + 116), size)) {
      stream = compound.bytesOf(*chain, size);
    }
    if (stream) return stream;
    why = QStringLiteral("ワークブックのストリームが壊れています");
    return std::nullopt;
  }
  why = QStringLiteral("ワークブックのストリームがありません");
  return std::nullopt;
}

// The parts of the shared-string table where they lie in the stream: the last SST record's data,
// then that of each CONTINUE record right after it.
class SstParts {
 public:
  SstParts(const QByteArray& stream, std::optional<qsizetype> sstAt) : stream_(stream) {
    if (sstAt) load(*sstAt);
  }
  bool atEnd() const { return end_; }
  QByteArrayView part() const { return part_; }
  void next() {
    const qsizetype following = part_.data() - stream_.constData() + part_.size();
    if (following + 4 <= stream_.size() && u16(stream_, following) == 0x003C)
      load(following);
    else
      end_ = true;
  }

 private:
  void load(qsizetype at) {
    const std::uint16_t length = u16(stream_, at + 2);
    if (at + 4 + length > stream_.size()) {
      end_ = true;
      return;
    }
    part_ = QByteArrayView(stream_.constData() + at + 4, length);
  }

  const QByteArray& stream_;
  QByteArrayView part_;
  bool end_ = false;
};

// Walks the shared strings: how many the parts hold (no more than they hold: each needs at least
// its 3-byte header), and the texts of those numbered in `wanted` (sorted), the others only
// passed over, so a table of many strings costs no list of them.
std::uint32_t sharedStrings(SstParts parts, const std::vector<std::uint32_t>& wanted,
                            std::vector<QString>* texts) {
  std::uint32_t count = 0;
  qsizetype at = 8;
  const auto nextPartIfDone = [&] {
    while (!parts.atEnd() && at >= parts.part().size()) {
      parts.next();
      at = 0;
    }
  };
  const std::uint32_t unique =
      parts.atEnd() || parts.part().size() < 8 ? 0 : u32(parts.part().data() + 4);
  for (std::uint32_t n = 0; n < unique; ++n) {
    nextPartIfDone();
    if (parts.atEnd() || at + 3 > parts.part().size()) break;
    QByteArrayView p = parts.part();
    int chars = u16(p.data() + at);
    std::uint8_t flags = static_cast<std::uint8_t>(p[at + 2]);
    at += 3;
    // The counts of formatting runs and phonetic bytes belong to the string's header, which
    // never leaves its record: one cut off by the record's end is damage.
    qint64 extra = 0;
    if (flags & 0x08) {
      if (at + 2 > p.size()) break;
      extra += 4 * qint64{u16(p.data() + at)};
      at += 2;
    }
    if (flags & 0x04) {
      if (at + 4 > p.size()) break;
      extra += u32(p.data() + at);
      at += 4;
    }
    const auto want = std::lower_bound(wanted.begin(), wanted.end(), n);
    const bool keep = want != wanted.end() && *want == n;
    QString text;
    while (chars > 0) {
      if (at >= parts.part().size()) {
        // The characters go on in the next record, which starts with a new flags byte.
        parts.next();
        if (parts.atEnd() || parts.part().isEmpty()) return count;
        flags = static_cast<std::uint8_t>(parts.part()[0]);
        at = 1;
      }
      p = parts.part();
      const bool wide = flags & 0x01;
      const qsizetype available = (p.size() - at) / (wide ? 2 : 1);
      const qsizetype take = std::min<qsizetype>(chars, available);
      if (take <= 0) return count;
      if (keep && wide)
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(p.data() + at), take);
      else if (keep)
        text += QString::fromLatin1(p.data() + at, take);
      at += take * (wide ? 2 : 1);
      chars -= static_cast<int>(take);
    }
    // Formatting runs and phonetic data, possibly across a record boundary.
    while (extra > 0 && !parts.atEnd()) {
      const qint64 skip = std::min<qint64>(extra, parts.part().size() - at);
      at += static_cast<qsizetype>(skip);
      extra -= skip;
      if (extra > 0) {
        parts.next();
        at = 0;
      }
    }
    if (keep) (*texts)[static_cast<std::size_t>(want - wanted.begin())] = std::move(text);
    ++count;
  }
  return count;
}

// A LABEL record's text (an unformatted Unicode string after row, column and XF); empty when the
// record is too short for the length it gives.
QString labelText(const char* data, int length) {
  if (length < 9) return {};
  const int chars = u16(data + 6);
  const bool wide = static_cast<std::uint8_t>(data[8]) & 0x01;
  if (9 + chars * (wide ? 2 : 1) > length) return {};
  return wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data + 9), chars)
              : QString::fromLatin1(data + 9, chars);
}

// One cell record of the sheet: a number, or a text (a shared string's number or a LABEL's bytes).
struct CellRecord {
  enum class Kind { Number, Shared, Label };
  int row;
  int column;
  Kind kind;
  double number;
  std::uint32_t index;
  const char* data;
  int length;
};

// Calls `visit` with each cell record of the sheet starting at `at`, up to its EOF, in the order
// they lie; a record that names a column past the 256th, or a shared string the table does not
// hold, is passed over. False, with the reason, when the sheet has no end.
template <typename Visit>
bool forEachCell(const QByteArray& stream, qsizetype at, std::uint32_t strings, QString& why,
                 Visit visit) {
  const auto cell = [&](int row, int column, CellRecord::Kind kind, double number,
                        std::uint32_t index, const char* data, int length) {
    if (column < kSheetColumns) visit(CellRecord{row, column, kind, number, index, data, length});
  };
  while (at + 4 <= stream.size()) {
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t length = u16(stream, at + 2);
    const qsizetype d = at + 4;
    if (d + length > stream.size()) {
      why = QStringLiteral("シートの途中で切れています");
      return false;
    }
    const char* data = stream.constData() + d;
    at = d + length;
    switch (id) {
      case 0x0203:  // NUMBER
        if (length >= 14)
          cell(u16(data), u16(data + 2), CellRecord::Kind::Number, f64(data + 6), 0, nullptr, 0);
        break;
      case 0x027E:  // RK
        if (length >= 10)
          cell(u16(data), u16(data + 2), CellRecord::Kind::Number, rkValue(u32(data + 6)), 0,
               nullptr, 0);
        break;
      case 0x00BD:  // MULRK
        if (length >= 6) {
          const int row = u16(data);
          const int first = u16(data + 2);
          const int cells = (length - 6) / 6;
          for (int i = 0; i < cells && first + i < kSheetColumns; ++i)
            cell(row, first + i, CellRecord::Kind::Number, rkValue(u32(data + 4 + 6 * i + 2)), 0,
                 nullptr, 0);
        }
        break;
      case 0x00FD:  // LABELSST
        if (length >= 10 && u32(data + 6) < strings)
          cell(u16(data), u16(data + 2), CellRecord::Kind::Shared, kNaN, u32(data + 6), nullptr, 0);
        break;
      case 0x0204:  // LABEL
        cell(u16(data), u16(data + 2), CellRecord::Kind::Label, kNaN, 0, data, length);
        break;
      case 0x000A:  // EOF
        return true;
      default:
        break;
    }
  }
  why = QStringLiteral("シートの終わりがありません");
  return false;
}

// The first sheet as far as a log needs it: the cells of the head rows, and a table of the data
// rows made only once the titles tell how many columns count and sized by the rows there are, so
// neither the sizes the sheet claims (DIMENSIONS) nor the number of its records sizes any memory.
// Of two records for one cell the later one counts.
class Sheet {
 public:
  static std::optional<Sheet> read(const QByteArray& stream, QString& why) {
    Sheet sheet(stream);
    if (!sheet.readHead(why)) return std::nullopt;
    return sheet;
  }

  QString text(int row, int column) const {
    const HeadCell& cell = head_[static_cast<std::size_t>(row * kSheetColumns + column)];
    switch (cell.kind) {
      case HeadCell::Kind::None:
        return {};
      case HeadCell::Kind::Text:
        return cell.text;
      case HeadCell::Kind::Shared:
        return shared_[cell.shared];
      case HeadCell::Kind::Number:
        break;
    }
    return std::isnan(cell.number) ? QString() : generalNumberText(cell.number);
  }

  // A data cell as the table holds it.
  enum State : std::uint8_t { kEmpty, kNumber, kNoNumber, kText };

  // Reads the data rows' cells of columns 0 to `columns`; rows() and the accessors below then
  // tell them.
  void readRows(int columns) {
    width_ = static_cast<std::size_t>(columns) + 1;
    if (last_row_ < kFirstDataRow) return;
    const auto rows = static_cast<std::size_t>(last_row_ - kFirstDataRow + 1);
    const auto numbered =
        static_cast<std::size_t>(std::min(last_row_, kLastDataRow) - kFirstDataRow + 1);
    states_.assign(rows * width_, kEmpty);
    numbers_.assign(numbered * width_, kNaN);
    QString unused;
    forEachCell(stream_, sheet_at_, strings_, unused, [&](const CellRecord& c) {
      if (c.row < kFirstDataRow || static_cast<std::size_t>(c.column) >= width_) return;
      const std::size_t at = static_cast<std::size_t>(c.row - kFirstDataRow) * width_ +
                             static_cast<std::size_t>(c.column);
      states_[at] = c.kind != CellRecord::Kind::Number ? kText
                    : std::isnan(c.number)             ? kNoNumber
                                                       : kNumber;
      if (c.row <= kLastDataRow) numbers_[at] = c.number;
    });
  }
  // The last row holding any data cell, of any column.
  int lastRow() const { return last_row_; }
  State state(int row, int column) const {
    return static_cast<State>(states_[cellAt(row, column)]);
  }
  // Rows up to kLastDataRow only.
  double number(int row, int column) const { return numbers_[cellAt(row, column)]; }
  // Row 0's columns that hold a cell, in order.
  std::vector<int> headColumns(int row) const {
    std::vector<int> columns;
    for (int c = 0; c < kSheetColumns; ++c)
      if (head_[static_cast<std::size_t>(row * kSheetColumns + c)].kind != HeadCell::Kind::None)
        columns.push_back(c);
    return columns;
  }

 private:
  struct HeadCell {
    enum class Kind : std::uint8_t { None, Number, Shared, Text };
    Kind kind = Kind::None;
    double number = kNaN;
    std::size_t shared = 0;
    QString text;
  };

  explicit Sheet(const QByteArray& stream)
      : stream_(stream), head_(static_cast<std::size_t>(kFirstDataRow * kSheetColumns)) {}

  std::size_t cellAt(int row, int column) const {
    return static_cast<std::size_t>(row - kFirstDataRow) * width_ +
           static_cast<std::size_t>(column);
  }

  bool readHead(QString& why) {
    // Globals: where the shared strings and the first sheet start.
    std::optional<qsizetype> sstAt;
    std::optional<std::uint32_t> sheetAt;
    qsizetype at = 0;
    while (at + 4 <= stream_.size()) {
      const std::uint16_t id = u16(stream_, at);
      const std::uint16_t length = u16(stream_, at + 2);
      if (at + 4 + length > stream_.size()) break;
      if (id == 0x00FC) sstAt = at;
      if (id == 0x0085 && !sheetAt && length >= 4) sheetAt = u32(stream_, at + 4);
      at += 4 + length;
      if (id == 0x000A) break;
    }
    if (!sheetAt || stream_.size() < 4 ||
        *sheetAt > static_cast<std::uint32_t>(stream_.size() - 4)) {
      why = QStringLiteral("シートがありません");
      return false;
    }
    sheet_at_ = *sheetAt;
    const SstParts sst(stream_, sstAt);
    strings_ = sharedStrings(sst, {}, nullptr);

    std::vector<std::uint32_t> indexOf(head_.size());
    const bool ended = forEachCell(stream_, sheet_at_, strings_, why, [&](const CellRecord& c) {
      if (c.row >= kFirstDataRow) {
        last_row_ = std::max(last_row_, c.row);
        return;
      }
      const auto cell = static_cast<std::size_t>(c.row * kSheetColumns + c.column);
      HeadCell& head = head_[cell];
      head.number = c.number;
      head.text.clear();
      switch (c.kind) {
        case CellRecord::Kind::Number:
          head.kind = HeadCell::Kind::Number;
          break;
        case CellRecord::Kind::Shared:
          head.kind = HeadCell::Kind::Shared;
          indexOf[cell] = c.index;
          break;
        case CellRecord::Kind::Label:
          head.kind = HeadCell::Kind::Text;
          head.text = labelText(c.data, c.length);
          break;
      }
    });
    if (!ended) return false;
    // Only the shared strings the head shows are taken out of the table.
    std::vector<std::uint32_t> wanted;
    for (std::size_t i = 0; i < head_.size(); ++i)
      if (head_[i].kind == HeadCell::Kind::Shared) wanted.push_back(indexOf[i]);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    shared_.assign(wanted.size(), QString());
    sharedStrings(sst, wanted, &shared_);
    for (std::size_t i = 0; i < head_.size(); ++i)
      if (head_[i].kind == HeadCell::Kind::Shared)
        head_[i].shared = static_cast<std::size_t>(
            std::lower_bound(wanted.begin(), wanted.end(), indexOf[i]) - wanted.begin());
    return true;
  }

  const QByteArray& stream_;
  qsizetype sheet_at_ = 0;
  std::uint32_t strings_ = 0;
  std::vector<HeadCell> head_;
  std::vector<QString> shared_;
  int last_row_ = -1;
  std::size_t width_ = 1;
  std::vector<std::uint8_t> states_;
  std::vector<double> numbers_;
};

}  // namespace

bool looksLikeCompoundFile(const QByteArray& bytes) {
  return bytes.startsWith(QByteArrayView(kSignature, 8));
}

TrendLog readWorkbookLog(const QByteArray& bytes, const QString& name) {
  TrendLog log;
  QString why;
  const std::optional<QByteArray> stream = workbookStream(bytes, why);
  std::optional<Sheet> sheet = stream ? Sheet::read(*stream, why) : std::nullopt;
  if (!sheet) {
    log.problems << unreadable(name, why);
    return log;
  }
  static const QRegularExpression bit(QStringLiteral("^b([0-7])$"));
  static const QRegularExpression channel(QStringLiteral("^ch([0-9]{1,2})$"));
  static const QRegularExpression input(QStringLiteral("^入力([1-6])$"));
  if (sheet->text(kTitleRow, 0) != QStringLiteral("経過時間 [ms]")) {
    log.problems << notOurLog(name);
    return log;
  }
  int bits = 0;
  int inputs = 0;
  for (int c = 1; c < kSheetColumns; ++c) {
    const QString fullTitle = sheet->text(kTitleRow, c);
    if (fullTitle.isEmpty()) break;
    if (c > kMaxLogColumns) {
      log.problems << notOurLog(name);
      return log;
    }
    SeriesInfo info;
    const QString title = titleName(fullTitle, &info.unit).toString();
    if (const auto m = bit.match(title); m.hasMatch()) {
      info.kind = SeriesInfo::Kind::Bit;
      info.device = bits / 8;
      info.deviceNumbered = false;
      info.sub = m.captured(1).toInt();
      info.comment = sheet->text(kGroupRow, 1 + 8 * info.device);
      ++bits;
    } else if (const auto ch = channel.match(title); ch.hasMatch()) {
      info.kind = SeriesInfo::Kind::ChannelValue;
      info.device = ch.captured(1).toInt();
      info.comment = sheet->text(kGroupRow, c);
    } else if (const auto in = input.match(title); in.hasMatch()) {
      info.kind = SeriesInfo::Kind::Pin;
      info.device = inputs / 6;
      info.deviceNumbered = false;
      info.sub = in.captured(1).toInt();
      info.comment = sheet->text(kGroupRow, 1 + 6 * info.device);
      ++inputs;
    } else {
      log.problems << unreadable(name,
                                 QStringLiteral("列の見出し「%1」を知りません").arg(fullTitle));
      return log;
    }
    if (!log.series.empty() && log.series.front().kind != info.kind) {
      log.problems << unreadable(name, QStringLiteral("見出しの種類が混ざっています"));
      return log;
    }
    info.name = info.deviceNumbered ? seriesName(info.kind, info.device, info.sub)
                                    : placeName(info.kind, info.device, info.sub);
    log.series.push_back(info);
  }
  log.comment = sheet->text(kCommentRow, 0);

  QDateTime written;
  for (const int c : sheet->headColumns(kDateRow)) {
    written = LogNaming::fromDateText(sheet->text(kDateRow, c));
    if (written.isValid()) break;
  }
  DamagedRows damaged;
  const auto cells = static_cast<int>(log.series.size());
  sheet->readRows(cells);
  std::vector<double> row(static_cast<std::size_t>(cells));
  for (int r = kFirstDataRow; r <= sheet->lastRow(); ++r) {
    // Past the last row of a log only whether the row holds anything counts.
    const bool numbered = r <= kLastDataRow;
    double time = kNaN;
    bool rowHasCells = false;
    bool hasText = false;
    std::fill(row.begin(), row.end(), kNaN);
    for (int c = 0; c <= cells; ++c) {
      const Sheet::State state = sheet->state(r, c);
      if (state == Sheet::kEmpty) continue;
      hasText = hasText || state == Sheet::kText;
      rowHasCells = rowHasCells || (c > 0 && state == Sheet::kNumber);
      if (c == 0)
        time = numbered ? sheet->number(r, c) : state == Sheet::kNumber ? 0.0 : kNaN;
      else if (numbered)
        row[static_cast<std::size_t>(c - 1)] = sheet->number(r, c);
    }
    // The rows after the last sample of a partly filled buffer are empty.
    if (std::isnan(time) && !rowHasCells && !hasText) continue;
    if (!numbered || hasText || !acceptableTime(log, time) ||
        std::any_of(row.begin(), row.end(), [](double v) { return std::isinf(v); })) {
      damaged.add(r + 1);
      continue;
    }
    log.times.push_back(time);
    log.values.insert(log.values.end(), row.begin(), row.end());
  }
  finishFile(log, name, damaged, written);
  return log;
}

}  // namespace kestrine::trend::detail
