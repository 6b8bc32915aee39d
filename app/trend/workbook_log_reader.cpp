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
    fat_.reserve(fatSectors.size() * static_cast<std::size_t>(sector_ / 4));
    for (std::uint32_t s : fatSectors) {
      const char* p = sectorData(s);
      for (qsizetype i = 0; i < sector_ / 4; ++i) fat_.push_back(u32(p + 4 * i));
    }
    return true;
  }

  // The chain from `start` as bytes, cut to `size` (all of it when size is negative).
  std::optional<QByteArray> chain(std::uint32_t start, qint64 size) const {
    if (size > qint64{sectors_} * sector_) return std::nullopt;
    QByteArray bytes;
    if (size >= 0) bytes.reserve(static_cast<qsizetype>(size));
    std::vector<bool> seen(sectors_);
    std::uint32_t s = start;
    while (s != kEndOfChain && (size < 0 || bytes.size() < size)) {
      if (s >= sectors_ || s >= fat_.size() || seen[s]) return std::nullopt;
      seen[s] = true;
      bytes.append(sectorData(s), sector_);
      s = fat_[s];
    }
    if (size >= 0) {
      if (bytes.size() < size) return std::nullopt;
      bytes.truncate(static_cast<qsizetype>(size));
    }
    return bytes;
  }

  std::uint32_t header32(qsizetype at) const { return u32(file_, at); }
  bool wideSizes() const { return sector_ > 512; }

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
std::optional<QByteArray> miniStreamChain(const CompoundFile& compound, const QByteArray& directory,
                                          std::uint32_t start, qint64 size) {
  constexpr qsizetype kMiniSector = 64;
  if (directory.size() < 128 || directory[66] != 5) return std::nullopt;
  const std::optional<QByteArray> container =
      compound.chain(u32(directory, 116), static_cast<qint64>(u32(directory, 120)));
  const std::optional<QByteArray> miniFat = compound.chain(compound.header32(0x3C), -1);
  if (!container || !miniFat) return std::nullopt;
  const auto sectors =
      static_cast<std::uint32_t>(std::min(container->size() / kMiniSector, miniFat->size() / 4));
  if (size > qint64{sectors} * kMiniSector) return std::nullopt;
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(size));
  std::vector<bool> seen(sectors);
  for (std::uint32_t s = start; bytes.size() < size; s = u32(*miniFat, 4 * qsizetype{s})) {
    if (s >= sectors || seen[s]) return std::nullopt;
    seen[s] = true;
    bytes.append(container->constData() + s * kMiniSector, kMiniSector);
  }
  bytes.truncate(static_cast<qsizetype>(size));
  return bytes;
}

// The Workbook stream of a compound file, or the reason it has none that we can read.
std::optional<QByteArray> workbookStream(const QByteArray& file, QString& why) {
  CompoundFile compound(file);
  if (!compound.open(why)) return std::nullopt;
  const std::optional<QByteArray> directory = compound.chain(compound.header32(0x30), -1);
  if (!directory) {
    why = QStringLiteral("複合ファイルの目次が壊れています");
    return std::nullopt;
  }
  const std::uint32_t miniCutoff = compound.header32(0x38);
  for (qsizetype at = 0; at + 128 <= directory->size(); at += 128) {
    const char* entry = directory->constData() + at;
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
    const std::optional<QByteArray> stream =
        size < miniCutoff ? miniStreamChain(compound, *directory, u32(entry + 116), size)
                          : compound.chain(u32(entry + 116), size);
    if (stream) return stream;
    why = QStringLiteral("ワークブックのストリームが壊れています");
    return std::nullopt;
  }
  why = QStringLiteral("ワークブックのストリームがありません");
  return std::nullopt;
}

