// Writers of the BIFF8 records, one function per record, each appending the whole record.
#pragma once

#include "bytes.h"
#include "cell_range.h"

#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

namespace kestrine::workbook {

namespace record {
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kInterfaceHdr = 0x00E1;
inline constexpr std::uint16_t kMms = 0x00C1;
inline constexpr std::uint16_t kInterfaceEnd = 0x00E2;
inline constexpr std::uint16_t kWriteAccess = 0x005C;
inline constexpr std::uint16_t kCodepage = 0x0042;
inline constexpr std::uint16_t kDsf = 0x0161;
inline constexpr std::uint16_t kRrTabId = 0x013D;
inline constexpr std::uint16_t kWindowProtect = 0x0019;
inline constexpr std::uint16_t kProtect = 0x0012;
inline constexpr std::uint16_t kPassword = 0x0013;
inline constexpr std::uint16_t kProt4Rev = 0x01AF;
inline constexpr std::uint16_t kProt4RevPass = 0x01BC;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kBackup = 0x0040;
inline constexpr std::uint16_t kHideObj = 0x008D;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kPrecision = 0x000E;
inline constexpr std::uint16_t kRefreshAll = 0x01B7;
inline constexpr std::uint16_t kBookBool = 0x00DA;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kStyle = 0x0293;
inline constexpr std::uint16_t kUseSelfs = 0x0160;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kCountry = 0x008C;
inline constexpr std::uint16_t kSupBook = 0x01AE;
inline constexpr std::uint16_t kExternSheet = 0x0017;
inline constexpr std::uint16_t kName = 0x0018;
inline constexpr std::uint16_t kMsoDrawingGroup = 0x00EB;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kCalcMode = 0x000D;
inline constexpr std::uint16_t kCalcCount = 0x000C;
inline constexpr std::uint16_t kRefMode = 0x000F;
inline constexpr std::uint16_t kIteration = 0x0011;
inline constexpr std::uint16_t kDelta = 0x0010;
inline constexpr std::uint16_t kSaveRecalc = 0x005F;
inline constexpr std::uint16_t kPrintHeaders = 0x002A;
inline constexpr std::uint16_t kPrintGridlines = 0x002B;
inline constexpr std::uint16_t kGridSet = 0x0082;
inline constexpr std::uint16_t kGuts = 0x0080;
inline constexpr std::uint16_t kDefaultRowHeight = 0x0225;
inline constexpr std::uint16_t kWsBool = 0x0081;
inline constexpr std::uint16_t kHeader = 0x0014;
inline constexpr std::uint16_t kFooter = 0x0015;
inline constexpr std::uint16_t kHCenter = 0x0083;
inline constexpr std::uint16_t kVCenter = 0x0084;
inline constexpr std::uint16_t kSetup = 0x00A1;
inline constexpr std::uint16_t kIndex = 0x020B;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kDbCell = 0x00D7;
inline constexpr std::uint16_t kDefColWidth = 0x0055;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kAutoFilterInfo = 0x009D;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kMsoDrawing = 0x00EC;
inline constexpr std::uint16_t kObj = 0x005D;
inline constexpr std::uint16_t kWindow2 = 0x023E;
inline constexpr std::uint16_t kMergedCells = 0x00E5;
}  // namespace record

// Whether a text can be stored with one byte per character (the "compressed" form).
bool fitsLatin1(QStringView text);

// Records whose whole data is one 16-bit value (CODEPAGE, DATEMODE, CALCMODE, ...).
void writeUint16Record(Bytes& out, std::uint16_t id, std::uint16_t value);
// Records without data (INTERFACEEND, HEADER, FOOTER).
void writeEmptyRecord(Bytes& out, std::uint16_t id);

// ---- workbook globals ----

enum class BofType : std::uint16_t { Globals = 0x0005, Worksheet = 0x0010 };
void writeBof(Bytes& out, BofType type);
void writeEof(Bytes& out);
void writeWriteAccess(Bytes& out, QStringView userName);
void writeWindow1(Bytes& out);
// A font of the family all cells use, height in twips.
void writeFont(Bytes& out, std::uint16_t height);
void writeFormat(Bytes& out, std::uint16_t index, QStringView code);
// The currency and accounting formats the format documents call mandatory.
void writeBuiltInFormats(Bytes& out);

// The formatting of one cell XF in the file's units.
struct CellXf {
  std::uint16_t fontIndex = 0;
  std::uint8_t alignment = 0;   // 0 general, 1 left, 2 centre, 3 right
  std::uint8_t border = 0;      // line style of all four edges, 0 none, 1 thin
  std::uint8_t fillColour = 0;  // colour index of a solid fill, 0 none

