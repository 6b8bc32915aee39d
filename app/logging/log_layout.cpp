#include "log_layout.h"

#include <QDataStream>
#include <QIODevice>
#include <algorithm>
#include <array>
#include <string_view>

#include "common/cp932.h"
#include "common/number_format.h"
#include "logging/log_naming.h"
#include "logging/log_table.h"
#include "logging/string_builder.h"
#include "settings/units.h"
#include "workbook/workbook.h"

namespace kestrine {

namespace {

// The sheet rows of the head block above the title row (7) and the data (8 to 20008).
constexpr int kTitleRow = 7;
constexpr int kFirstDataRow = 8;
constexpr int kBitColorEven = 19;
constexpr int kBitColorOdd = 36;
constexpr int kTitleColor = 36;

constexpr std::string_view kSeparator = " , ";
constexpr std::string_view kRowEnd = "\r\n";

// Bumped whenever a field is added; older versions stay readable. A layout without units is
// written as version 2, byte for byte as before units existed.
constexpr quint32 kLayoutVersion = 3;
constexpr quint32 kVersionWithoutUnits = 2;

// Collects one CSV row in a local buffer and hands it to the text buffer in as few appends as
// the row's length allows (one for every row of 16 digital devices).
class RowWriter {
 public:
  explicit RowWriter(StringBuilder& text) : text_(text) {}
  ~RowWriter() { flush(); }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  void put(std::string_view piece) {
    makeRoom(piece.size());
    end_ = std::copy(piece.begin(), piece.end(), end_);
  }
  void putNumber(double value) {
    makeRoom(kGeneralNumberMaxLength);
    end_ = appendGeneralNumber(end_, value);
  }
  // The elapsed time right-aligned to nine characters below 100000000 ms.
  void putElapsedTime(double now_time) {
    static constexpr double kLimits[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const auto blanks = std::count_if(std::begin(kLimits), std::end(kLimits),
                                      [&](double limit) { return now_time < limit; });
    put(std::string_view("        ", static_cast<std::size_t>(blanks)));
    putNumber(now_time);
  }

 private:
  void makeRoom(std::size_t length) {
    if (static_cast<std::size_t>(buffer_.end() - end_) < length) flush();
  }
  void flush() {
    text_.Append(std::string_view(buffer_.data(), static_cast<std::size_t>(end_ - buffer_.data())));
    end_ = buffer_.data();
  }

  StringBuilder& text_;
  std::array<char, 1024> buffer_;
  char* end_ = buffer_.data();
};

// Reads a list of texts whose count is checked against the bytes left first (every text takes at
// least 4), where QDataStream would reserve room for any count a damaged record claims.
bool readTexts(QDataStream& in, qint64 size, QStringList& texts) {
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > (size - in.device()->pos()) / 4) return false;
  texts.clear();
  for (quint32 i = 0; i < count; ++i) {
    QString text;
    in >> text;
    if (in.status() != QDataStream::Ok) return false;
    texts.append(text);
  }
  return true;
}

// The same for a list of numbers (4 bytes each).
bool readNumbers(QDataStream& in, qint64 size, QList<int32_t>& numbers) {
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > (size - in.device()->pos()) / 4) return false;
  numbers.clear();
  numbers.reserve(static_cast<qsizetype>(count));
  for (quint32 i = 0; i < count; ++i) {
    qint32 number = 0;
    in >> number;
    if (in.status() != QDataStream::Ok) return false;
    numbers.append(number);
  }
  return true;
}

}  // namespace

QString LogLayout::extension() const {
  return format == 1 ? QStringLiteral(".xls") : format == 2 ? QStringLiteral(".csv") : QString();
}

QByteArray LogLayout::serialized() const {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << (units.isEmpty() ? kVersionWithoutUnits : kLayoutVersion) << static_cast<qint32>(kind)
      << format << header1 << header2 << titles << cells << separatorsBelow << sheetColumns
      << groupWidth << groupComments << applicationTitle << copyLight << homepageUrl << logComment
      << viewMode << loggingPeriod << devices;
  if (!units.isEmpty()) out << units;
  return bytes;
}

