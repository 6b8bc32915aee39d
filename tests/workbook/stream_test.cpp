// Walks the Workbook stream of whole files record by record: the worksheet's records come in the
// order of the BIFF8 worksheet grammar, and INDEX, ROW and DBCELL point where the records are.
#include "workbook/compound_file.h"
#include "workbook/records.h"
#include "workbook/workbook.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <climits>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace kestrine::workbook {
namespace {

std::uint32_t read32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
         std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

std::uint16_t read16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

struct Record {
  std::uint16_t id;
  std::uint32_t position;  // in the stream
  Bytes data;

  std::uint16_t u16(std::size_t at) const { return read16(data, at); }
  std::uint32_t u32(std::size_t at) const { return read32(data, at); }
};

// The Workbook stream: its sectors follow the header in order (the compound file tests check
// the chain); its size is in directory entry 1.
Bytes workbookStream(const Bytes& file) {
  const std::size_t directory = (std::size_t{read32(file, 0x30)} + 1) * kSectorSize;
  const std::uint32_t size = read32(file, directory + 128 + 120);
  return Bytes(file.begin() + kSectorSize, file.begin() + kSectorSize + size);
}

// The worksheet's records, from the BOF that BOUNDSHEET points at to its EOF.
std::vector<Record> sheetRecords(const Bytes& stream) {
  std::size_t at = 0;
  std::size_t sheetAt = 0;
  for (; at < stream.size(); at += 4 + read16(stream, at + 2)) {
    if (read16(stream, at) == record::kBoundSheet) sheetAt = read32(stream, at + 4);
    if (read16(stream, at) == record::kEof) break;
  }
  std::vector<Record> records;
  for (at = sheetAt; at + 4 <= stream.size();) {
    const std::uint16_t length = read16(stream, at + 2);
    records.push_back({read16(stream, at), static_cast<std::uint32_t>(at),
                       Bytes(stream.begin() + at + 4, stream.begin() + at + 4 + length)});
    at += 4 + length;
    if (records.back().id == record::kEof) break;
  }
  return records;
}

bool isCell(std::uint16_t id) {
  return id == record::kNumber || id == record::kRk || id == record::kMulRk ||
         id == record::kLabelSst || id == record::kBlank || id == record::kMulBlank;
}

// Columns a cell record covers.
std::pair<int, int> cellColumns(const Record& cell) {
  const int first = cell.u16(2);
  if (cell.id == record::kMulRk || cell.id == record::kMulBlank) {
    return {first, cell.u16(cell.data.size() - 2)};
  }
  return {first, first};
}

class SheetWalk {
 public:
  explicit SheetWalk(std::vector<Record> records) : records_(std::move(records)) {}

  // One record `id`, `min` to `max` times in a row.
  void expect(std::uint16_t id, int min = 1, int max = 1) {
    int count = 0;
    while (count < max && next_ < records_.size() && records_[next_].id == id) {
      found_[id].push_back(next_++);
      ++count;
    }
    EXPECT_GE(count, min) << std::hex << "record 0x" << id << " at record " << std::dec << next_;
  }

