// The workbook logs: an Excel 97-2003 file (a BIFF8 Workbook stream inside an OLE2 compound
// file) whose first sheet has the head block in rows 1 to 6, the titles in row 7 and one row per
// sample from row 8 on. Reads what our workbook layer writes: shared strings, numbers as NUMBER,
// RK and MULRK records; other records are passed over.
#include <QHash>
#include <QRegularExpression>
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
constexpr std::uint32_t kNoSector = 0xFFFFFFFF;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Sheet rows (counted from 0) of the head, the comments, the titles and the first data row.
constexpr int kDateRow = 0;
constexpr int kCommentRow = 2;
constexpr int kGroupRow = 5;
constexpr int kTitleRow = 6;
constexpr int kFirstDataRow = 7;

std::uint16_t u16(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                    static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t u32(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
double f64(const QByteArray& b, qsizetype at) {
  const std::uint64_t bits =
      static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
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

// The Workbook stream of a compound file, or the reason it has none that we can read.
std::optional<QByteArray> workbookStream(const QByteArray& file, QString& why) {
  if (file.size() < 512) {
    why = QStringLiteral("ファイルが短すぎます");
    return std::nullopt;
  }
  const unsigned shift = u16(file, 0x1E);
  if (shift < 7 || shift > 16) {
    why = QStringLiteral("複合ファイルの見出しが壊れています");
    return std::nullopt;
  }
  const qsizetype sector = qsizetype{1} << shift;
  const auto sectorAt = [&](std::uint32_t n) -> qsizetype {
    const qsizetype at = (static_cast<qsizetype>(n) + 1) * sector;
    return at + sector <= file.size() ? at : -1;
  };
  // The FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fatSectors;
  const std::uint32_t fatCount = u32(file, 0x2C);
  for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
    fatSectors.push_back(u32(file, 0x4C + 4 * i));
  std::uint32_t difat = u32(file, 0x44);
  for (std::uint32_t guard = 0; difat != kEndOfChain && difat != kNoSector &&
                                fatSectors.size() < fatCount && guard < 1u << 20;
       ++guard) {
    const qsizetype at = sectorAt(difat);
    if (at < 0) break;
    const qsizetype entries = sector / 4 - 1;
    for (qsizetype i = 0; i < entries && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(u32(file, at + 4 * i));
    difat = u32(file, at + 4 * entries);
  }
  std::vector<std::uint32_t> fat;
  for (std::uint32_t s : fatSectors) {
    const qsizetype at = sectorAt(s);
    if (at < 0) {
      why = QStringLiteral("複合ファイルの割り当て表が壊れています");
      return std::nullopt;
    }
    for (qsizetype i = 0; i < sector / 4; ++i) fat.push_back(u32(file, at + 4 * i));
  }
  // A chain of sectors as one byte array; nullopt when it leaves the file or loops.
  const auto chain = [&](std::uint32_t start, qsizetype size) -> std::optional<QByteArray> {
    QByteArray bytes;
    std::uint32_t s = start;
    while (s != kEndOfChain && (size < 0 || bytes.size() < size)) {
      const qsizetype at = sectorAt(s);
      if (at < 0 || s >= fat.size() || bytes.size() > file.size()) return std::nullopt;
      bytes.append(file.constData() + at, sector);
      s = fat[s];
    }
    if (size >= 0) {
      if (bytes.size() < size) return std::nullopt;
      bytes.truncate(size);
    }
    return bytes;
  };
  const std::optional<QByteArray> directory = chain(u32(file, 0x30), -1);
  if (!directory) {
    why = QStringLiteral("複合ファイルの目次が壊れています");
    return std::nullopt;
  }
  const std::uint32_t miniCutoff = u32(file, 0x38);
  for (qsizetype at = 0; at + 128 <= directory->size(); at += 128) {
    const int nameBytes = u16(*directory, at + 64);
    if (directory->at(at + 66) != 2 || nameBytes < 2 || nameBytes > 64) continue;
    const QString entry = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(directory->constData() + at), nameBytes / 2 - 1);
    if (entry != QStringLiteral("Workbook") && entry != QStringLiteral("Book")) continue;
    const std::uint32_t size = u32(*directory, at + 120);
    if (size < miniCutoff) {
      why = QStringLiteral("このプログラムが書く形ではありません (小さなストリーム)");
      return std::nullopt;
    }
    if (auto stream = chain(u32(*directory, at + 116), size)) return stream;
    why = QStringLiteral("ワークブックのストリームが壊れています");
    return std::nullopt;
  }
  why = QStringLiteral("ワークブックのストリームがありません");
  return std::nullopt;
}

// The shared strings of an SST record and its CONTINUE records (each part as it was recorded).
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
    qsizetype extra = 0;
    if (flags & 0x08) {
      extra += 4 * qsizetype{u16(*p, at)};
      at += 2;
    }
    if (flags & 0x04) {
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
      const qsizetype skip = std::min<qsizetype>(extra, parts[part].size() - at);
      at += skip;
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

// The first sheet's cells: numbers in a block (NaN where none), texts beside it.
struct Sheet {
  int rows = 0;
  int columns = 0;
  std::vector<double> numbers;
  QHash<qint64, QString> texts;

  static qint64 key(int row, int column) { return qint64{row} << 16 | column; }
  void setNumber(int row, int column, double value) {
    if (row < rows && column < columns)
      numbers[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
              static_cast<std::size_t>(column)] = value;
  }
  double number(int row, int column) const {
    if (row >= rows || column >= columns) return kNaN;
    return numbers[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                   static_cast<std::size_t>(column)];
  }
  QString text(int row, int column) const {
    const auto it = texts.find(key(row, column));
    if (it != texts.end()) return *it;
    const double value = number(row, column);
    return std::isnan(value) ? QString() : generalNumberText(value);
  }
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
  if (!sheetAt || *sheetAt + 4 > static_cast<std::uint32_t>(stream.size())) {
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
    at = d + length;
    switch (id) {
      case 0x0200:  // DIMENSIONS
        if (length >= 14 && sheet.numbers.empty()) {
          sheet.rows = static_cast<int>(std::min<std::uint32_t>(u32(stream, d + 4), 1u << 20));
          sheet.columns = std::min<int>(u16(stream, d + 10), 256);
          sheet.numbers.assign(
              static_cast<std::size_t>(sheet.rows) * static_cast<std::size_t>(sheet.columns), kNaN);
        }
        break;
      case 0x0203:  // NUMBER
        if (length >= 14) sheet.setNumber(u16(stream, d), u16(stream, d + 2), f64(stream, d + 6));
        break;
      case 0x027E:  // RK
        if (length >= 10)
          sheet.setNumber(u16(stream, d), u16(stream, d + 2), rkValue(u32(stream, d + 6)));
        break;
      case 0x00BD:  // MULRK
        if (length >= 6) {
          const int row = u16(stream, d);
          const int first = u16(stream, d + 2);
          const int cells = (length - 6) / 6;
          for (int i = 0; i < cells; ++i)
            sheet.setNumber(row, first + i, rkValue(u32(stream, d + 4 + 6 * i + 2)));
        }
        break;
      case 0x00FD:  // LABELSST
        if (length >= 10) {
          const std::uint32_t index = u32(stream, d + 6);
          if (index < static_cast<std::uint32_t>(strings.size()))
            sheet.texts.insert(Sheet::key(u16(stream, d), u16(stream, d + 2)),
                               strings[static_cast<qsizetype>(index)]);
        }
        break;
      case 0x000A:  // EOF
        return sheet;
      default:
        break;
    }
  }
  why = QStringLiteral("シートの終わりがありません");
  return std::nullopt;
}

QString problem(const QString& name, const QString& why) {
  return QStringLiteral("%1: 読み込めませんでした (%2)").arg(name, why);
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
    log.problems << problem(name, why);
    return log;
  }
  static const QRegularExpression bit(QStringLiteral("^b([0-7])$"));
  static const QRegularExpression channel(QStringLiteral("^ch([0-9]+)$"));
  static const QRegularExpression input(QStringLiteral("^入力([0-9]+)$"));
  if (sheet->text(kTitleRow, 0) != QStringLiteral("経過時間 [ms]")) {
    log.problems << notOurLog(name);
    return log;
  }
  // Devices of the bit and analog layouts are counted in order: the sheet does not number them.
  int bits = 0;
  int inputs = 0;
  for (int c = 1; c < sheet->columns; ++c) {
    const QString title = sheet->text(kTitleRow, c);
    if (title.isEmpty()) break;
    SeriesInfo info;
    if (const auto m = bit.match(title); m.hasMatch()) {
      info.kind = SeriesInfo::Kind::Bit;
      info.device = bits / 8;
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
      info.sub = in.captured(1).toInt();
      info.comment = sheet->text(kGroupRow, 1 + 6 * info.device);
      ++inputs;
    } else {
      log.problems << problem(name, QStringLiteral("列の見出し「%1」を知りません").arg(title));
      return log;
    }
    if (!log.series.empty() && log.series.front().kind != info.kind) {
      log.problems << problem(name, QStringLiteral("見出しの種類が混ざっています"));
      return log;
    }
    info.name = seriesName(info.kind, info.device, info.sub);
    log.series.push_back(info);
  }
  log.comment = sheet->text(kCommentRow, 0);
  QDateTime written;
  for (int c = 0; c < sheet->columns && !written.isValid(); ++c)
    written = LogNaming::fromDateText(sheet->text(kDateRow, c));

  QStringList damaged;
  const int cells = static_cast<int>(log.series.size());
  std::vector<double> row(static_cast<std::size_t>(cells));
  for (int r = kFirstDataRow; r < sheet->rows; ++r) {
    const double time = sheet->number(r, 0);
    bool rowHasCells = false;
    for (int c = 0; c < cells; ++c) {
      row[static_cast<std::size_t>(c)] = sheet->number(r, c + 1);
      rowHasCells = rowHasCells || !std::isnan(row[static_cast<std::size_t>(c)]);
    }
    bool hasText = false;
    for (int c = 0; c <= cells && !hasText; ++c) hasText = sheet->texts.contains(Sheet::key(r, c));
    // The rows after the last sample of a partly filled buffer are empty.
    if (std::isnan(time) && !rowHasCells && !hasText) continue;
    if (std::isnan(time) || hasText || (!log.times.empty() && time < log.times.back())) {
      damaged << QString::number(r + 1);
      continue;
    }
    log.times.push_back(time);
    log.values.insert(log.values.end(), row.begin(), row.end());
  }
  finishFile(log, name, damaged, written);
  return log;
}

}  // namespace kestrine::trend::detail
