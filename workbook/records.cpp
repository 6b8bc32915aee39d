#include "records.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrine::workbook {

namespace {

// The cell font family: the Japanese spreadsheet application's default.
constexpr char16_t kFontName[] = u"ＭＳ Ｐゴシック";
constexpr std::uint8_t kShiftJisCharset = 128;

constexpr std::uint16_t kAutomaticColour = 64;

// Number of characters ahead of the flags byte: 1 byte (short strings) or 2 bytes.
enum class CountSize { OneByte, TwoBytes };

// Character count, flags byte, then one byte per character when every character is Latin-1,
// otherwise UTF-16LE.
void putUnicodeString(Bytes& out, QStringView text, CountSize countSize) {
  text = text.left(countSize == CountSize::OneByte ? 0xFF : 0xFFFF);
  if (countSize == CountSize::OneByte) {
    put8(out, static_cast<std::uint8_t>(text.size()));
  } else {
    put16(out, static_cast<std::uint16_t>(text.size()));
  }
  const bool compressed = fitsLatin1(text);
  put8(out, compressed ? 0x00 : 0x01);
  for (const QChar c : text) {
    if (compressed) {
      put8(out, static_cast<std::uint8_t>(c.unicode()));
    } else {
      put16(out, c.unicode());
    }
  }
}

// The 20 bytes of an XF record.
struct XfFields {
  std::uint16_t fontIndex = 0;
  std::uint16_t typeAndParent = 0;  // bit 0 locked, bit 2 style, bits 4-15 parent
  std::uint8_t alignment = 0;
  std::uint8_t usedAttributes = 0;
  std::uint8_t border = 0;
  std::uint8_t fillColour = 0;
};

void putXf(Bytes& out, const XfFields& xf) {
  const std::size_t start = beginRecord(out, record::kXf);
  put16(out, xf.fontIndex);
  put16(out, 0);  // General number format
  put16(out, xf.typeAndParent);
  put8(out, static_cast<std::uint8_t>(xf.alignment | 0x20));  // vertical: bottom
  put8(out, 0);                                               // rotation
  put8(out, 0);                                               // indent, shrink, direction
  put8(out, xf.usedAttributes);
  // Left, right, top, bottom line styles, then left and right colours.
  const std::uint32_t edges = xf.border * 0x1111u;
  const std::uint32_t sideColours =
      xf.border != 0 ? (kAutomaticColour << 16 | kAutomaticColour << 23) : 0;
  put32(out, edges | sideColours);
  // Top and bottom colours, the fill pattern in bits 26-31 (1 = solid).
  const std::uint32_t topBottomColours =
      xf.border != 0 ? (kAutomaticColour | kAutomaticColour << 7) : 0;
  put32(out, topBottomColours | (xf.fillColour != 0 ? 1u << 26 : 0));
  // Pattern colour, background colour.
  if (xf.fillColour != 0) {
    put16(out, static_cast<std::uint16_t>(xf.fillColour | kAutomaticColour << 7));
  } else {
    put16(out, static_cast<std::uint16_t>(kAutomaticColour | (kAutomaticColour + 1) << 7));
  }
  endRecord(out, start);
}

// The head every single-cell record starts with; returns what endRecord needs.
std::size_t beginCell(Bytes& out, std::uint16_t type, int row, int column, std::uint16_t xf) {
  const std::size_t start = beginRecord(out, type);
  put16(out, static_cast<std::uint16_t>(row));
  put16(out, static_cast<std::uint16_t>(column));
  put16(out, xf);
  return start;
}

}  // namespace

void writeUint16Record(Bytes& out, std::uint16_t id, std::uint16_t value) {
  put16(out, id);
  put16(out, 2);
  put16(out, value);
}

void writeEmptyRecord(Bytes& out, std::uint16_t id) {
  put16(out, id);
  put16(out, 0);
}

