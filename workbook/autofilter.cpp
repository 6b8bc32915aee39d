#include "autofilter.h"

#include "records.h"

namespace kestrine::workbook {

namespace {

// Office drawing record types.
constexpr std::uint16_t kDggContainer = 0xF000;
constexpr std::uint16_t kDgg = 0xF006;
constexpr std::uint16_t kDgContainer = 0xF002;
constexpr std::uint16_t kSpgrContainer = 0xF003;
constexpr std::uint16_t kSpContainer = 0xF004;
constexpr std::uint16_t kDg = 0xF008;
constexpr std::uint16_t kSpgr = 0xF009;
constexpr std::uint16_t kSp = 0xF00A;
constexpr std::uint16_t kOpt = 0xF00B;
constexpr std::uint16_t kClientAnchor = 0xF010;
constexpr std::uint16_t kClientData = 0xF011;
constexpr std::uint16_t kSplitMenuColors = 0xF11E;

constexpr std::uint8_t kContainerVersion = 0xF;
constexpr std::uint32_t kFirstShapeId = 0x400;
constexpr std::uint16_t kDropDownShapeType = 0xC9;

// Sizes of the drawing records, headers included.
constexpr std::uint32_t kEscherHeaderSize = 8;
constexpr std::uint32_t kDgSize = kEscherHeaderSize + 8;
constexpr std::uint32_t kGroupShapeSize =
    kEscherHeaderSize + (kEscherHeaderSize + 16) + (kEscherHeaderSize + 8);
constexpr std::uint32_t kDropDownShapeSize = kEscherHeaderSize + (kEscherHeaderSize + 8) +
                                             (kEscherHeaderSize + 24) + (kEscherHeaderSize + 18) +
                                             kEscherHeaderSize;

void putEscherHeader(Bytes& out, std::uint8_t version, std::uint16_t instance, std::uint16_t type,
                     std::uint32_t length) {
  put16(out, static_cast<std::uint16_t>(version | instance << 4));
  put16(out, type);
  put32(out, length);
}

std::uint32_t dropDownCount(const CellRange& range) {
  return static_cast<std::uint32_t>(range.columnCount());
}

// The patriarch group that every sheet drawing starts with.
void putGroupShape(Bytes& out) {
  putEscherHeader(out, kContainerVersion, 0, kSpContainer, kGroupShapeSize - kEscherHeaderSize);
  putEscherHeader(out, 1, 0, kSpgr, 16);
  putZeros(out, 16);
  putEscherHeader(out, 2, 0, kSp, 8);
  put32(out, kFirstShapeId);
  put32(out, 0x005);  // group, patriarch
}

// The drop-down button shape over one title cell (row and column from 0).
void putDropDownShape(Bytes& out, std::uint32_t shapeId, int row, int column) {
  putEscherHeader(out, kContainerVersion, 0, kSpContainer, kDropDownShapeSize - kEscherHeaderSize);
  putEscherHeader(out, 2, kDropDownShapeType, kSp, 8);
  put32(out, shapeId);
  put32(out, 0x0A00);  // has an anchor, has a shape type
  static constexpr struct {
    std::uint16_t id;
    std::uint32_t value;
  } kProperties[] = {
      {0x007F, 0x01040104},  // protection: locked against grouping and text editing
      {0x00BF, 0x00080008},  // text flags
      {0x01FF, 0x00080000},  // no line
      {0x03BF, 0x00020000},  // not printed
  };
  putEscherHeader(out, 3, std::size(kProperties), kOpt, 6 * std::size(kProperties));
  for (const auto& property : kProperties) {
    put16(out, property.id);
    put32(out, property.value);
  }
  putEscherHeader(out, 0, 0, kClientAnchor, 18);
  put16(out, 1);  // moves with the cells, keeps its size
  put16(out, static_cast<std::uint16_t>(column));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(row));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(column + 1));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(row + 1));
  put16(out, 0);
  putEscherHeader(out, 0, 0, kClientData, 0);
}

// The OBJ record of drop-down object `id`: an autofilter combo box.
void writeDropDownObj(Bytes& out, std::uint16_t id) {
  const std::size_t start = beginRecord(out, record::kObj);
  put16(out, 0x0015);  // common object data
  put16(out, 18);
  put16(out, 0x0014);  // drop-down list
  put16(out, id);
  put16(out, 0x2101);  // locked, autofilter, automatic fill
  putZeros(out, 12);
  put16(out, 0x000C);  // scroll bar data, unused
  put16(out, 20);
  putZeros(out, 20);
  put16(out, 0x0013);  // list box data; Excel writes this size, readers ignore it
  put16(out, 0x1FEE);
  put16(out, 0);       // no source formula
  put16(out, 0);       // lines
  put16(out, 0);       // selected line
  put16(out, 0x0301);  // combo box of an autofilter
  put16(out, 0);       // edit box
  put16(out, 2);       // drop-down style
  put16(out, 8);       // lines shown when open
  put16(out, 0x40);    // minimum width
  put16(out, 0);       // empty text
  put8(out, 0);
  put8(out, 0);  // padding
  endRecord(out, start);
}

}  // namespace