std::optional<LogLayout> LogLayout::fromSerialized(const QByteArray& bytes) {
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 version = 0;
  in >> version;
  if (version < 1 || version > kLayoutVersion) return std::nullopt;
  LogLayout layout;
  qint32 kind = 0;
  in >> kind >> layout.format >> layout.header1 >> layout.header2;
  if (!readTexts(in, bytes.size(), layout.titles)) return std::nullopt;
  in >> layout.cells >> layout.separatorsBelow >> layout.sheetColumns >> layout.groupWidth;
  if (!readTexts(in, bytes.size(), layout.groupComments)) return std::nullopt;
  in >> layout.applicationTitle >> layout.copyLight >> layout.homepageUrl >> layout.logComment;
  if (version >= 2) {
    in >> layout.viewMode >> layout.loggingPeriod;
    if (!readNumbers(in, bytes.size(), layout.devices)) return std::nullopt;
  }
  if (version >= 3 && !readTexts(in, bytes.size(), layout.units)) return std::nullopt;
  if (in.status() != QDataStream::Ok || kind < 1 || kind > 3 || layout.cells < 0 ||
      layout.cells > LogTable::kColumns - 1 || layout.sheetColumns < 0 || layout.groupWidth < 1)
    return std::nullopt;
  layout.kind = static_cast<Kind>(kind);
  return layout;
}

void appendCsvRow(StringBuilder& text, double now_time, const LogCells& cells,
                  int32_t separatorsBelow) {
  RowWriter row(text);
  row.putElapsedTime(now_time);
  row.put(kSeparator);
  int32_t running = 0;
  for (const LogCell& cell : cells) {
    if (cell.present) row.putNumber(cell.value);
    if (++running < separatorsBelow) row.put(kSeparator);
  }
  row.put(kRowEnd);
}

void putTableRow(LogTable& table, int row, double now_time, const LogCells& cells) {
  table.setNumber(row, 0, now_time);
  int column = 1;
  for (const LogCell& cell : cells) {
    if (cell.present) table.setNumber(row, column, cell.value);
    ++column;
  }
}

QByteArray csvHead(const LogLayout& layout, const QDateTime& moment) {
  return toCp932(layout.header1 + LogNaming::dateText(moment) + layout.header2);
}

void fillSheet(workbook::Workbook& sheet, const LogLayout& layout, const LogTable& table,
               const QDateTime& moment) {
  using workbook::CellRange;
  const bool bits = layout.kind == LogLayout::Kind::Bit;
  const int lastColumn = layout.sheetColumns + 1;
  const int lastDataRow = kFirstDataRow + LogTable::kRows - 1;

  sheet.setDefaultFontSize(10);
  sheet.setValue(1, 1, layout.applicationTitle);
  sheet.setFontSize(CellRange::cell(2, 1), 8);
  sheet.setValue(2, 1, layout.copyLight);
  sheet.setValue(3, 1, layout.logComment);
  const int urlColumn = bits ? 5 : 4;
  sheet.setFontSize(CellRange::cell(1, urlColumn), 8);
  sheet.setValue(1, urlColumn, layout.homepageUrl);
  // The date, merged over four (bit layout) or two columns and right-aligned.
  const CellRange date = bits ? CellRange{1, 10, 1, 13} : CellRange{1, 8, 1, 9};
  sheet.setValue(date.firstRow, date.firstColumn, LogNaming::dateText(moment));
  sheet.mergeCells(date);
  sheet.setHorizontalAlignment(date, workbook::HorizontalAlignment::Right);

  const CellRange titles{kTitleRow, 1, kTitleRow, lastColumn};
  if (layout.units.isEmpty()) {
    sheet.setValues(titles, layout.titles);
  } else {
    QStringList withUnits = layout.titles;
    for (int column = 0; column + 1 < withUnits.size(); ++column)
      withUnits[column + 1] = titleWithUnit(withUnits[column + 1], layout.unit(column));
    sheet.setValues(titles, withUnits);
  }
  if (bits) {
    sheet.setInteriorColorIndex(CellRange::cell(kTitleRow, 1), kTitleColor);
    for (int n = 0; n < layout.groupComments.size(); ++n) {
      const int c = 2 + 8 * n;
      sheet.setValue(6, c, layout.groupComments[n]);
      sheet.setInteriorColorIndex(CellRange{6, c, kTitleRow, c + 7},
                                  n % 2 == 0 ? kBitColorEven : kBitColorOdd);
    }
  } else {
    sheet.setInteriorColorIndex(titles, kTitleColor);
  }
  sheet.setBorders(titles, workbook::LineStyle::Continuous);
  sheet.setFontSize(titles, 9);
  sheet.setColumnWidth(1, 1, 11);
  sheet.setColumnWidth(2, 129, bits ? 3.2 : 9);
  table.placeInto(sheet, kFirstDataRow, lastColumn);
  // The filter starts at the first data row in the bit layout and at the title row otherwise.
  sheet.setAutoFilter({bits ? kFirstDataRow : kTitleRow, 1, lastDataRow, lastColumn});
  if (!bits) {
    // Each comment above the first column of its device.
    for (int n = 0; n < layout.groupComments.size(); ++n)
      sheet.setValue(6, 2 + layout.groupWidth * n, layout.groupComments[n]);
  }
}

}  // namespace kestrine
