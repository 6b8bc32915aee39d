/*
 * Checks the arguments of the sheet operations, converts them to the file's units and collects
 * them in contents_; nothing is laid out until saving. Values go into a map with one entry per
 * cell, a data block is kept by reference only, and formatting is appended as a list of changes
 * whose order counts. saveAs() and write() hand the collected contents to the writer without
 * changing them.
 */
#include "workbook.h"

#include "workbook/numeric_text.h"
#include "workbook_writer.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrine::workbook {

namespace {

// Font sizes and column widths the application accepts.
constexpr double kMinFontPoints = 1;
constexpr double kMaxFontPoints = 409;
constexpr double kMaxColumnCharacters = 255;
constexpr int kMaxPaletteIndex = 56;
// Palette index k is colour k + 7 of the file.
constexpr int kPaletteOffset = 7;

std::optional<int> fontHeightFromPoints(double points) {
  // Written as a negated range test so that NaN is refused too. Heights are in twips, so 10.5
  // points become 210.
  if (!(points >= kMinFontPoints && points <= kMaxFontPoints)) return std::nullopt;
  return static_cast<int>(std::lround(points * 20));
}

// The alignment code of the file (bits 0-2 of the XF alignment byte).
std::optional<int> alignmentCode(HorizontalAlignment alignment) {
  switch (alignment) {
    case HorizontalAlignment::General:
      return 0;
    case HorizontalAlignment::Left:
      return 1;
    case HorizontalAlignment::Center:
      return 2;
    case HorizontalAlignment::Right:
      return 3;
  }
  // Reached only by a value cast to the enum that is none of its constants; the caller then
  // records nothing.
  return std::nullopt;
}

}  // namespace

void Workbook::addFormatChange(const CellRange& range, FormatChange::Attribute attribute,
                               int value) {
  // Font size, fill, alignment and border changes all pass through here. This keeps ranges outside
  // the sheet away from StyleTable, which indexes its column array without a check.
  if (range.isValid()) contents_.formatChanges.push_back({range, attribute, value});
}

void Workbook::setDefaultFontSize(double points) {
  // The default is looked up when the workbook is saved, so it also reaches cells filled before
  // this call.
  if (const auto height = fontHeightFromPoints(points)) contents_.defaultFontHeight = *height;
}

void Workbook::setFontSize(const CellRange& range, double points) {
  if (const auto height = fontHeightFromPoints(points)) {
    addFormatChange(range, FormatChange::Attribute::FontHeight, *height);
  }
}

void Workbook::setValue(int row, int column, QStringView text) {
  if (!CellRange::cell(row, column).isValid()) return;
  const auto key = WorkbookContents::cellKey(row, column);
  if (text.isEmpty()) {
    contents_.values.erase(key);
  } else if (const auto number = numericValue(text)) {
    // insert_or_assign also replaces an entry of the other kind, so a cell never holds a number
    // and a text at once.
    contents_.values.insert_or_assign(key, *number);
  } else {
    contents_.values.insert_or_assign(key, text.toString());
  }
}

void Workbook::setValues(const CellRange& range, const QStringList& texts) {
  if (!range.isValid()) return;
  qsizetype next = 0;
  for (int row = range.firstRow; row <= range.lastRow; ++row) {
    for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
      // Cells for which no text is left keep their value: 4 texts on 2 rows of 3 columns fill the
      // first row and one cell of the second.
      if (next == texts.size()) return;
      setValue(row, column, texts[next++]);
    }
  }
}

void Workbook::setDataBlock(const DataBlock& block) {
  // Cleared first, so a block refused below leaves the workbook without one.
  contents_.dataBlock = {};
  if (block.rows <= 0 || block.columns <= 0 || block.values == nullptr ||
      block.rowStride() < static_cast<std::size_t>(block.columns)) {
    return;
  }
  if (!block.range().isValid()) return;
  contents_.dataBlock = block;
  // The block's own values take its cells: earlier values there are gone.
  const CellRange range = block.range();
  for (int row = range.firstRow; row <= range.lastRow; ++row) {
    auto it = contents_.values.lower_bound(WorkbookContents::cellKey(row, range.firstColumn));
    const auto end = contents_.values.upper_bound(WorkbookContents::cellKey(row, range.lastColumn));
    // No key at or after this one is left, so later rows have nothing to erase.
    if (it == contents_.values.end()) break;
    contents_.values.erase(it, end);
  }
}

void Workbook::setInteriorColorIndex(const CellRange& range, int colorIndex) {
  if (colorIndex == kColorIndexNone) {
    // Recorded rather than skipped, because the 0 has to cancel an earlier fill of the same cells.
    addFormatChange(range, FormatChange::Attribute::Fill, 0);
  } else if (colorIndex >= 1 && colorIndex <= kMaxPaletteIndex) {
    // Palette colour 3 is stored as 10, and 56 as 63.
    addFormatChange(range, FormatChange::Attribute::Fill, colorIndex + kPaletteOffset);
  }
}

void Workbook::mergeCells(const CellRange& range) {
  if (range.isValid() && !(range.rowCount() == 1 && range.columnCount() == 1)) {
    contents_.mergedRanges.push_back(range);
  }
}

void Workbook::setHorizontalAlignment(const CellRange& range, HorizontalAlignment alignment) {
  if (const auto code = alignmentCode(alignment)) {
    addFormatChange(range, FormatChange::Attribute::Alignment, *code);
  }
}

void Workbook::setBorders(const CellRange& range, LineStyle style) {
  // The file's line style 1 is a thin continuous line.
  addFormatChange(range, FormatChange::Attribute::Border, style == LineStyle::Continuous ? 1 : 0);
}

void Workbook::setColumnWidth(int firstColumn, int lastColumn, double characters) {
  const CellRange columns = CellRange::columns(firstColumn, lastColumn);
  if (!columns.isValid() || !(characters > 0 && characters <= kMaxColumnCharacters)) return;
  // In units of 1/256 character, 10.5 characters become 2688.
  const int width = static_cast<int>(std::lround(characters * 256));
  std::fill(contents_.columnWidths.begin() + (columns.firstColumn - 1),
            contents_.columnWidths.begin() + columns.lastColumn, width);
}

void Workbook::setAutoFilter(const CellRange& range) {
  if (!range.isValid()) return;
  contents_.autoFilter = range;
  contents_.hasAutoFilter = true;
}

bool Workbook::saveAs(const QString& path, ExistingFile existing, QString* reason) const {
  return saveWorkbook(contents_, path, existing, reason);
}

bool Workbook::write(QIODevice& device, QString* reason) const {
  return writeWorkbook(contents_, device, reason);
}

}  // namespace kestrine::workbook
