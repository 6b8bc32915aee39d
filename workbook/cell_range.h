// Cell coordinates as the spreadsheet application counts them: rows and columns from 1.
#pragma once

#include <QStringView>

#include <optional>

namespace kestrine::workbook {

// The sheet size of the Excel 97-2003 format.
inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxColumns = 256;

// An inclusive block of cells, rows and columns counted from 1.
struct CellRange {
  int firstRow = 1;
  int firstColumn = 1;
  int lastRow = 1;
  int lastColumn = 1;

  static CellRange cell(int row, int column) { return {row, column, row, column}; }
  // The block spanned by two corner cells given in any order.
  static CellRange corners(int row1, int column1, int row2, int column2);
  // Whole columns, e.g. the columns of "B:DY".
  static CellRange columns(int firstColumn, int lastColumn);
  // "J1", "J1:M1", "$A$7:$Y$20008" or a column range "B:DY"; nothing for other texts.
  static std::optional<CellRange> fromAddress(QStringView address);

  bool isValid() const {
    return firstRow >= 1 && firstRow <= lastRow && lastRow <= kMaxRows && firstColumn >= 1 &&
           firstColumn <= lastColumn && lastColumn <= kMaxColumns;
  }
  bool contains(int row, int column) const {
    return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
  }
  int rowCount() const { return lastRow - firstRow + 1; }
  int columnCount() const { return lastColumn - firstColumn + 1; }

  bool operator==(const CellRange&) const = default;
};

// Column number from its letters ("A" = 1, "DY" = 129); 0 when the text is no column name.
int columnFromLetters(QStringView letters);

}  // namespace kestrine::workbook