bool fitsLatin1(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// ---- workbook globals ----

void writeBof(Bytes& out, BofType type) {
  const std::size_t start = beginRecord(out, record::kBof);
  put16(out, 0x0600);  // BIFF8
  put16(out, static_cast<std::uint16_t>(type));
  put16(out, 0x0DBB);  // build
  put16(out, 0x07CC);  // year 1996
  put32(out, 0);       // file history
  put32(out, 0x06);    // lowest version that can read the file
  endRecord(out, start);
}

void writeEof(Bytes& out) {
  writeEmptyRecord(out, record::kEof);
}

void writeWriteAccess(Bytes& out, QStringView userName) {
  constexpr std::size_t kSize = 112;
  const std::size_t start = beginRecord(out, record::kWriteAccess);
  putUnicodeString(out, userName.left(kSize / 2 - 2), CountSize::TwoBytes);
  out.resize(start + kRecordHeaderSize + kSize, ' ');
  endRecord(out, start);
}

void writeWindow1(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kWindow1);
  put16(out, 0x0168);  // left, top, width, height in twips
  put16(out, 0x001E);
  put16(out, 0x3A5C);
  put16(out, 0x23BE);
  put16(out, 0x0038);  // scroll bars and sheet tabs shown
  put16(out, 0);       // active sheet
  put16(out, 0);       // first visible tab
  put16(out, 1);       // selected sheets
  put16(out, 600);     // tab bar width ratio
  endRecord(out, start);
}

void writeFont(Bytes& out, std::uint16_t height) {
  const std::size_t start = beginRecord(out, record::kFont);
  put16(out, height);
  put16(out, 0);       // not italic, struck out, outlined or shadowed
  put16(out, 0x7FFF);  // automatic colour
  put16(out, 400);     // normal weight
  put16(out, 0);       // no superscript or subscript
  put8(out, 0);        // not underlined
  put8(out, 0);        // family unknown
  put8(out, kShiftJisCharset);
  put8(out, 0);
  putUnicodeString(out, kFontName, CountSize::OneByte);
  endRecord(out, start);
}

void writeFormat(Bytes& out, std::uint16_t index, QStringView code) {
  const std::size_t start = beginRecord(out, record::kFormat);
  put16(out, index);
  putUnicodeString(out, code, CountSize::TwoBytes);
  endRecord(out, start);
}

