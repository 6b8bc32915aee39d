/*
 * Collects log rows in memory during a run and hands them to a file writer when a buffer is to be
 * output. csv_DB_Initialize with command 0 prepares the headers and titles for the current view
 * mode, the input calls then append one row per pass, and Excel_DataOutput writes buffer 1 or 2
 * and empties it afterwards. t_ViewCh picks bits, channels or analog inputs, and t_LogSaveFormat
 * picks tables (1) or text (2). Both formats build their cells the same way and share the row
 * counter. Failures are gathered in failures_ rather than returned.
 */
#include "excel_output_db.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <array>
#include <limits>

#include "common/cp932.h"
#include "common/number_format.h"
#include "common/spreadsheet_application.h"
#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/log_output.h"
#include "settings/elm327_info.h"
#include "settings/units.h"

namespace kestrine {

namespace {

// Clearing takes the highest row and column index, not the counts, hence the minus one here and in
// the next constant.
constexpr int kLastTableRow = LogTable::kRows - 1;
constexpr int kLastTableColumn = LogTable::kColumns - 1;

const QString kCrLf = QStringLiteral("\r\n");
const QString kTimeTitle = QStringLiteral("時間[ms]  ,");
const QString kElapsedTimeTitle = QStringLiteral("経過時間 [ms]");

// Inputs per probe as far as the pin arrays can hold them.
int inputsPerProbe(const ORV_USB_Probe& probe) {
  // The upper bound keeps the loops over a probe's inputs inside the pin arrays even if max_input
  // is larger. A negative max_input becomes 0, which gives no cells and no titles.
  return std::clamp(probe.max_input, 0, static_cast<int>(ORV_USB_Probe::PinReals::size()));
}

// The cells of one row of each log kind, in column order; the cells of a device that the last
// pass did not read (a failed exchange, a lost or just re-attached device) are absent.
void bitCells(const USB_IO_IF& USB_IO, LogCells& cells) {
  // The caller passes the same list for each row, so the old cells must go first. The value of an
  // absent cell is still filled in; the flag beside it tells whether it was read. Device 2 takes
  // its eight bits from indexes 16 to 23.
  cells.clear();
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
    const bool present = USB_IO.readInLastPass(i);
    for (int16_t k = 0; k < 8; ++k)
      cells.push_back(
          {static_cast<double>(USB_IO.USBIO_J1_MakeData_Bit.get(static_cast<int16_t>(8 * i + k))),
           present});
  });
}
void channelCells(const USB_IO_IF& USB_IO, LogCells& cells) {
  cells.clear();
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
    // Presence is asked per value here, through valueReadInLastPass, whereas the bit and probe
    // rows ask once per device and use the answer for all its cells.
    cells.push_back({USB_IO.USBIO_Value.get(i), USB_IO.valueReadInLastPass(i)});
  });
}
void probeCells(const ORV_USB_Probe& USB_Probe, LogCells& cells) {
  cells.clear();
  const int inputs = inputsPerProbe(USB_Probe);
  forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
    // Values are spaced by max_input and not by the clamped input count, so the index must keep
    // using max_input. With max_input 4, input 1 of probe 2 is at 4 * 2 + 1 = 9. The units use a
    // different spacing, Units::kInputsPerProbe.
    const bool present = USB_Probe.readInLastPass(p);
    for (int a = 0; a < inputs; ++a)
      cells.push_back(
          {USB_Probe.USBProbe_Value.get(static_cast<int16_t>(USB_Probe.max_input * p + a)),
           present});
  });
}

// "ch", the slot or probe number, " ：" and its comment, one line each.
template <typename Slots, typename Comments>
QString commentLines(const Slots& HidCh, int32_t max_device, const Comments& comments) {
  QString lines;
  forEachConnected(HidCh, max_device, [&](int16_t i) {
    lines +=
        QStringLiteral("ch") + QString::number(i) + QStringLiteral(" ：") + comments.get(i) + kCrLf;
  });
  return lines;
}

// Entries behind the last column stay empty up to index 8 x devices found.
void padTitles(QStringList& titles, int devicesFound) {
  while (titles.size() < 8 * devicesFound + 1) titles.append(QString());
}

}  // namespace