  // The cell table: blocks of ROW records, the cells of those rows and a DBCELL, each DBCELL
  // pointing at its block's rows and at each row's first cell.
  void expectCellTable() {
    int previousRow = -1;
    while (next_ < records_.size() && records_[next_].id == record::kRow) {
      std::vector<const Record*> rows;
      while (next_ < records_.size() && records_[next_].id == record::kRow) {
        rows.push_back(&records_[next_++]);
      }
      const int band = rows.front()->u16(0) / kRowsPerBlock;
      EXPECT_LE(rows.size(), std::size_t{kRowsPerBlock});
      for (const Record* row : rows) {
        EXPECT_GT(row->u16(0), previousRow) << "rows ascend";
        EXPECT_EQ(row->u16(0) / kRowsPerBlock, band) << "row " << row->u16(0) << " in its block";
        previousRow = row->u16(0);
      }
      // The first cell record of each row, and the columns its cells cover.
      std::vector<std::uint32_t> firstCells(rows.size(), 0);
      std::vector<std::pair<int, int>> columns(rows.size(), {INT_MAX, -1});
      std::size_t rowIndex = 0;
      while (next_ < records_.size() && isCell(records_[next_].id)) {
        const Record& cell = records_[next_++];
        while (rowIndex < rows.size() && rows[rowIndex]->u16(0) != cell.u16(0)) ++rowIndex;
        ASSERT_LT(rowIndex, rows.size()) << "cell of row " << cell.u16(0) << " without a ROW";
        if (firstCells[rowIndex] == 0) firstCells[rowIndex] = cell.position;
        const auto [first, last] = cellColumns(cell);
        columns[rowIndex].first = std::min(columns[rowIndex].first, first);
        columns[rowIndex].second = std::max(columns[rowIndex].second, last);
      }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(firstCells[i], 0u) << "row " << rows[i]->u16(0) << " has cells";
        EXPECT_EQ(rows[i]->u16(2), columns[i].first) << "first column of row " << rows[i]->u16(0);
        EXPECT_EQ(rows[i]->u16(4), columns[i].second + 1) << "column after row " << rows[i]->u16(0);
      }

      ASSERT_LT(next_, records_.size());
      const Record& dbCell = records_[next_];
      ASSERT_EQ(dbCell.id, record::kDbCell) << "after the cells of rows from " << band * 32;
      found_[record::kDbCell].push_back(next_++);
      EXPECT_EQ(dbCell.position - dbCell.u32(0), rows.front()->position);
      ASSERT_EQ(dbCell.data.size(), 4 + 2 * rows.size());
      // The first offset counts from the second ROW record, the others from the previous row's
      // first cell.
      std::uint32_t from = rows.front()->position + kRowRecordSize;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(from + dbCell.u16(4 + 2 * i), firstCells[i]) << "row " << rows[i]->u16(0);
        from = firstCells[i];
      }
      rows_.insert(rows_.end(), rows.begin(), rows.end());
    }
    EXPECT_TRUE(next_ == records_.size() || !isCell(records_[next_].id))
        << "cells outside a row block";
  }

  // Drop-down shapes: MSODRAWING and OBJ in pairs.
  void expectObjects() {
    while (next_ < records_.size() && records_[next_].id == record::kMsoDrawing) {
      ++next_;
      expect(record::kObj);
    }
  }

  void expectEnd() { EXPECT_EQ(next_, records_.size()) << "records after EOF"; }

  // INDEX: the rows holding cells, DEFCOLWIDTH and every DBCELL.
  void checkIndex() const {
    ASSERT_EQ(found_.at(record::kIndex).size(), 1u);
    const Record& index = records_[found_.at(record::kIndex).front()];
    EXPECT_EQ(index.u32(0), 0u);
    const std::uint32_t firstRow = rows_.empty() ? 0 : rows_.front()->u16(0);
    const std::uint32_t rowAfter = rows_.empty() ? 0 : rows_.back()->u16(0) + 1u;
    EXPECT_EQ(index.u32(4), firstRow);
    EXPECT_EQ(index.u32(8), rowAfter);
    EXPECT_EQ(index.u32(12), records_[found_.at(record::kDefColWidth).front()].position);
    const auto dbCells = found_.find(record::kDbCell);
    const std::size_t count = dbCells == found_.end() ? 0 : dbCells->second.size();
    ASSERT_EQ(index.data.size(), 16 + 4 * count);
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(index.u32(16 + 4 * k), records_[dbCells->second[k]].position) << "DBCELL " << k;
    }
  }

  std::size_t rowCount() const { return rows_.size(); }
  std::size_t blockCount() const {
    const auto dbCells = found_.find(record::kDbCell);
    return dbCells == found_.end() ? 0 : dbCells->second.size();
  }

 private:
  std::vector<Record> records_;
  std::size_t next_ = 0;
  std::map<std::uint16_t, std::vector<std::size_t>> found_;
  std::vector<const Record*> rows_;
};