void writeSupBook(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kSupBook);
  put16(out, 1);       // sheets
  put16(out, 0x0401);  // this workbook
  endRecord(out, start);
}

void writeExternSheet(Bytes& out) {
  const std::size_t start = beginRecord(out, record::kExternSheet);
  put16(out, 1);  // one reference: supbook 0, sheets 0 to 0
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  endRecord(out, start);
}

void writeFilterDatabaseName(Bytes& out, const CellRange& range) {
  constexpr std::uint8_t kFilterDatabase = 0x0D;
  constexpr std::uint8_t kArea3d = 0x3B;
  const std::size_t start = beginRecord(out, record::kName);
  put16(out, 0x0021);  // hidden, built-in
  put8(out, 0);        // no keyboard shortcut
  put8(out, 1);        // name length
  put16(out, 11);      // formula size
  put16(out, 0);
  put16(out, 1);  // local to sheet 1
  putZeros(out, 4);
  put8(out, 0);  // name: one byte per character
  put8(out, kFilterDatabase);
  put8(out, kArea3d);
  put16(out, 0);  // EXTERNSHEET reference
  put16(out, static_cast<std::uint16_t>(range.firstRow - 1));
  put16(out, static_cast<std::uint16_t>(range.lastRow - 1));
  put16(out, static_cast<std::uint16_t>(range.firstColumn - 1));
  put16(out, static_cast<std::uint16_t>(range.lastColumn - 1));
  endRecord(out, start);
}

void writeMsoDrawingGroup(Bytes& out, const CellRange& range) {
  // Excel's own defaults for new shapes and for the colour menus of its drawing toolbar.
  static constexpr struct {
    std::uint16_t id;
    std::uint32_t value;
  } kDefaultProperties[] = {
      {0x00BF, 0x00080008},  // text: the shape fits its text
      {0x0181, 0x08000041},  // fill colour
      {0x01C0, 0x08000040},  // line colour
  };
  static constexpr std::uint32_t kMenuColours[] = {0x0800000D, 0x0800000C, 0x08000017, 0x100000F7};
  constexpr std::uint32_t kDggSize = kEscherHeaderSize + 24;
  constexpr std::uint32_t kOptSize = kEscherHeaderSize + 6 * std::size(kDefaultProperties);
  constexpr std::uint32_t kMenuColoursSize = kEscherHeaderSize + 4 * std::size(kMenuColours);

  const std::uint32_t shapes = dropDownCount(range) + 1;  // with the group shape
  const std::size_t start = beginRecord(out, record::kMsoDrawingGroup);
  putEscherHeader(out, kContainerVersion, 0, kDggContainer, kDggSize + kOptSize + kMenuColoursSize);
  putEscherHeader(out, 0, 0, kDgg, kDggSize - kEscherHeaderSize);
  put32(out, kFirstShapeId + shapes);  // maximum shape id
  put32(out, 2);                       // id clusters + 1
  put32(out, shapes);                  // shapes saved
  put32(out, 1);                       // drawings saved
  put32(out, 1);                       // cluster: drawing 1 ...
  put32(out, shapes);                  // ... with its shapes
  putEscherHeader(out, 3, std::size(kDefaultProperties), kOpt, kOptSize - kEscherHeaderSize);
  for (const auto& property : kDefaultProperties) {
    put16(out, property.id);
    put32(out, property.value);
  }
  putEscherHeader(out, 0, std::size(kMenuColours), kSplitMenuColors,
                  kMenuColoursSize - kEscherHeaderSize);
  for (const std::uint32_t colour : kMenuColours) put32(out, colour);
  endRecord(out, start);
}

void writeAutoFilterInfo(Bytes& out, const CellRange& range) {
  const std::size_t start = beginRecord(out, record::kAutoFilterInfo);
  put16(out, static_cast<std::uint16_t>(range.columnCount()));
  endRecord(out, start);
}

void writeFilterDropDowns(Bytes& out, const CellRange& range) {
  const std::uint32_t count = dropDownCount(range);
  // The container lengths count the drawing data of all MSODRAWING records that follow.
  const std::uint32_t groupLength = kGroupShapeSize + count * kDropDownShapeSize;
  const std::uint32_t drawingLength = kDgSize + kEscherHeaderSize + groupLength;
  const int row = range.firstRow - 1;
  for (std::uint32_t k = 1; k <= count; ++k) {
    const std::size_t start = beginRecord(out, record::kMsoDrawing);
    if (k == 1) {
      putEscherHeader(out, kContainerVersion, 0, kDgContainer, drawingLength);
      putEscherHeader(out, 0, 1, kDg, 8);  // drawing 1
      put32(out, count + 1);               // shapes
      put32(out, kFirstShapeId + count);   // last shape id
      putEscherHeader(out, kContainerVersion, 0, kSpgrContainer, groupLength);
      putGroupShape(out);
    }
    putDropDownShape(out, kFirstShapeId + k, row, range.firstColumn - 1 + static_cast<int>(k - 1));
    endRecord(out, start);
    writeDropDownObj(out, static_cast<std::uint16_t>(k));
  }
}

}  // namespace kestrine::workbook