// The shared strings of an SST record and its CONTINUE records (each part as it was recorded).
// No more strings are taken than the parts hold: each needs at least its 3-byte header.
QStringList sharedStrings(const std::vector<QByteArray>& parts) {
  QStringList strings;
  std::size_t part = 0;
  qsizetype at = 8;
  const auto atEnd = [&] { return part >= parts.size(); };
  const auto nextPartIfDone = [&] {
    while (!atEnd() && at >= parts[part].size()) {
      ++part;
      at = 0;
    }
  };
  const std::uint32_t unique = parts.empty() || parts[0].size() < 8 ? 0 : u32(parts[0], 4);
  for (std::uint32_t n = 0; n < unique; ++n) {
    nextPartIfDone();
    if (atEnd() || at + 3 > parts[part].size()) break;
    const QByteArray* p = &parts[part];
    int chars = u16(*p, at);
    std::uint8_t flags = static_cast<std::uint8_t>(p->at(at + 2));
    at += 3;
    // The counts of formatting runs and phonetic bytes belong to the string's header, which
    // never leaves its record: one cut off by the record's end is damage.
    qint64 extra = 0;
    if (flags & 0x08) {
      if (at + 2 > p->size()) break;
      extra += 4 * qint64{u16(*p, at)};
      at += 2;
    }
    if (flags & 0x04) {
      if (at + 4 > p->size()) break;
      extra += u32(*p, at);
      at += 4;
    }
    QString text;
    while (chars > 0) {
      if (at >= parts[part].size()) {
        // The characters go on in the next record, which starts with a new flags byte.
        ++part;
        if (atEnd() || parts[part].isEmpty()) return strings;
        flags = static_cast<std::uint8_t>(parts[part][0]);
        at = 1;
      }
      p = &parts[part];
      const bool wide = flags & 0x01;
      const qsizetype available = (p->size() - at) / (wide ? 2 : 1);
      const qsizetype take = std::min<qsizetype>(chars, available);
      if (take <= 0) return strings;
      if (wide)
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(p->constData() + at), take);
      else
        text += QString::fromLatin1(p->constData() + at, take);
      at += take * (wide ? 2 : 1);
      chars -= static_cast<int>(take);
    }
    // Formatting runs and phonetic data, possibly across a record boundary.
    while (extra > 0 && !atEnd()) {
      const qint64 skip = std::min<qint64>(extra, parts[part].size() - at);
      at += static_cast<qsizetype>(skip);
      extra -= skip;
      if (extra > 0) {
        ++part;
        at = 0;
      }
    }
    strings << text;
  }
  return strings;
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

// The first sheet's cells, as many as its records hold: no table is made from the sizes the
// sheet claims (DIMENSIONS), only from the cells that are there.
class Sheet {
 public:
  void addNumber(int row, int column, double value) { add(row, column, value, -1); }
  void addText(int row, int column, QString text) {
    texts_.push_back(std::move(text));
    add(row, column, kNaN, static_cast<int>(texts_.size() - 1));
  }

  // Sorts the cells by row and column; of two records for one cell the later one counts.
  void finish() {
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const Cell& a, const Cell& b) { return a.key < b.key; });
    std::vector<Cell> unique;
    unique.reserve(cells_.size());
    for (const Cell& cell : cells_) {
      if (!unique.empty() && unique.back().key == cell.key)
        unique.back() = cell;
      else
        unique.push_back(cell);
    }
    cells_ = std::move(unique);
  }

  QString text(int row, int column) const {
    const Cell* cell = find(row, column);
    if (!cell) return {};
    if (cell->text >= 0) return texts_[static_cast<std::size_t>(cell->text)];
    return std::isnan(cell->number) ? QString() : generalNumberText(cell->number);
  }

  // After finish(): in row order, each row's cells in column order.
  struct Cell {
    std::uint32_t key;  // row << 8 | column
    double number;
    int text;
    int row() const { return static_cast<int>(key >> 8); }
    int column() const { return static_cast<int>(key & 0xFF); }
  };
  const std::vector<Cell>& cells() const { return cells_; }

 private:
  void add(int row, int column, double number, int text) {
    // The format has no column past the 256th: a record that names one is passed over.
    if (column < 0 || column >= kSheetColumns) return;
    cells_.push_back(Cell{static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column),
                          number, text});
  }
  const Cell* find(int row, int column) const {
    const std::uint32_t key =
        static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column);
    const auto it = std::lower_bound(cells_.begin(), cells_.end(), key,
                                     [](const Cell& c, std::uint32_t k) { return c.key < k; });
    return it != cells_.end() && it->key == key ? &*it : nullptr;
  }

  std::vector<Cell> cells_;
  std::vector<QString> texts_;
};