void writeBuiltInFormats(Bytes& out) {
  static constexpr struct {
    std::uint16_t index;
    const char16_t* code;
  } kFormats[] = {
      {5, u"\"$\"#,##0_);\\(\"$\"#,##0\\)"},
      {6, u"\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
      {7, u"\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
      {8, u"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
      {42, u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
      {41, u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
      {44, u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
      {43, u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
  };
  for (const auto& format : kFormats) writeFormat(out, format.index, format.code);
}

void writeStyleXf(Bytes& out, std::uint16_t fontIndex, bool normalStyle) {
  // In a style XF a cleared "used" bit means the attribute is part of the style.
  putXf(out, {.fontIndex = fontIndex,
              .typeAndParent = 0xFFF5,
              .usedAttributes = static_cast<std::uint8_t>(normalStyle ? 0x00 : 0xF4)});
}

void writeCellXf(Bytes& out, const CellXf& xf) {
  // In a cell XF a set "used" bit means this XF's value replaces the parent style's.
  std::uint8_t used = 0;
  if (xf.fontIndex != 0) used |= 0x08;
  if (xf.alignment != 0) used |= 0x10;
  if (xf.border != 0) used |= 0x20;
  if (xf.fillColour != 0) used |= 0x40;
  putXf(out, {.fontIndex = xf.fontIndex,
              .typeAndParent = 0x0001,
              .alignment = xf.alignment,
              .usedAttributes = used,
              .border = xf.border,
              .fillColour = xf.fillColour});
}

void writeNormalStyle(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kStyle);
  put16(out, 0x8000);  // built-in style of XF 0
  put8(out, 0);        // Normal
  put8(out, 0xFF);
  endRecord(out, start);
}

std::size_t writeBoundSheet(Bytes& out, QStringView name) {
  const std::size_t start = beginRecord(out, record::kBoundSheet);
  const std::size_t offsetField = out.size();
  put32(out, 0);
  put8(out, 0);  // visible
  put8(out, 0);  // worksheet
  putUnicodeString(out, name, CountSize::OneByte);
  endRecord(out, start);
  return offsetField;
}

void writeCountry(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kCountry);
  put16(out, 81);  // Japan, the application's and the system's country
  put16(out, 81);
  endRecord(out, start);
}

// ---- worksheet ----

void writeDelta(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kDelta);
  putDouble(out, 0.001);
  endRecord(out, start);
}

void writeGuts(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kGuts);
  putZeros(out, 8);  // no outline
  endRecord(out, start);
}

void writeDefaultRowHeight(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kDefaultRowHeight);
  put16(out, 0);
  put16(out, 255);
  endRecord(out, start);
}

void writeSetup(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kSetup);
  put16(out, 9);       // A4
  put16(out, 100);     // scale in percent
  put16(out, 1);       // first page number
  put16(out, 1);       // fit to one page wide ...
  put16(out, 1);       // ... and one page tall, when fitting is switched on
  put16(out, 0x0006);  // portrait; no printer data, so readers take their own defaults
  put16(out, 0);       // print resolutions: those of the printer
  put16(out, 0);
  putDouble(out, 0.5);  // header and footer margins in inches
  putDouble(out, 0.5);
  put16(out, 1);  // copies
  endRecord(out, start);
}

void writeColInfo(Bytes& out, int firstColumn, int lastColumn, int width) {
  const std::size_t start = beginRecord(out, record::kColInfo);
  put16(out, static_cast<std::uint16_t>(firstColumn));
  put16(out, static_cast<std::uint16_t>(lastColumn));
  put16(out, static_cast<std::uint16_t>(width));
  put16(out, kDefaultCellXfIndex);
  put16(out, 0x0002);  // width set by the user
  put16(out, 0);
  endRecord(out, start);
}

void CellBounds::include(int row, int column) {
  if (empty()) {
    firstRow = lastRow = row;
    firstColumn = lastColumn = column;
    return;
  }
  firstRow = std::min(firstRow, row);
  lastRow = std::max(lastRow, row);
  firstColumn = std::min(firstColumn, column);
  lastColumn = std::max(lastColumn, column);
}

void writeDimensions(Bytes& out, const CellBounds& bounds) {
  const std::size_t start = beginRecord(out, record::kDimensions);
  if (bounds.empty()) {
    putZeros(out, 14);
  } else {
    put32(out, static_cast<std::uint32_t>(bounds.firstRow));
    put32(out, static_cast<std::uint32_t>(bounds.lastRow + 1));
    put16(out, static_cast<std::uint16_t>(bounds.firstColumn));
    put16(out, static_cast<std::uint16_t>(bounds.lastColumn + 1));
    put16(out, 0);
  }
  endRecord(out, start);
}

void writeIndex(Bytes& out, const CellBounds& bounds, std::uint32_t defColWidthPosition,
                std::span<const std::uint32_t> dbCellPositions) {
  const std::size_t start = beginRecord(out, record::kIndex);
  put32(out, 0);
  put32(out, bounds.empty() ? 0 : static_cast<std::uint32_t>(bounds.firstRow));
  put32(out, bounds.empty() ? 0 : static_cast<std::uint32_t>(bounds.lastRow + 1));
  put32(out, defColWidthPosition);
  for (const std::uint32_t position : dbCellPositions) put32(out, position);
  endRecord(out, start);
}

void writeWindow2(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kWindow2);
  put16(out, 0x06B6);  // grid, headers, zeros, outline symbols shown; sheet selected and active
  put16(out, 0);       // top row
  put16(out, 0);       // left column
  put16(out, kAutomaticColour);
  put16(out, 0);
  put16(out, 0);  // zoom factors: default
  put16(out, 0);
  put32(out, 0);
  endRecord(out, start);
}

void writeMergedCells(Bytes& out, std::span<const CellRange> ranges) {
  constexpr std::size_t kPerRecord = (kMaxRecordData - 2) / 8;
  while (!ranges.empty()) {
    const auto part = ranges.first(std::min(ranges.size(), kPerRecord));
    const std::size_t start = beginRecord(out, record::kMergedCells);
    put16(out, static_cast<std::uint16_t>(part.size()));
    for (const CellRange& range : part) {
      put16(out, static_cast<std::uint16_t>(range.firstRow - 1));
      put16(out, static_cast<std::uint16_t>(range.lastRow - 1));
      put16(out, static_cast<std::uint16_t>(range.firstColumn - 1));
      put16(out, static_cast<std::uint16_t>(range.lastColumn - 1));
    }
    endRecord(out, start);
    ranges = ranges.subspan(part.size());
  }
}

// ---- cells ----