// Returns the counter, its maximum and the buffer choice to their starting values and clears both
// tables. The text buffers are not touched here; startCsv clears those.
void Excel_OutputDB::Param_ALL_Clear() {
  Excel_DB_ArayyCounter = 0;
  Excel_DB_ArayyCounter_MAX = 20000;
  Excel_DB_ArayyCh = 1;
  Arayy_ALL_Clear_zero_string(kLastTableRow, kLastTableColumn, Time_ID_DLC_Data1);
  Arayy_ALL_Clear_zero_string(kLastTableRow, kLastTableColumn, Time_ID_DLC_Data2);
}

void Excel_OutputDB::Arayy_ALL_Clear_zero_string(int32_t Arayy1_MAX, int32_t Arayy2_MAX,
                                                 LogTable& table) {
  table.clear(Arayy1_MAX, Arayy2_MAX);
}

void Excel_OutputDB::Get_SubFolder_Name(ELM327_Info& device, QString& FolderName) {
  if (auto failure = naming.Get_SubFolder_Name(device, FolderName)) failures_.push_back(*failure);
}

// Command 0 rebuilds the headers and titles for the view mode and empties both text buffers.
// Commands 1 and 2 empty one text buffer and keep the headers, so outputBuffer can call this in
// the middle of a run. Any other command or view mode changes nothing.
void Excel_OutputDB::csv_DB_Initialize(int32_t cmd_ch, const ORV_USB_Probe& USB_Probe,
                                       const USB_IO_IF& USB_IO, const ELM327_Info& device) {
  switch (cmd_ch) {
    case 0:
      switch (device.t_ViewCh) {
        case 1:
        case 2:
          csv_DB_Initialize_for_bit(USB_IO, device);
          break;
        case 3:
          csv_DB_Initialize_for_ch(USB_IO, device);
          break;
        case 4:
          csv_DB_Initialize_for_AN(USB_Probe, device);
          break;
        default:
          break;
      }
      break;
    case 1:
      csv_DB_Text1.AllClear();
      break;
    case 2:
      csv_DB_Text2.AllClear();
      break;
    default:
      break;
  }
}

// Builds two heading lines, one with the device names and one with the bit names, and the separate
// title list used by the layout. The device order is that of forEachConnected, the same as in
// bitCells, so titles and values line up.
void Excel_OutputDB::csv_DB_Initialize_for_bit(const USB_IO_IF& USB_IO, const ELM327_Info& device) {
  QString groups = QStringLiteral("          ");
  QString bitTitles = kTimeTitle;
  Excel_DB_Title = {kElapsedTimeTitle};
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
    // The comma before the name and the seven after it make eight columns per device, which puts
    // each "ch" above its own b0 in the line below.
    groups +=
        QStringLiteral(",ch") + QString::number(i) + QStringLiteral(",,,,,,,                     ");
    for (int k = 0; k < 8; ++k) {
      bitTitles += QStringLiteral("b") + QString::number(k) + QStringLiteral(" ,");
      Excel_DB_Title.append(QStringLiteral("b") + QString::number(k));
    }
  });
  padTitles(Excel_DB_Title, USB_IO.FindDevice);
  startCsv(device, groups + kCrLf + bitTitles + kCrLf);
}

void Excel_OutputDB::csv_DB_Initialize_for_ch(const USB_IO_IF& USB_IO, const ELM327_Info& device) {
  QString titles = kTimeTitle;
  Excel_DB_Title = {kElapsedTimeTitle};
  int running = 0;
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
    ++running;
    titles +=
        titleWithUnit(QStringLiteral("ch") + QString::number(i), device.units.channel(i)) + u' ';
    // No comma follows the title that brings the count up to FindDevice. With three devices found,
    // the first and second titles get one and the third does not.
    if (running < USB_IO.FindDevice) titles += u',';
    Excel_DB_Title.append(QStringLiteral("ch") + QString::number(i));
  });
  padTitles(Excel_DB_Title, USB_IO.FindDevice);
  startCsv(device, commentLines(USB_IO.HidCh, USB_IO.max_device, device.usbio_comment) + kCrLf +
                       titles + kCrLf);
}

