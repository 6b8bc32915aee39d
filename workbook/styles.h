// Resolves the range formatting of a workbook into FONT and XF records and into the XF of every
// formatted cell, without keeping anything per cell: the rows are cut into bands between the
// first and last rows of the formatted ranges, and within a band every row looks the same.
#pragma once

#include "records.h"
#include "workbook.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kestrine::workbook {

class StyleTable {
 public:
  // Rows from 0; xf[column] for every column, kDefaultCellXfIndex where nothing is formatted.
  struct Band {
    int firstRow = 0;
    int lastRow = 0;
    int firstFormattedColumn = 0;
    int lastFormattedColumn = -1;
    std::array<std::uint16_t, kMaxColumns> xf{};
  };

  explicit StyleTable(const WorkbookContents& contents);

  int defaultFontHeight() const { return defaultFontHeight_; }
  // Fonts after the four copies of the default font, from font index 5 on.
  const std::vector<std::uint16_t>& extraFontHeights() const { return extraFontHeights_; }
  // Cell XFs after the default one, from XF index 16 on.
  const std::vector<CellXf>& cellXfs() const { return cellXfs_; }
  // Bands with at least one formatted cell, in row order.
  const std::vector<Band>& bands() const { return bands_; }

 private:
  std::uint16_t fontIndex(int height);
  std::uint16_t xfIndex(const CellXf& xf);

  int defaultFontHeight_;
  std::vector<std::uint16_t> extraFontHeights_;
  std::vector<CellXf> cellXfs_;
  std::vector<Band> bands_;
};

}  // namespace kestrine::workbook
