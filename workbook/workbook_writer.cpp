/*
 * Builds the complete workbook file from the collected contents and hands it piece by piece to a
 * device. writeFile() resolves styles and shared strings, builds the globals and then runs
 * CellWriter once without output, because records in front of the cells need the size, bounds and
 * positions of the cell table. With these it computes the stream positions, emits the parts in
 * file order and runs CellWriter again for real. The compound file header, padding and trailer
 * enclose the stream. writeWorkbook() and saveWorkbook() add the handling of devices and files,
 * and guarded() turns exceptions into a reason.
 */
#include "workbook_writer.h"

#include "autofilter.h"
#include "compound_file.h"
#include "records.h"
#include "shared_strings.h"
#include "styles.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QScopeGuard>

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <new>

namespace kestrine::workbook {

namespace {

constexpr char16_t kSheetName[] = u"Sheet1";
constexpr char16_t kUserName[] = u"Kestrine";
// Cells are handed to the output in chunks of about this size.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
// The Workbook stream must stay addressable by 32-bit stream offsets.
constexpr std::uint64_t kMaxStreamSize = std::numeric_limits<std::int32_t>::max();

using Output = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// The cell of one column while its row is put together.
struct RowCell {
  enum class Kind : std::uint8_t { Empty, Blank, Number, String };
  Kind kind;
  // Set for a Number that has an RK form; without one the full double is written.
  bool hasRk;
  std::uint16_t xf;
  // The RK value of a Number with hasRk, or the SST index of a String.
  std::uint32_t rkOrSst;
  double number;
};

// Writes the cell table in row-then-column order: the values, the data block and the blank
// cells that only carry formatting, in row blocks with their ROW and DBCELL records. Runs twice
// per save, once to size the stream and once to write it, so that the whole stream never sits in
// memory.
class CellWriter {
 public:
  CellWriter(const WorkbookContents& contents, const StyleTable& styles,
             const std::vector<std::uint32_t>& sstIndexes)
      : contents_(contents), styles_(styles), sstIndexes_(sstIndexes) {}

  // Hands the records to `output` in chunks; false when output refused one.
  bool write(const Output& output);

  // Counts flushed chunks, so it is the size of the table only once write() has returned.
  std::uint64_t bytes() const { return bytes_; }
  const CellBounds& bounds() const { return bounds_; }
  // Where each DBCELL starts, counted from the start of the cell table.
  const std::vector<std::uint64_t>& dbCellOffsets() const { return dbCellOffsets_; }

 private:
  // A row of the current block whose cells are in block_.
  struct BlockRow {
    int row;
    int firstColumn;
    int lastColumn;
    // Size of the row's cell records; endBlock() uses it as the distance to the next row's first
    // cell.
    std::uint16_t cellBytes;
  };

  // Fills cells_[first..last] of a row; returns false when the row has no cell.
  bool collectRow(int row, int& first, int& last);
  // Appends the row's cell records to block_; false when every cell of it is empty.
  bool writeCells(int row, int first, int last, int& firstWritten, int& lastWritten);
  // Puts the block's ROW records, cells and DBCELL into chunk_.
  void endBlock();
  bool flush(const Output& output);

  const WorkbookContents& contents_;
  const StyleTable& styles_;
  const std::vector<std::uint32_t>& sstIndexes_;

  // band_, value_ and nextSstIndex_ are cursors that only move forward during a pass, so rows must
  // be collected in ascending order.
  std::vector<StyleTable::Band>::const_iterator band_;
  std::map<std::uint32_t, WorkbookContents::Value>::const_iterator value_;
  std::size_t nextSstIndex_ = 0;