void Excel_OutputDB::csv_DB_Initialize_for_AN(const ORV_USB_Probe& USB_Probe,
                                              const ELM327_Info& device) {
  const int inputs = inputsPerProbe(USB_Probe);
  QString titles = kTimeTitle;
  Excel_DB_Title = {kElapsedTimeTitle};
  int running = 0;
  forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
    // Inputs are numbered from 1 in the titles but from 0 in the units, hence the minus one in the
    // unit index. The first input of probe 2 is titled "Ch2-1" and takes the unit at
    // kInputsPerProbe * 2.
    for (int a = 1; a <= inputs; ++a) {
      ++running;
      titles += titleWithUnit(QStringLiteral("Ch") + QString::number(p) + u'-' + QString::number(a),
                              device.units.pin(Units::kInputsPerProbe * p + a - 1)) +
                u' ';
      // The quotient reaches FindDevice at the last input of the last probe, which ends the line
      // without a comma. With 2 inputs and 2 probes, the counts 1 to 3 give 0.5, 1 and 1.5 and get
      // a comma; count 4 gives 2 and does not.
      if (static_cast<double>(running) / inputs < USB_Probe.FindDevice) titles += u',';
      Excel_DB_Title.append(QStringLiteral("入力") + QString::number(a));
    }
  });
  padTitles(Excel_DB_Title, USB_Probe.FindDevice);
  startCsv(device, commentLines(USB_Probe.HidCh, USB_Probe.max_device, USB_Probe.AN_ch_comment) +
                       kCrLf + titles + kCrLf);
}

// Sets the parts common to the three view modes around the lines given by the caller. The first
// header stops right after the date label and the second begins with a line break, which leaves
// the place between them for the date. Both text buffers are emptied, so calling this during a run
// drops the rows they hold.
void Excel_OutputDB::startCsv(const ELM327_Info& device, const QString& kindLines) {
  csv_DB_Header1 = device.Application_title + QStringLiteral(",,,") + device.Copy_light +
                   QStringLiteral(",,,,") + device.Homepage_URL + kCrLf + kCrLf +
                   QStringLiteral("Date:  ");
  csv_DB_Header2 = kCrLf + device.t_LogComment + kCrLf + kCrLf + kindLines;
  csv_DB_Text1.AllClear();
  csv_DB_Text2.AllClear();
}

// Adds one row for the bit and channel views. The analog view, mode 4, adds nothing here because
// its rows come in through Excel_AN_DataInput, which needs the probe data.
void Excel_OutputDB::Excel_DataInput(const USB_IO_IF& USB_IO, const ELM327_Info& device,
                                     double now_time) {
  switch (device.t_ViewCh) {
    case 1:
    case 2:
      Excel_DataInput_for_bit(USB_IO, device, now_time);
      break;
    case 3:
      Excel_DataInput_for_ch(USB_IO, device, now_time);
      break;
    default:
      break;
  }
}

void Excel_OutputDB::Excel_DataInput_for_bit(const USB_IO_IF& USB_IO, const ELM327_Info& device,
                                             double now_time) {
  if (device.t_LogSaveFormat == 1)
    DataInput_for_bit_to_excel(activeTable(), USB_IO, device, now_time);
  else if (device.t_LogSaveFormat == 2)
    DataInput_for_bit_to_text(activeText(), USB_IO, device, now_time);
}

void Excel_OutputDB::Excel_DataInput_for_ch(const USB_IO_IF& USB_IO, const ELM327_Info& device,
                                            double now_time) {
  if (device.t_LogSaveFormat == 1)
    DataInput_for_ch_to_excel(activeTable(), USB_IO, device, now_time);
  else if (device.t_LogSaveFormat == 2)
    DataInput_for_ch_to_text(activeText(), USB_IO, device, now_time);
}

// Does not look at the view mode, so the caller decides when an analog row is due. As in the other
// input methods, a save format other than 1 or 2 adds no row and leaves the counter alone.
void Excel_OutputDB::Excel_AN_DataInput(const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                                        const ELM327_Info& device, double now_time) {
  if (device.t_LogSaveFormat == 1)
    DataInput_for_AN_to_excel(activeTable(), USB_Probe, USB_IO, device, now_time);
  else if (device.t_LogSaveFormat == 2)
    DataInput_for_AN_to_text(activeText(), USB_Probe, USB_IO, device, now_time);
}

