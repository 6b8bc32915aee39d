/*
 * Turns the ordered list of format changes into row bands and into the fonts and cell XFs these
 * bands refer to. The constructor cuts the rows at the edges of the changed ranges, replays the
 * changes for each resulting band and looks up an XF for every column. fontIndex() and xfIndex()
 * append unknown entries to their tables and return file indexes, so the tables must later be
 * written in exactly this order.
 */
#include "styles.h"

#include <algorithm>

namespace kestrine::workbook {

namespace {

// Font index 4 does not exist in the file: index 5 follows index 3.
constexpr std::uint16_t kFirstExtraFontIndex = 5;
constexpr std::uint16_t kFirstCellXfIndex = kDefaultCellXfIndex + 1;

// Formatting of one column of a band while the changes are applied; font height 0 = default.
struct ColumnFormat {
  int fontHeight = 0;
  int fill = 0;
  int alignment = 0;
  int border = 0;

  bool formatted() const { return fontHeight != 0 || fill != 0 || alignment != 0 || border != 0; }
};

}  // namespace

StyleTable::StyleTable(const WorkbookContents& contents)
    : defaultFontHeight_(contents.defaultFontHeight) {
  const auto& changes = contents.formatChanges;
  // Band limits: every first row and every row after a last row (rows from 0).
  std::vector<int> limits;
  for (const FormatChange& change : changes) {
    limits.push_back(change.range.firstRow - 1);
    limits.push_back(change.range.lastRow);
  }
  std::sort(limits.begin(), limits.end());
  // Rows 1-3 and 3-5 give the limits 0, 3, 2, 5, hence 0, 2, 3, 5 and the bands 0-1, 2-2 and 3-4.
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());

  std::array<ColumnFormat, kMaxColumns> columns;
  for (std::size_t i = 0; i + 1 < limits.size(); ++i) {
    const int firstRow = limits[i];
    columns.fill({});
    for (const FormatChange& change : changes) {
      // No limit lies inside a band, so its first row decides for all its rows.
      if (firstRow < change.range.firstRow - 1 || firstRow > change.range.lastRow - 1) continue;
      for (int column = change.range.firstColumn - 1; column < change.range.lastColumn; ++column) {
        ColumnFormat& format = columns[static_cast<std::size_t>(column)];
        // Each attribute is overwritten on its own, and a value of 0 takes back an earlier change.
        switch (change.attribute) {
          case FormatChange::Attribute::FontHeight:
            format.fontHeight = change.value;
            break;
          case FormatChange::Attribute::Fill:
            format.fill = change.value;
            break;
          case FormatChange::Attribute::Alignment:
            format.alignment = change.value;
            break;
          case FormatChange::Attribute::Border:
            format.border = change.value;
            break;
        }
      }
    }
    Band band;
    band.firstRow = firstRow;
    band.lastRow = limits[i + 1] - 1;
    // Starts past the last column so that std::min picks the first formatted one;
    // lastFormattedColumn stays at -1 until then.
    band.firstFormattedColumn = kMaxColumns;
    for (int column = 0; column < kMaxColumns; ++column) {
      const ColumnFormat& format = columns[static_cast<std::size_t>(column)];
      const std::uint16_t xf =
          format.formatted()
              ? xfIndex({.fontIndex = fontIndex(format.fontHeight != 0 ? format.fontHeight
                                                                       : defaultFontHeight_),
                         .alignment = static_cast<std::uint8_t>(format.alignment),
                         .border = static_cast<std::uint8_t>(format.border),
                         .fillColour = static_cast<std::uint8_t>(format.fill)})
              : kDefaultCellXfIndex;
      band.xf[static_cast<std::size_t>(column)] = xf;
      if (xf != kDefaultCellXfIndex) {
        band.firstFormattedColumn = std::min(band.firstFormattedColumn, column);
        band.lastFormattedColumn = column;
      }
    }
    // Bands left without formatting are dropped, so neighbours in bands_ may have unformatted rows
    // between them.
    if (band.lastFormattedColumn >= 0) bands_.push_back(band);
  }
}

std::uint16_t StyleTable::fontIndex(int height) {
  if (height == defaultFontHeight_) return 0;
  auto it = std::find(extraFontHeights_.begin(), extraFontHeights_.end(), height);
  if (it == extraFontHeights_.end()) {
    // Appending keeps the indexes handed out so far valid: with a default of 200, heights 240 and
    // 280 become fonts 5 and 6.
    it = extraFontHeights_.insert(it, static_cast<std::uint16_t>(height));
  }
  return static_cast<std::uint16_t>(kFirstExtraFontIndex + (it - extraFontHeights_.begin()));
}

std::uint16_t StyleTable::xfIndex(const CellXf& xf) {
  // A format equal to the default one gets no entry, and the constructor then counts the cell as
  // unformatted.
  if (xf == CellXf{}) return kDefaultCellXfIndex;
  auto it = std::find(cellXfs_.begin(), cellXfs_.end(), xf);
  if (it == cellXfs_.end()) it = cellXfs_.insert(cellXfs_.end(), xf);
  return static_cast<std::uint16_t>(kFirstCellXfIndex + (it - cellXfs_.begin()));
}

}  // namespace kestrine::workbook