void writeRow(Bytes& out, int row, int firstColumn, int lastColumn) {
  const std::size_t start = beginRecord(out, record::kRow);
  put16(out, static_cast<std::uint16_t>(row));
  put16(out, static_cast<std::uint16_t>(firstColumn));
  put16(out, static_cast<std::uint16_t>(lastColumn + 1));
  put16(out, 255);  // height in twips, as DEFAULTROWHEIGHT
  put16(out, 0);
  put16(out, 0);
  put32(out, kDefaultCellXfIndex << 16 | 0x0100);  // XF of the row, unused; bit 8 always set
  endRecord(out, start);
}

void writeDbCell(Bytes& out, std::uint32_t firstRowDistance,
                 std::span<const std::uint16_t> cellOffsets) {
  const std::size_t start = beginRecord(out, record::kDbCell);
  put32(out, firstRowDistance);
  for (const std::uint16_t offset : cellOffsets) put16(out, offset);
  endRecord(out, start);
}

std::optional<std::uint32_t> rkFromDouble(double value) {
  constexpr double kIntegerLimit = 536870912.0;  // 2^29
  constexpr std::uint64_t kLow34Bits = (std::uint64_t{1} << 34) - 1;
  const auto asInteger = [](double v) -> std::optional<std::uint32_t> {
    if (!(v >= -kIntegerLimit && v < kIntegerLimit)) return std::nullopt;
    const auto integer = static_cast<std::int32_t>(v);
    if (static_cast<double>(integer) != v) return std::nullopt;
    return static_cast<std::uint32_t>(integer) << 2 | 0x2;
  };
  const auto asTruncatedDouble = [](double v) -> std::optional<std::uint32_t> {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    if ((bits & kLow34Bits) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(bits >> 32);
  };
  // Readers divide the x100 forms by 100: only exact round trips qualify.
  const auto decodes = [value](std::uint32_t rk) {
    const double payload = (rk & 0x2) != 0 ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                                           : std::bit_cast<double>(std::uint64_t{rk & ~0x3u} << 32);
    return payload / 100 == value;
  };

  if (!std::isfinite(value)) return std::nullopt;
  if (const auto rk = asInteger(value)) return rk;
  if (const auto rk = asTruncatedDouble(value)) return rk;
  // value * 100 may miss the integer by one unit in the last place (0.07 * 100).
  const double scaled = value * 100;
  if (const auto rk = asInteger(std::round(scaled)); rk && decodes(*rk)) return *rk | 0x1;
  if (const auto rk = asTruncatedDouble(scaled); rk && decodes(*rk)) return *rk | 0x1;
  return std::nullopt;
}

void writeNumber(Bytes& out, int row, int column, std::uint16_t xf, double value) {
  const std::size_t start = beginCell(out, record::kNumber, row, column, xf);
  putDouble(out, value);
  endRecord(out, start);
}

void writeRk(Bytes& out, int row, int column, std::uint16_t xf, std::uint32_t rk) {
  const std::size_t start = beginCell(out, record::kRk, row, column, xf);
  put32(out, rk);
  endRecord(out, start);
}

void writeMulRk(Bytes& out, int row, int firstColumn, std::span<const RkCell> cells) {
  const std::size_t start = beginRecord(out, record::kMulRk);
  put16(out, static_cast<std::uint16_t>(row));
  put16(out, static_cast<std::uint16_t>(firstColumn));
  for (const RkCell& cell : cells) {
    put16(out, cell.xf);
    put32(out, cell.rk);
  }
  put16(out, static_cast<std::uint16_t>(firstColumn + static_cast<int>(cells.size()) - 1));
  endRecord(out, start);
}

void writeLabelSst(Bytes& out, int row, int column, std::uint16_t xf, std::uint32_t sstIndex) {
  const std::size_t start = beginCell(out, record::kLabelSst, row, column, xf);
  put32(out, sstIndex);
  endRecord(out, start);
}

void writeBlank(Bytes& out, int row, int column, std::uint16_t xf) {
  const std::size_t start = beginCell(out, record::kBlank, row, column, xf);
  endRecord(out, start);
}

void writeMulBlank(Bytes& out, int row, int firstColumn, std::span<const std::uint16_t> xfs) {
  const std::size_t start = beginRecord(out, record::kMulBlank);
  put16(out, static_cast<std::uint16_t>(row));
  put16(out, static_cast<std::uint16_t>(firstColumn));
  for (const std::uint16_t xf : xfs) put16(out, xf);
  put16(out, static_cast<std::uint16_t>(firstColumn + static_cast<int>(xfs.size()) - 1));
  endRecord(out, start);
}

}  // namespace kestrine::workbook