void Excel_OutputDB::DataInput_for_bit_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                               const ELM327_Info&, double now_time) {
  // lastCells_ is a member that is refilled for each row, and it keeps the cells of the latest row
  // after the call.
  bitCells(USB_IO, lastCells_);
  appendCsvRow(text, now_time, lastCells_, std::numeric_limits<int32_t>::max());
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_ch_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                              const ELM327_Info&, double now_time) {
  channelCells(USB_IO, lastCells_);
  // The separator limit is the number of devices found, the same value that layout() stores in
  // separatorsBelow for this view. The bit and analog rows pass the largest int32_t instead, which
  // amounts to no limit.
  appendCsvRow(text, now_time, lastCells_, USB_IO.FindDevice);
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_AN_to_text(StringBuilder& text, const ORV_USB_Probe& USB_Probe,
                                              const USB_IO_IF&, const ELM327_Info&,
                                              double now_time) {
  probeCells(USB_Probe, lastCells_);
  appendCsvRow(text, now_time, lastCells_, std::numeric_limits<int32_t>::max());
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_bit_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                                const ELM327_Info&, double now_time) {
  bitCells(USB_IO, lastCells_);
  // The counter is the index of the row being filled, so it must be raised after the row is put.
  // Raising it first would leave row 0 empty.
  putTableRow(table, Excel_DB_ArayyCounter, now_time, lastCells_);
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_ch_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                               const ELM327_Info&, double now_time) {
  channelCells(USB_IO, lastCells_);
  putTableRow(table, Excel_DB_ArayyCounter, now_time, lastCells_);
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_AN_to_excel(LogTable& table, const ORV_USB_Probe& USB_Probe,
                                               const USB_IO_IF&, const ELM327_Info&,
                                               double now_time) {
  probeCells(USB_Probe, lastCells_);
  putTableRow(table, Excel_DB_ArayyCounter, now_time, lastCells_);
  ++Excel_DB_ArayyCounter;
}

// Both branches end in outputBuffer, where layout() reads the view mode again to describe the
// columns. The check here matters for other modes, which write nothing, while layout() would treat
// them as bits.
void Excel_OutputDB::Excel_DataOutput(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                      const USB_IO_IF& USB_IO, ELM327_Info& device,
                                      QString& FileName_Date, QString& FileName_No,
                                      const QString& FolderName) {
  switch (device.t_ViewCh) {
    case 1:
    case 2:
      Excel_DataOutput_for_bit(Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No,
                               FolderName);
      break;
    case 3:
    case 4:
      Excel_DataOutput_for_ch(Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No,
                              FolderName);
      break;
    default:
      break;
  }
}

void Excel_OutputDB::Excel_DataOutput_for_bit(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                              const USB_IO_IF& USB_IO, ELM327_Info& device,
                                              QString& FileName_Date, QString& FileName_No,
                                              const QString& FolderName) {
  outputBuffer(Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No, FolderName);
}

void Excel_OutputDB::Excel_DataOutput_for_ch(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                             const USB_IO_IF& USB_IO, ELM327_Info& device,
                                             QString& FileName_Date, QString& FileName_No,
                                             const QString& FolderName) {
  outputBuffer(Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No, FolderName);
}

// Gathers what a writer needs to know about the columns, taken from the settings and devices as
// they are now. The headers and titles come from the last csv_DB_Initialize with command 0, so
// that call has to come first.
LogLayout Excel_OutputDB::layout(const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                                 const ELM327_Info& device) const {
  LogLayout layout;
  layout.format = device.t_LogSaveFormat;
  layout.header1 = csv_DB_Header1;
  layout.header2 = csv_DB_Header2;
  layout.titles = Excel_DB_Title;
  layout.applicationTitle = device.Application_title;
  layout.copyLight = device.Copy_light;
  layout.homepageUrl = device.Homepage_URL;
  layout.logComment = device.t_LogComment;
  layout.viewMode = device.t_ViewCh;
  layout.loggingPeriod = device.t_LogSampling;
  int32_t connected = 0;
  switch (device.t_ViewCh) {
    case 4: {
      layout.kind = LogLayout::Kind::Analog;
      // At least 1, so that a probe without inputs still gives a usable group width.
      layout.groupWidth = std::max(1, USB_Probe.max_input);
      // The sheet width comes from FindDevice and the unclamped max_input, while the cell count
      // below comes from the probes actually visited and the clamped inputs. The two can differ.
      layout.sheetColumns = USB_Probe.FindDevice * USB_Probe.max_input;
      forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
        layout.groupComments.append(USB_Probe.AN_ch_comment.get(p));
        layout.devices.append(p);
        for (int a = 0; a < inputsPerProbe(USB_Probe); ++a)
          layout.units.append(device.units.pin(Units::kInputsPerProbe * p + a));
        ++connected;
      });
      layout.cells = connected * inputsPerProbe(USB_Probe);
      break;
    }
    case 3:
      layout.kind = LogLayout::Kind::Channel;
      layout.sheetColumns = USB_IO.FindDevice;
      layout.separatorsBelow = USB_IO.FindDevice;
      forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
        layout.groupComments.append(device.usbio_comment.get(i));
        layout.devices.append(i);
        layout.units.append(device.units.channel(i));
        ++connected;
      });
      layout.cells = connected;
      break;
    default:
      layout.kind = LogLayout::Kind::Bit;
      layout.groupWidth = 8;
      layout.sheetColumns = 8 * USB_IO.FindDevice;
      forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
        layout.groupComments.append(device.usbio_comment.get(i));
        layout.devices.append(i);
        ++connected;
      });
      layout.cells = 8 * connected;
      break;
  }
  // Without a unit the layout is that of a run before units existed.
  if (std::all_of(layout.units.begin(), layout.units.end(),
                  [](const QString& unit) { return unit.isEmpty(); }))
    layout.units.clear();
  return layout;
}