Bytes written(const Workbook& book) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(book.write(buffer));
  return Bytes(buffer.data().begin(), buffer.data().end());
}

// The logger's sheet over `rows` rows of a 20001-row table, with the autofilter and the merge.
Workbook loggerSheet(std::vector<double>& table, int rows, int columns) {
  constexpr int kTableRows = 20001;
  table.assign(std::size_t{kTableRows} * columns, std::numeric_limits<double>::quiet_NaN());
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      table[std::size_t(row) * columns + column] = column == 0 ? row * 12.5 : (row + column) % 2;
    }
  }
  Workbook book;
  book.setValue(1, 1, u"ケストリン");
  book.setValue(2, 1, u"notice");
  book.setValue(1, 10, u"2026/12/17 9:05:03");
  book.mergeCells({1, 10, 1, 13});
  book.setHorizontalAlignment({1, 10, 1, 13}, HorizontalAlignment::Right);
  book.setInteriorColorIndex({6, 2, 7, columns}, 19);
  book.setValue(6, 2, u"device 0");
  book.setBorders({7, 1, 7, columns}, LineStyle::Continuous);
  book.setColumnWidth(1, 1, 11);
  book.setColumnWidth(2, 129, 3.2);
  book.setDataBlock({8, 1, kTableRows, columns, table.data(), 0});
  book.setAutoFilter({7, 1, 20008, columns});
  return book;
}

TEST(RecordStreamTest, WorksheetGrammarAndRowBlockOffsets) {
  std::vector<double> partTable;
  std::vector<double> fullTable;
  Workbook sparse;
  // Cells in rows 1, 31, 32 and 40, a blank formatted cell in row 33 (rows 32 and 33 sit either
  // side of a block edge) and cells in row 300: blocks 2 to 8 hold nothing.
  for (const int row : {1, 31, 32, 40, 300}) sparse.setValue(row, 3, QString::number(row));
  sparse.setInteriorColorIndex({33, 2, 33, 2}, 36);
  sparse.setValue(300, 200, u"far right");

  struct Case {
    const char* name;
    Workbook book;
    std::size_t rows;
    std::size_t blocks;
  };
  const Case cases[] = {
      {"logger sheet after 10 samples", loggerSheet(partTable, 10, 25), 4 + 10, 1},
      {"logger sheet, full table", loggerSheet(fullTable, 20001, 129), 4 + 20001, 626},
      {"sparse rows", sparse, 6, 3},
      {"empty", Workbook{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetWalk walk(sheetRecords(workbookStream(written(c.book))));
    walk.expect(record::kBof);
    walk.expect(record::kIndex);
    for (const std::uint16_t id :
         {record::kCalcMode, record::kCalcCount, record::kRefMode, record::kIteration,
          record::kDelta, record::kSaveRecalc, record::kPrintHeaders, record::kPrintGridlines,
          record::kGridSet, record::kGuts, record::kDefaultRowHeight, record::kWsBool,
          record::kHeader, record::kFooter, record::kHCenter, record::kVCenter, record::kSetup,
          record::kDefColWidth}) {
      walk.expect(id);
    }
    walk.expect(record::kColInfo, 0, INT_MAX);
    walk.expect(record::kAutoFilterInfo, 0);
    walk.expect(record::kDimensions);
    walk.expectCellTable();
    walk.expectObjects();
    walk.expect(record::kWindow2);
    walk.expect(record::kMergedCells, 0, INT_MAX);
    walk.expect(record::kEof);
    walk.expectEnd();
    walk.checkIndex();
    EXPECT_EQ(walk.rowCount(), c.rows);
    EXPECT_EQ(walk.blockCount(), c.blocks);
  }
}

}  // namespace
}  // namespace kestrine::workbook