std::optional<Sheet> firstSheet(const QByteArray& stream, QString& why) {
  std::vector<QByteArray> sst;
  bool inSst = false;
  std::optional<std::uint32_t> sheetAt;
  qsizetype at = 0;
  // Globals: the shared strings and where the first sheet starts.
  while (at + 4 <= stream.size()) {
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t length = u16(stream, at + 2);
    if (at + 4 + length > stream.size()) break;
    const QByteArray data = stream.mid(at + 4, length);
    at += 4 + length;
    if (id == 0x00FC) {
      sst = {data};
      inSst = true;
      continue;
    }
    if (id == 0x003C && inSst) {
      sst.push_back(data);
      continue;
    }
    inSst = false;
    if (id == 0x0085 && !sheetAt && data.size() >= 4) sheetAt = u32(data, 0);
    if (id == 0x000A) break;
  }
  if (!sheetAt || stream.size() < 4 || *sheetAt > static_cast<std::uint32_t>(stream.size() - 4)) {
    why = QStringLiteral("シートがありません");
    return std::nullopt;
  }
  const QStringList strings = sharedStrings(sst);

  Sheet sheet;
  at = *sheetAt;
  while (at + 4 <= stream.size()) {
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t length = u16(stream, at + 2);
    const qsizetype d = at + 4;
    if (d + length > stream.size()) {
      why = QStringLiteral("シートの途中で切れています");
      return std::nullopt;
    }
    const char* data = stream.constData() + d;
    at = d + length;
    switch (id) {
      case 0x0203:  // NUMBER
        if (length >= 14) sheet.addNumber(u16(data), u16(data + 2), f64(data + 6));
        break;
      case 0x027E:  // RK
        if (length >= 10) sheet.addNumber(u16(data), u16(data + 2), rkValue(u32(data + 6)));
        break;
      case 0x00BD:  // MULRK
        if (length >= 6) {
          const int row = u16(data);
          const int first = u16(data + 2);
          const int cells = (length - 6) / 6;
          for (int i = 0; i < cells; ++i)
            sheet.addNumber(row, first + i, rkValue(u32(data + 4 + 6 * i + 2)));
        }
        break;
      case 0x00FD:  // LABELSST
        if (length >= 10) {
          const std::uint32_t index = u32(data + 6);
          if (index < static_cast<std::uint32_t>(strings.size()))
            sheet.addText(u16(data), u16(data + 2), strings[static_cast<qsizetype>(index)]);
        }
        break;
      case 0x0204:  // LABEL
        sheet.addText(u16(data), u16(data + 2), labelText(data, length));
        break;
      case 0x000A:  // EOF
        sheet.finish();
        return sheet;
      default:
        break;
    }
  }
  why = QStringLiteral("シートの終わりがありません");
  return std::nullopt;
}

}  // namespace

bool looksLikeCompoundFile(const QByteArray& bytes) {
  return bytes.startsWith(QByteArrayView(kSignature, 8));
}

TrendLog readWorkbookLog(const QByteArray& bytes, const QString& name) {
  TrendLog log;
  QString why;
  const std::optional<QByteArray> stream = workbookStream(bytes, why);
  const std::optional<Sheet> sheet = stream ? firstSheet(*stream, why) : std::nullopt;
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
  DamagedRows damaged;
  const auto cells = static_cast<int>(log.series.size());
  std::vector<double> row(static_cast<std::size_t>(cells));
  const std::vector<Sheet::Cell>& all = sheet->cells();
  for (std::size_t i = 0; i < all.size();) {
    const int r = all[i].row();
    std::size_t end = i;
    while (end < all.size() && all[end].row() == r) ++end;
    if (r == kDateRow)
      for (std::size_t k = i; k < end && !written.isValid(); ++k)
        written = LogNaming::fromDateText(sheet->text(r, all[k].column()));
    if (r < kFirstDataRow) {
      i = end;
      continue;
    }
    double time = kNaN;
    bool rowHasCells = false;
    bool hasText = false;
    std::fill(row.begin(), row.end(), kNaN);
    for (std::size_t k = i; k < end; ++k) {
      const int c = all[k].column();
      if (c > cells) break;
      hasText = hasText || all[k].text >= 0;
      if (c == 0)
        time = all[k].number;
      else
        row[static_cast<std::size_t>(c - 1)] = all[k].number;
      rowHasCells = rowHasCells || (c > 0 && !std::isnan(all[k].number));
    }
    i = end;
    // The rows after the last sample of a partly filled buffer are empty.
    if (std::isnan(time) && !rowHasCells && !hasText) continue;
    if (r > kLastDataRow || hasText || !acceptableTime(log, time) ||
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