  bool operator==(const CellXf&) const = default;
  auto operator<=>(const CellXf&) const = default;
};
// The cell XF of cells without formatting of their own, right after the 15 style XFs.
inline constexpr std::uint16_t kDefaultCellXfIndex = 15;
// Style XF: index 0 is the Normal style, 1-14 the outline styles.
void writeStyleXf(Bytes& out, std::uint16_t fontIndex, bool normalStyle);
// Cell XF whose parent is the Normal style.
void writeCellXf(Bytes& out, const CellXf& xf);
void writeNormalStyle(Bytes& out);
// Returns the position of the sheet offset field, filled in once the globals are complete.
std::size_t writeBoundSheet(Bytes& out, QStringView name);
void writeCountry(Bytes& out);

// ---- worksheet ----

void writeDelta(Bytes& out);
void writeGuts(Bytes& out);
void writeDefaultRowHeight(Bytes& out);
// Page setup without printer data: A4 portrait, 100 %, header and footer margins of 0.5 inch.
void writeSetup(Bytes& out);
// Columns counted from 0, width in 1/256 of a character.
void writeColInfo(Bytes& out, int firstColumn, int lastColumn, int width);
// Rows and columns of the written cells counted from 0; nothing written: all zero.
struct CellBounds {
  int firstRow = 0;
  int lastRow = -1;
  int firstColumn = 0;
  int lastColumn = -1;

  bool empty() const { return lastRow < firstRow; }
  void include(int row, int column);
};
void writeDimensions(Bytes& out, const CellBounds& bounds);
// Where readers find the row blocks: the rows holding cells (first, last + 1), the stream position
// of DEFCOLWIDTH and of each block's DBCELL.
void writeIndex(Bytes& out, const CellBounds& bounds, std::uint32_t defColWidthPosition,
                std::span<const std::uint32_t> dbCellPositions);
inline constexpr std::size_t indexRecordSize(std::size_t blocks) {
  return kRecordHeaderSize + 16 + 4 * blocks;
}
void writeWindow2(Bytes& out);
// Merged ranges, many to a record.
void writeMergedCells(Bytes& out, std::span<const CellRange> ranges);

// ---- cells (rows and columns from 0) ----

// Rows are grouped in blocks of 32 (rows 0-31, 32-63, ...): the ROW records of a block's rows,
// their cells, then one DBCELL.
inline constexpr int kRowsPerBlock = 32;
inline constexpr std::size_t kRowRecordSize = kRecordHeaderSize + 16;
// A row holding cells from firstColumn to lastColumn, of the default height and format.
void writeRow(Bytes& out, int row, int firstColumn, int lastColumn);
// firstRowDistance: from the first ROW record of the block to this record. cellOffsets: per row,
// where its first cell record starts; the first counted from the block's second ROW record, each
// other from the previous row's first cell record.
void writeDbCell(Bytes& out, std::uint32_t firstRowDistance,
                 std::span<const std::uint16_t> cellOffsets);

// The RK form of a value when it has one: a 30-bit integer, or a double whose 34 low bits are
// zero, either of them possibly scaled by 100.
std::optional<std::uint32_t> rkFromDouble(double value);

struct RkCell {
  std::uint16_t xf;
  std::uint32_t rk;
};
void writeNumber(Bytes& out, int row, int column, std::uint16_t xf, double value);
void writeRk(Bytes& out, int row, int column, std::uint16_t xf, std::uint32_t rk);
// Two or more neighbouring RK cells from firstColumn on.
void writeMulRk(Bytes& out, int row, int firstColumn, std::span<const RkCell> cells);
void writeLabelSst(Bytes& out, int row, int column, std::uint16_t xf, std::uint32_t sstIndex);
void writeBlank(Bytes& out, int row, int column, std::uint16_t xf);
// Two or more neighbouring blank cells from firstColumn on.
void writeMulBlank(Bytes& out, int row, int firstColumn, std::span<const std::uint16_t> xfs);

}  // namespace kestrine::workbook
