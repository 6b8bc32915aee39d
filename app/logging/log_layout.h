// What a log file of a run holds besides its rows: heads, titles and comments, taken from the
// settings and the connected devices. The files of a run, and those recovered from its journal,
// are written from a layout and rows alone, with no device object at hand.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

namespace workbook {
class Workbook;
}
class LogTable;
class StringBuilder;

// One data cell of a row. A device that was lost when the row was taken leaves its cells absent:
// empty in the file, with their separators kept so the columns stay in place.
struct LogCell {
  double value = 0.0;
  bool present = false;

  bool operator==(const LogCell&) const = default;
};
using LogCells = std::vector<LogCell>;

struct LogLayout {
  enum class Kind : int32_t { Bit = 1, Channel = 2, Analog = 3 };

  Kind kind = Kind::Bit;
  // t_LogSaveFormat: 1 workbook, 2 CSV; any other value writes no file.
  int32_t format = 2;
  // The CSV head before and after the date text.
  QString header1;
  QString header2;
  // The workbook's title row, elapsed time first.
  QStringList titles;
  // Cells per row after the elapsed time.
  int32_t cells = 0;
  // A CSV value is followed by " , " while its running number is below this.
  int32_t separatorsBelow = std::numeric_limits<int32_t>::max();
  // Workbook data columns after the elapsed time (taken from the devices found).
  int32_t sheetColumns = 0;
  // Sheet columns per connected device, and each device's comment in column order.
  int32_t groupWidth = 1;
  QStringList groupComments;
  QString applicationTitle;
  QString copyLight;
  QString homepageUrl;
  QString logComment;
  // For publishing: the run's view mode (t_ViewCh), logging period (t_LogSampling, ms) and the
  // device (slot or probe) number of each connected device in column order. Layouts of version 1
  // leave them 0 and empty.
  int32_t viewMode = 0;
  int32_t loggingPeriod = 0;
  QList<int32_t> devices;
  // The unit of each data column in column order ("" for none); empty when no column has one,
  // and in layouts before version 3.
  QStringList units;

  // The unit of data column `column` (from 0); empty when it has none.
  QString unit(int column) const { return units.value(column); }

  // ".xls", ".csv" or nothing.
  QString extension() const;

  QByteArray serialized() const;
  // nullopt for bytes that no layout of this or an earlier version wrote.
  static std::optional<LogLayout> fromSerialized(const QByteArray& bytes);

  bool operator==(const LogLayout&) const = default;
};

// Appends one CSV row: the elapsed time right-aligned to nine characters, " , ", then each cell
// followed by " , " while its running number is below separatorsBelow, then CR LF.
void appendCsvRow(StringBuilder& text, double now_time, const LogCells& cells,
                  int32_t separatorsBelow);
// Puts one row into the table: the elapsed time in column 0, the present cells from column 1 on.
void putTableRow(LogTable& table, int row, double now_time, const LogCells& cells);

// The CSV head of a file written at `moment`, in CP932.
QByteArray csvHead(const LogLayout& layout, const QDateTime& moment);
// The sheet of a workbook log written at `moment` with the rows of `table` (which must not change
// until the sheet is saved).
void fillSheet(workbook::Workbook& sheet, const LogLayout& layout, const LogTable& table,
               const QDateTime& moment);

}  // namespace kestrine
