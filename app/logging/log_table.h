// The rows of one log buffer in the workbook format: 20001 rows x 129 columns of cells. Every
// value the row writers store is a number, so the cells are kept as doubles (NaN = empty) in one
// block that the workbook layer writes as it is; the rare cell set to a text that reads as no
// number is kept beside the block.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

namespace kestrine {

namespace workbook {
class Workbook;
}

class LogTable {
 public:
  static constexpr int kRows = 20001;
  static constexpr int kColumns = 129;

  // The cell's text: empty, the number in the general number format, or the text it was set to.
  QString operator()(int16_t row, int16_t column) const;
  // A text that reads as a number is kept as that number. Cells outside the table are ignored.
  void set(int16_t row, int16_t column, const QString& text);
  // The row writers' path: the value as its general-format text reads back.
  void setNumber(int row, int column, double value);

  // Takes and writes the table's memory now (20 MB): the first row written would otherwise pay
  // for it, holding up a run's first rows and its first switch to the other buffer.
  void prepare();

  // Empties rows 0..lastRow and columns 0..lastColumn (clamped to the table).
  void clear(int lastRow, int lastColumn);
  bool isEmpty() const { return usedRows_ == 0 && texts_.isEmpty(); }

  // Puts the rows into the sheet from (firstRow, 1) on, `columns` columns wide, all 20001 rows.
  // The workbook keeps a pointer to the cells: the table must not change until it is saved.
  void placeInto(workbook::Workbook& sheet, int firstRow, int columns) const;

  std::size_t allocatedBytes() const { return cells_.capacity() * sizeof(double); }

 private:
  static bool contains(int row, int column) {
    return row >= 0 && row < kRows && column >= 0 && column < kColumns;
  }
  static int keyOf(int row, int column) { return row * kColumns + column; }
  // Allocated on the first write, so a run that logs to CSV never pays for the tables.
  double& cell(int row, int column);

  std::vector<double> cells_;
  QHash<int, QString> texts_;
  // Rows below this one have never been written since the last clear.
  int usedRows_ = 0;
};

}  // namespace kestrine
