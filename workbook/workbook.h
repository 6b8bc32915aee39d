// A workbook of one sheet ("Sheet1") with the operations the logger uses on the spreadsheet
// application, saved as an Excel 97-2003 file (BIFF8 in a compound file).
#pragma once

#include "cell_range.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <variant>
#include <vector>

class QIODevice;

namespace kestrine::workbook {

// The application's constants for these properties.
inline constexpr int kColorIndexNone = -4142;
enum class HorizontalAlignment { General = 1, Left = -4131, Center = -4108, Right = -4152 };
enum class LineStyle { None = -4142, Continuous = 1 };

// Whether saving may replace a file that already exists at the path.
enum class ExistingFile { Refuse, Replace };

// A numeric table placed on the sheet without per-cell objects: the value of sheet cell
// (firstRow + r, firstColumn + c) is values[r * stride + c]; a NaN leaves the cell empty. The
// table is not copied: it must outlive every save of the workbook.
struct DataBlock {
  int firstRow = 1;
  int firstColumn = 1;
  int rows = 0;
  int columns = 0;
  const double* values = nullptr;
  std::size_t stride = 0;  // doubles from one row to the next; 0 means `columns`

  std::size_t rowStride() const { return stride != 0 ? stride : static_cast<std::size_t>(columns); }
  CellRange range() const {
    return {firstRow, firstColumn, firstRow + rows - 1, firstColumn + columns - 1};
  }
};

// What a range operation sets; applied in call order, so a later one wins on the same attribute.
struct FormatChange {
  enum class Attribute : std::uint8_t { FontHeight, Fill, Alignment, Border };
  CellRange range;
  Attribute attribute;
  int value;  // twips; palette index (0 none); alignment code of the file; border line style
};

// Everything the file writer needs, in the file format's own units.
struct WorkbookContents {
  using Value = std::variant<double, QString>;

  int defaultFontHeight = 200;  // twips
  // Cell values keyed by cellKey(): ascending keys are the file's row-then-column order.
  std::map<std::uint32_t, Value> values;
  DataBlock dataBlock;
  std::vector<FormatChange> formatChanges;
  std::vector<CellRange> mergedRanges;
  std::array<int, kMaxColumns> columnWidths{};  // 1/256 of a character; 0 = default width
  CellRange autoFilter{};
  bool hasAutoFilter = false;

  static std::uint32_t cellKey(int row, int column) {
    return static_cast<std::uint32_t>(row - 1) << 8 | static_cast<std::uint32_t>(column - 1);
  }
};

// Operations with coordinates or arguments outside what the format can hold have no effect, as
// the application would refuse them; their results are not examined by the logger.
class Workbook {
 public:
  // The font size of all cells that have no size of their own, in points.
  void setDefaultFontSize(double points);
  void setFontSize(const CellRange& range, double points);

  // A text that reads as a number is stored as that number; an empty text empties the cell.
  void setValue(int row, int column, QStringView text);
  // The texts land cell by cell in range order (row by row); texts beyond the range are dropped.
  void setValues(const CellRange& range, const QStringList& texts);
  // Assigns the block's values to its range: cells of the range set before are replaced (a NaN
  // empties them as an empty text would); cells set afterwards keep their own value. One block per
  // workbook: a second call replaces the first block.
  void setDataBlock(const DataBlock& block);

  // Solid fill with a palette colour 1..56, or kColorIndexNone.
  void setInteriorColorIndex(const CellRange& range, int colorIndex);
  void mergeCells(const CellRange& range);
  void setHorizontalAlignment(const CellRange& range, HorizontalAlignment alignment);
  // All four edges of every cell of the range.
  void setBorders(const CellRange& range, LineStyle style);
  void setColumnWidth(int firstColumn, int lastColumn, double characters);
  // The filter covers the range; its first row holds the column titles.
  void setAutoFilter(const CellRange& range);

  // Writes the file. With ExistingFile::Refuse an existing file is left alone and saving fails;
  // with Replace the old file is replaced only once the new one is complete. On failure returns
  // false, leaves no partial file at the path and puts the reason into `reason`.
  bool saveAs(const QString& path, ExistingFile existing, QString* reason = nullptr) const;
  // Writes the file into a device the caller opened for writing; it need not be seekable.
  bool write(QIODevice& device, QString* reason = nullptr) const;

  const WorkbookContents& contents() const { return contents_; }

 private:
  void addFormatChange(const CellRange& range, FormatChange::Attribute attribute, int value);

  WorkbookContents contents_;
};

}  // namespace kestrine::workbook
