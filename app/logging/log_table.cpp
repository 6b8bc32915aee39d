/*
 * Keeps a log buffer's cells in one row-major block of doubles, with texts that are no numbers in
 * a hash under the same key, row * 129 + column. Writes pass through cell(), which allocates the
 * block when needed and raises usedRows_, so clear() visits only rows that were written. Reading
 * looks in the block first and turns to the texts where it finds NaN.
 */
#include "log_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/number_format.h"
#include "workbook/numeric_text.h"
#include "workbook/workbook.h"

namespace kestrine {

namespace {

constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// The number that the value's general-format text reads as (0.1 + 0.2 is kept as 0.3). Whole
// numbers below 10^15, bits and elapsed milliseconds among them, read back as themselves.
double asWritten(double value) {
  // Adding 0.0 turns a negative zero into plain zero.
  if (isShortWholeNumber(value)) return value + 0.0;
  char text[kGeneralNumberMaxLength];
  const char* end = appendGeneralNumber(text, value);
  // from_chars leaves its target alone when it fails, so the value itself is then kept.
  double read = value;
  std::from_chars(text, end, read);
  return read;
}

}  // namespace

void LogTable::prepare() {
  if (cells_.empty()) cells_.assign(static_cast<std::size_t>(kRows) * kColumns, kEmpty);
}

// The caller must have checked contains(): the index is not tested here.
double& LogTable::cell(int row, int column) {
  prepare();
  usedRows_ = std::max(usedRows_, row + 1);
  return cells_[static_cast<std::size_t>(keyOf(row, column))];
}

QString LogTable::operator()(int16_t row, int16_t column) const {
  if (!contains(row, column) || cells_.empty()) return texts_.value(keyOf(row, column));
  const double value = cells_[static_cast<std::size_t>(keyOf(row, column))];
  return std::isnan(value) ? texts_.value(keyOf(row, column)) : generalNumberText(value);
}

void LogTable::set(int16_t row, int16_t column, const QString& text) {
  if (!contains(row, column)) return;
  const std::optional<double> number = numericValue(text);
  cell(row, column) = number ? *number : kEmpty;
  if (number || text.isEmpty())
    texts_.remove(keyOf(row, column));
  else
    texts_.insert(keyOf(row, column), text);
}

void LogTable::setNumber(int row, int column, double value) {
  if (contains(row, column)) cell(row, column) = asWritten(value);
}

void LogTable::clear(int lastRow, int lastColumn) {
  const int rows = std::min(lastRow + 1, kRows);
  const int columns = std::min(lastColumn + 1, kColumns);
  if (rows <= 0 || columns <= 0) return;
  // While nothing is allocated usedRows_ is 0, so the loop never touches an empty vector.
  for (int row = 0; row < std::min(rows, usedRows_); ++row)
    std::fill_n(cells_.begin() + keyOf(row, 0), columns, kEmpty);
  // The key splits back into its cell: 260 is row 2, column 2.
  texts_.removeIf([&](const auto& entry) {
    return entry.key() / kColumns < rows && entry.key() % kColumns < columns;
  });
  // After a narrower clear the remaining columns may still hold values, so the mark stays.
  if (columns == kColumns && rows >= usedRows_) usedRows_ = 0;
}

void LogTable::placeInto(workbook::Workbook& sheet, int firstRow, int columns) const {
  columns = std::clamp(columns, 0, kColumns);
  if (!cells_.empty() && columns > 0)
    sheet.setDataBlock({firstRow, 1, kRows, columns, cells_.data(), kColumns});
  for (auto entry = texts_.cbegin(); entry != texts_.cend(); ++entry) {
    const int column = entry.key() % kColumns;
    // Sheet columns count from 1, table columns from 0.
    if (column < columns) sheet.setValue(firstRow + entry.key() / kColumns, column + 1, *entry);
  }
}

}  // namespace kestrine