bool Excel_OutputDB::spreadsheetAvailable(const ELM327_Info& device) const {
  // The order matters: objExcel may be null and is tested before running() is called on it.
  return device.ExcelInstallCheck == 1 && objExcel != nullptr && objExcel->running();
}

// Names and writes one buffer, then empties it. FileName_Date and FileName_No go in as the current
// names and come back as the ones used, also when no file could be written. An Output_ch other
// than 1 or 2 returns before anything is touched.
void Excel_OutputDB::outputBuffer(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                  const USB_IO_IF& USB_IO, ELM327_Info& device,
                                  QString& FileName_Date, QString& FileName_No,
                                  const QString& FolderName) {
  if (Output_ch != 1 && Output_ch != 2) return;
  // One moment gives the file-name stamp and the date in the file.
  const QDateTime moment = naming.clock();
  const QString folder = logOutputFolder(naming, device, FolderName);
  LogFileNames names{FileName_Date, FileName_No};
  // Taken before pending events are processed, so the description of the columns is settled before
  // any handler can run.
  const LogLayout fileLayout = layout(USB_Probe, USB_IO, device);
  const bool workbook = device.t_LogSaveFormat == 1;
  LogTable& table = Output_ch == 1 ? Time_ID_DLC_Data1 : Time_ID_DLC_Data2;
  if (workbook && !spreadsheetAvailable(device)) {
    // Named as every output is; the rows stay in the table and the operator learns that no file
    // was made.
    const QString path =
        nameLogFile(folder, moment, fileLayout.extension(), names, processPendingEvents);
    FileName_Date = names.date;
    FileName_No = names.number;
    recordFailure(path, QStringLiteral("no spreadsheet application is running"));
    return;
  }
  if (workbook && processPendingEvents) processPendingEvents();
  // The rows are built from a pointer to the live buffer, so that buffer must stay filled until
  // writeLogFile has returned. This is why the clearing comes last.
  const LogRows rows = workbook ? LogRows(&table) : LogRows(&bufferText(Output_ch));
  const LogOutcome outcome =
      writeLogFile(fileLayout, rows, folder, moment, names, processPendingEvents);
  FileName_Date = names.date;
  FileName_No = names.number;
  if (!outcome.written()) recordFailure(outcome.path, outcome.failure);
  // A table is cleared directly. For text, Output_ch is 1 or 2 at this point, so csv_DB_Initialize
  // empties just that buffer and the headers remain for the next file. The row counter is not
  // changed here.
  if (workbook)
    Arayy_ALL_Clear_zero_string(kLastTableRow, kLastTableColumn, table);
  else if (device.t_LogSaveFormat == 2)
    csv_DB_Initialize(Output_ch, USB_Probe, USB_IO, device);
}

void Excel_OutputDB::recordFailure(const QString& path, const QString& reason) {
  failures_.push_back({path, reason});
}

}  // namespace kestrine