  std::array<RowCell, kMaxColumns> cells_{};
  std::array<RkCell, kMaxColumns> rkRun_{};
  std::array<std::uint16_t, kMaxColumns> blankRun_{};
  std::vector<BlockRow> blockRows_;
  // Cell records of the open block, held back because all ROW records of the block go in front of
  // them.
  Bytes block_;
  Bytes chunk_;
  std::uint64_t bytes_ = 0;
  CellBounds bounds_;
  std::vector<std::uint64_t> dbCellOffsets_;
};

bool CellWriter::write(const Output& output) {
  // Everything a pass changes is reset, so that the second pass starts from the same state as the
  // first.
  band_ = styles_.bands().begin();
  value_ = contents_.values.begin();
  nextSstIndex_ = 0;
  bytes_ = 0;
  bounds_ = {};
  dbCellOffsets_.clear();
  blockRows_.clear();
  block_.clear();
  chunk_.clear();
  // Flushing happens only between blocks, so a chunk can pass kChunkSize by one block. The reserve
  // covers that with 18 bytes per cell, the size of a NUMBER record with its header, and some room
  // for the DBCELL.
  chunk_.reserve(kChunkSize + kRowsPerBlock * (kRowRecordSize + 18 * kMaxColumns) + 128);

  // Without values, bands or block this stays an empty span: the loop is skipped, and flush() of
  // an empty chunk reports success.
  int firstRow = kMaxRows;
  int lastRow = -1;
  const auto includeRows = [&](int first, int last) {
    firstRow = std::min(firstRow, first);
    lastRow = std::max(lastRow, last);
  };
  if (!contents_.values.empty()) {
    includeRows(static_cast<int>(contents_.values.begin()->first >> 8),
                static_cast<int>(contents_.values.rbegin()->first >> 8));
  }
  if (!styles_.bands().empty()) {
    includeRows(styles_.bands().front().firstRow, styles_.bands().back().lastRow);
  }
  const DataBlock& block = contents_.dataBlock;
  if (block.rows > 0) includeRows(block.firstRow - 1, block.firstRow - 1 + block.rows - 1);

  for (int row = firstRow; row <= lastRow; ++row) {
    // Blocks are aligned to multiples of kRowsPerBlock, not counted from the first used row, and
    // one without cells leaves no DBCELL.
    if (!blockRows_.empty() && row / kRowsPerBlock != blockRows_.front().row / kRowsPerBlock) {
      endBlock();
      if (chunk_.size() >= kChunkSize && !flush(output)) return false;
    }
    int first = 0;
    int last = -1;
    if (!collectRow(row, first, last)) continue;
    const std::size_t cellsStart = block_.size();
    int firstWritten = 0;
    int lastWritten = -1;
    // False here means that the row lies in the data block but has only non-finite values there
    // and no formatting; block_ is then unchanged.
    if (!writeCells(row, first, last, firstWritten, lastWritten)) continue;
    blockRows_.push_back(
        {row, firstWritten, lastWritten, static_cast<std::uint16_t>(block_.size() - cellsStart)});
  }
  endBlock();
  return flush(output);
}

void CellWriter::endBlock() {
  if (blockRows_.empty()) return;
  const std::size_t firstRowAt = chunk_.size();
  for (const BlockRow& row : blockRows_) writeRow(chunk_, row.row, row.firstColumn, row.lastColumn);
  chunk_.insert(chunk_.end(), block_.begin(), block_.end());
  std::array<std::uint16_t, kRowsPerBlock> cellOffsets{};
  // The first entry leads from the end of the first ROW record to the first cell, each later one
  // from one row's first cell to the next row's. Three rows with cells of 14, 28 and 10 bytes give
  // 2 * kRowRecordSize, 14 and 28.
  cellOffsets[0] = static_cast<std::uint16_t>((blockRows_.size() - 1) * kRowRecordSize);
  for (std::size_t i = 1; i < blockRows_.size(); ++i) cellOffsets[i] = blockRows_[i - 1].cellBytes;
  // bytes_ holds what was flushed before, so 1050000 flushed bytes and 300 in the chunk make
  // 1050300.
  dbCellOffsets_.push_back(bytes_ + chunk_.size());
  writeDbCell(chunk_, static_cast<std::uint32_t>(chunk_.size() - firstRowAt),
              std::span(cellOffsets.data(), blockRows_.size()));
  blockRows_.clear();
  block_.clear();
}

// Lays three sources over each other: the band's formatting, then the data block, then the single
// values, which therefore win. The span is found first, so that only its cells need resetting.
bool CellWriter::collectRow(int row, int& first, int& last) {
  const auto& bands = styles_.bands();
  while (band_ != bands.end() && band_->lastRow < row) ++band_;
  // The current band may begin further down; it is then kept for a later row.
  const StyleTable::Band* band = band_ != bands.end() && band_->firstRow <= row ? &*band_ : nullptr;

  const DataBlock& block = contents_.dataBlock;
  const int blockRow = row - (block.firstRow - 1);
  const bool inBlock = block.rows > 0 && blockRow >= 0 && blockRow < block.rows;
  const int blockFirst = block.firstColumn - 1;

  // First key of the next row, thus the end of this row's values.
  const auto rowEnd = contents_.values.lower_bound(static_cast<std::uint32_t>(row + 1) << 8);

  first = kMaxColumns;
  last = -1;
  if (band != nullptr) {
    first = band->firstFormattedColumn;
    last = band->lastFormattedColumn;
  }
  if (inBlock) {
    first = std::min(first, blockFirst);
    last = std::max(last, blockFirst + block.columns - 1);
  }
  if (value_ != rowEnd) {
    first = std::min(first, static_cast<int>(value_->first & 0xFF));
    last = std::max(last, static_cast<int>(std::prev(rowEnd)->first & 0xFF));
  }
  if (last < first) return false;

  for (int column = first; column <= last; ++column) {
    const std::uint16_t xf =
        band != nullptr ? band->xf[static_cast<std::size_t>(column)] : kDefaultCellXfIndex;
    // Overwrites what the previous row left here, and gives formatted cells a blank record in case
    // no value follows.
    cells_[static_cast<std::size_t>(column)] = {
        xf == kDefaultCellXfIndex ? RowCell::Kind::Empty : RowCell::Kind::Blank, false, xf, 0, 0};
  }
  const auto setNumber = [](RowCell& cell, double value) {
    cell.kind = RowCell::Kind::Number;
    cell.number = value;
    const auto rk = rkFromDouble(value);
    cell.hasRk = rk.has_value();
    cell.rkOrSst = rk.value_or(0);
  };
  if (inBlock) {
    const double* values = block.values + static_cast<std::size_t>(blockRow) * block.rowStride();
    RowCell* cells = &cells_[static_cast<std::size_t>(blockFirst)];
    for (int column = 0; column < block.columns; ++column) {
      // NaN, and infinities that no cell can hold, leave the cell empty.
      if (std::isfinite(values[column])) setNumber(cells[column], values[column]);
    }
  }
  for (; value_ != rowEnd; ++value_) {
    RowCell& cell = cells_[value_->first & 0xFF];
    if (const double* number = std::get_if<double>(&value_->second)) {
      setNumber(cell, *number);
    } else {
      cell.kind = RowCell::Kind::String;
      // collectStrings() walked the same map in the same order, so the n-th string met here owns
      // the n-th index.
      cell.rkOrSst = sstIndexes_[nextSstIndex_++];
    }
  }
  return true;
}

bool CellWriter::writeCells(int row, int first, int last, int& firstWritten, int& lastWritten) {
  // Neighbouring RK numbers share one MULRK, neighbouring blanks one MULBLANK.
  firstWritten = kMaxColumns;
  lastWritten = -1;
  int column = first;
  // Each step handles the run from column to end, end excluded. RK, RK, text, blank, blank in
  // columns 0-4 become a MULRK for 0-1, a LABELSST for 2 and a MULBLANK for 3-4.
  while (column <= last) {
    const RowCell& cell = cells_[static_cast<std::size_t>(column)];
    int end = column + 1;
    switch (cell.kind) {
      case RowCell::Kind::Empty:
        // The continue skips the bookkeeping below the switch, so empty cells widen neither the
        // row nor the bounds.
        column = end;
        continue;
      case RowCell::Kind::String:
        writeLabelSst(block_, row, column, cell.xf, cell.rkOrSst);
        break;
      case RowCell::Kind::Number:
        // A value without RK form, such as 1/3, gets a NUMBER record of its own and ends a run.
        if (!cell.hasRk) {
          writeNumber(block_, row, column, cell.xf, cell.number);
          break;
        }
        while (end <= last && cells_[static_cast<std::size_t>(end)].kind == RowCell::Kind::Number &&
               cells_[static_cast<std::size_t>(end)].hasRk) {
          ++end;
        }
        if (end - column == 1) {
          writeRk(block_, row, column, cell.xf, cell.rkOrSst);
        } else {
          for (int c = column; c < end; ++c) {
            const RowCell& rkCell = cells_[static_cast<std::size_t>(c)];
            rkRun_[static_cast<std::size_t>(c - column)] = {rkCell.xf, rkCell.rkOrSst};
          }
          writeMulRk(block_, row, column,
                     std::span(rkRun_.data(), static_cast<std::size_t>(end - column)));
        }
        break;
      case RowCell::Kind::Blank:
        while (end <= last && cells_[static_cast<std::size_t>(end)].kind == RowCell::Kind::Blank) {
          ++end;
        }
        if (end - column == 1) {
          writeBlank(block_, row, column, cell.xf);
        } else {
          for (int c = column; c < end; ++c) {
            blankRun_[static_cast<std::size_t>(c - column)] =
                cells_[static_cast<std::size_t>(c)].xf;
          }
          writeMulBlank(block_, row, column,
                        std::span(blankRun_.data(), static_cast<std::size_t>(end - column)));
        }
        break;
    }
    // A run has no gaps, so its two ends stand for all its cells.
    bounds_.include(row, column);
    bounds_.include(row, end - 1);
    firstWritten = std::min(firstWritten, column);
    lastWritten = end - 1;
    column = end;
  }
  return lastWritten >= 0;
}

bool CellWriter::flush(const Output& output) {
  bytes_ += chunk_.size();
  const bool written = chunk_.empty() || output(chunk_.data(), chunk_.size());
  chunk_.clear();
  return written;
}

// SST indexes of the string values in the order the cells are written.
std::vector<std::uint32_t> collectStrings(const WorkbookContents& contents,
                                          SharedStrings& strings) {
  // Repeated texts repeat their index and numbers add nothing: a, 5, b, a gives 0, 1, 0.
  std::vector<std::uint32_t> indexes;
  for (const auto& [key, value] : contents.values) {
    if (const QString* text = std::get_if<QString>(&value)) indexes.push_back(strings.add(*text));
  }
  return indexes;
}

Bytes buildGlobals(const WorkbookContents& contents, const StyleTable& styles,
                   const SharedStrings& strings, std::uint32_t& sheetOffsetField) {
  // This is the start of the Workbook stream, so positions in out are already stream offsets, as
  // writeSst() needs.
  Bytes out;
  writeBof(out, BofType::Globals);
  writeUint16Record(out, record::kInterfaceHdr, 1200);
  writeUint16Record(out, record::kMms, 0);
  writeEmptyRecord(out, record::kInterfaceEnd);
  writeWriteAccess(out, kUserName);
  writeUint16Record(out, record::kCodepage, 1200);  // UTF-16
  writeUint16Record(out, record::kDsf, 0);
  writeUint16Record(out, record::kRrTabId, 1);
  writeUint16Record(out, record::kWindowProtect, 0);
  writeUint16Record(out, record::kProtect, 0);
  writeUint16Record(out, record::kPassword, 0);
  writeUint16Record(out, record::kProt4Rev, 0);
  writeUint16Record(out, record::kProt4RevPass, 0);
  writeWindow1(out);
  writeUint16Record(out, record::kBackup, 0);
  writeUint16Record(out, record::kHideObj, 0);
  writeUint16Record(out, record::kDateMode, 0);  // dates from 1900
  writeUint16Record(out, record::kPrecision, 1);
  writeUint16Record(out, record::kRefreshAll, 0);
  writeUint16Record(out, record::kBookBool, 0);
  const auto defaultHeight = static_cast<std::uint16_t>(styles.defaultFontHeight());
  // Fonts 0 to 3; since index 4 is skipped in the file, the extra heights that follow count from
  // 5, as in fontIndex().
  for (int i = 0; i < 4; ++i) writeFont(out, defaultHeight);
  for (const std::uint16_t height : styles.extraFontHeights()) writeFont(out, height);
  writeBuiltInFormats(out);
  writeStyleXf(out, 0, true);
  // Together with the one before, these are 15 style XFs with indexes 0 to 14. The default cell XF
  // thus lands on 15 and the entries of StyleTable start at 16; adding or dropping one here would
  // shift the format of every cell.
  for (const std::uint16_t font : {1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) {
    writeStyleXf(out, font, false);
  }
  writeCellXf(out, {});
  for (const CellXf& xf : styles.cellXfs()) writeCellXf(out, xf);
  writeNormalStyle(out);
  writeUint16Record(out, record::kUseSelfs, 1);
  // The sheet's position is unknown until the globals are complete, so only the place of the field
  // is kept for writeFile() to patch.
  const std::size_t offsetField = writeBoundSheet(out, kSheetName);
  writeCountry(out);
  if (contents.hasAutoFilter) {
    writeSupBook(out);
    writeExternSheet(out);
    writeFilterDatabaseName(out, contents.autoFilter);
    writeMsoDrawingGroup(out, contents.autoFilter);
  }
  const auto buckets = writeSst(out, strings);
  writeExtSst(out, sstBucketSize(strings.strings().size()), buckets);
  writeEof(out);
  sheetOffsetField = static_cast<std::uint32_t>(offsetField);
  return out;
}

// The sheet records from the one after INDEX to DIMENSIONS; defColWidthAt receives the position
// of DEFCOLWIDTH in them.
Bytes buildSheetHead(const WorkbookContents& contents, const CellBounds& bounds,
                     std::size_t& defColWidthAt) {
  Bytes out;
  writeUint16Record(out, record::kCalcMode, 1);  // automatic
  writeUint16Record(out, record::kCalcCount, 100);
  writeUint16Record(out, record::kRefMode, 1);  // A1
  writeUint16Record(out, record::kIteration, 0);
  writeDelta(out);
  writeUint16Record(out, record::kSaveRecalc, 1);
  writeUint16Record(out, record::kPrintHeaders, 0);
  writeUint16Record(out, record::kPrintGridlines, 0);
  writeUint16Record(out, record::kGridSet, 1);
  writeGuts(out);
  writeDefaultRowHeight(out);
  writeUint16Record(out, record::kWsBool, 0x04C1);
  writeEmptyRecord(out, record::kHeader);
  writeEmptyRecord(out, record::kFooter);
  writeUint16Record(out, record::kHCenter, 0);
  writeUint16Record(out, record::kVCenter, 0);
  writeSetup(out);
  // INDEX refers to this record by stream position, so writeFile() needs its place.
  defColWidthAt = out.size();
  writeUint16Record(out, record::kDefColWidth, 8);
  const auto& widths = contents.columnWidths;
  // Neighbouring columns of equal width share one COLINFO: widths 0, 0, 2560, 2560, 0 give a
  // single record for columns 2-3, as 0 stands for the default and is not written.
  for (int column = 0; column < kMaxColumns;) {
    int end = column + 1;
    while (end < kMaxColumns &&
           widths[static_cast<std::size_t>(end)] == widths[static_cast<std::size_t>(column)]) {
      ++end;
    }
    if (widths[static_cast<std::size_t>(column)] != 0) {
      writeColInfo(out, column, end - 1, widths[static_cast<std::size_t>(column)]);
    }
    column = end;
  }
  if (contents.hasAutoFilter) writeAutoFilterInfo(out, contents.autoFilter);
  writeDimensions(out, bounds);
  return out;
}

// The sheet records after the cells.
Bytes buildSheetTail(const WorkbookContents& contents) {
  Bytes out;
  if (contents.hasAutoFilter) writeFilterDropDowns(out, contents.autoFilter);
  writeWindow2(out);
  writeMergedCells(out, contents.mergedRanges);
  writeEof(out);
  return out;
}

// Writes the whole file through `output`; on failure `reason` says what went wrong unless the
// output refused data (the caller knows why then).
bool writeFile(const WorkbookContents& contents, const Output& output, QString& reason) {
  const StyleTable styles(contents);
  SharedStrings strings;
  const std::vector<std::uint32_t> sstIndexes = collectStrings(contents, strings);
  std::uint32_t sheetOffsetField = 0;
  Bytes globals = buildGlobals(contents, styles, strings, sheetOffsetField);
  // The sheet's BOF directly follows the globals, so their size is its stream position.
  patch32(globals, sheetOffsetField, static_cast<std::uint32_t>(globals.size()));

  CellWriter cells(contents, styles, sstIndexes);
  cells.write([](const std::uint8_t*, std::size_t) { return true; });
  const std::uint64_t cellBytes = cells.bytes();
  Bytes sheetBof;
  writeBof(sheetBof, BofType::Worksheet);
  std::size_t defColWidthAt = 0;
  const Bytes sheetHead = buildSheetHead(contents, cells.bounds(), defColWidthAt);
  const Bytes sheetTail = buildSheetTail(contents);
  const std::uint64_t indexAt = globals.size() + sheetBof.size();
  // The INDEX size follows from the number of DBCELLs alone, so the parts after it can be placed
  // before its content is known. Globals of 3000 bytes, a BOF of 20, an INDEX of 40 and a head of
  // 500 would put the cells at 3560.
  const std::uint64_t headAt = indexAt + indexRecordSize(cells.dbCellOffsets().size());
  const std::uint64_t cellsAt = headAt + sheetHead.size();
  const std::uint64_t streamSize = cellsAt + cellBytes + sheetTail.size();
  // The sums are 64-bit; past this check the casts to 32 bits below lose nothing.
  if (streamSize > kMaxStreamSize) {
    reason = QStringLiteral("the workbook is too large for the file format");
    return false;
  }
  std::vector<std::uint32_t> dbCellPositions;
  dbCellPositions.reserve(cells.dbCellOffsets().size());
  for (const std::uint64_t offset : cells.dbCellOffsets()) {
    dbCellPositions.push_back(static_cast<std::uint32_t>(cellsAt + offset));
  }
  Bytes index;
  writeIndex(index, cells.bounds(), static_cast<std::uint32_t>(headAt + defColWidthAt),
             dbCellPositions);
  const CompoundLayout layout = compoundLayout(static_cast<std::uint32_t>(streamSize));

  const auto put = [&output](const Bytes& bytes) { return output(bytes.data(), bytes.size()); };
  // The parts must go out in the order in which the positions above were added up.
  if (!put(compoundHeader(layout)) || !put(globals) || !put(sheetBof) || !put(index) ||
      !put(sheetHead)) {
    return false;
  }
  if (!cells.write(output)) return false;
  // The data block is read from the caller's memory in both passes. If a value changed in between,
  // say from NaN to a number, the sizes differ and the positions already written no longer fit.
  if (cells.bytes() != cellBytes) {
    reason = QStringLiteral("the cells changed while the workbook was written");
    return false;
  }
  if (!put(sheetTail)) return false;
  // Zeros first fill the stream up to the size the layout gives it, then add the padding the
  // layout asks for after it.
  const Bytes padding(layout.streamSize - streamSize + layout.streamPadding(), 0);
  return put(padding) && put(compoundTrailer(layout));
}

// Runs `write`, turning exceptions into a failure with a reason.
template <typename Write>
bool guarded(QString* reason, Write&& write) {
  QString why;
  bool written = false;
  try {
    written = write(why);
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so its handler has to come first. The literal is built
    // at compile time and needs no memory now.
    why = QStringLiteral("out of memory");
  } catch (const std::exception& error) {
    why = QString::fromLocal8Bit(error.what());
  }
  if (!written && reason != nullptr) *reason = why;
  return written;
}

bool writeToDevice(const WorkbookContents& contents, QIODevice& device, QString& reason) {
  bool deviceFailed = false;
  const Output output = [&](const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<qint64>(size);
    if (device.write(reinterpret_cast<const char*>(data), length) == length) return true;
    deviceFailed = true;
    return false;
  };
  if (writeFile(contents, output, reason)) return true;
  // Only the device knows why it refused data; other failures keep the reason set by writeFile().
  if (deviceFailed) reason = device.errorString();
  return false;
}

}  // namespace

bool writeWorkbook(const WorkbookContents& contents, QIODevice& device, QString* reason) {
  return guarded(reason, [&](QString& why) {
    if (!device.isOpen() || !device.isWritable()) {
      why = QStringLiteral("the device is not open for writing");
      return false;
    }
    return writeToDevice(contents, device, why);
  });
}

bool saveWorkbook(const WorkbookContents& contents, const QString& path, ExistingFile existing,
                  QString* reason) {
  return guarded(reason, [&](QString& why) {
    if (existing == ExistingFile::Replace) {
      // The old file stays until the new one is complete.
      QSaveFile file(path);
      // QSaveFile writes to a temporary file and puts it in place of the path on commit().
      if (!file.open(QIODevice::WriteOnly)) {
        why = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return false;
      }
      if (!writeToDevice(contents, file, why)) {
        why = QStringLiteral("cannot write %1: %2").arg(path, why);
        // Discards the temporary file, so an existing workbook at the path stays as it was.
        file.cancelWriting();
        return false;
      }
      if (!file.commit()) {
        why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
      }
      return true;
    }
    QFile file(path);
    // NewOnly makes the open itself fail when the path exists, which leaves no gap between a test
    // and the creation. Unbuffered lets a failed write show up at that write instead of at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      why = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
      return false;
    }
    // A file cut short (by an error or an exception) is removed rather than left looking like a
    // workbook.
    bool complete = false;
    // Set up only after the open succeeded, so a file that caused the refusal is never removed. It
    // also runs when an exception passes through, and it is destroyed before file and complete,
    // which it refers to.
    const auto removeUnlessComplete = qScopeGuard([&] {
      if (!complete) file.remove();
    });
    const bool written = writeToDevice(contents, file, why);
    file.close();
    // Read after close(), so that an error while closing also counts as a failure.
    complete = written && file.error() == QFileDevice::NoError;
    if (complete) return true;
    if (written) why = file.errorString();
    why = QStringLiteral("cannot write %1: %2").arg(path, why);
    return false;
  });
}

}  // namespace kestrine::workbook
