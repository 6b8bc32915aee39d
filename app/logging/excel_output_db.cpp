#include "excel_output_db.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <array>
#include <limits>

#include "common/cp932.h"
#include "common/number_format.h"
#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "settings/elm327_info.h"
#include "shell/spreadsheet_application.h"
#include "shell/workbook/workbook.h"

namespace kestrine {

namespace {

constexpr int kLastTableRow = LogTable::kRows - 1;
constexpr int kLastTableColumn = LogTable::kColumns - 1;
// The sheet rows of the head block above the title row (7) and the data (8 to 20008).
constexpr int kTitleRow = 7;
constexpr int kFirstDataRow = 8;
constexpr int kBitColorEven = 19;
constexpr int kBitColorOdd = 36;
constexpr int kTitleColor = 36;

const QString kCrLf = QStringLiteral("\r\n");
const QString kTimeTitle = QStringLiteral("時間[ms]  ,");
const QString kElapsedTimeTitle = QStringLiteral("経過時間 [ms]");

// Inputs per probe as far as the pin arrays can hold them.
int inputsPerProbe(const ORV_USB_Probe& probe) {
  return std::clamp(probe.max_input, 0, static_cast<int>(ORV_USB_Probe::PinReals::size()));
}

// Collects one CSV row in a local buffer and hands it to the text buffer in as few appends as
// the row's length allows (one for every row of 16 digital devices).
class RowWriter {
 public:
  explicit RowWriter(StringBuilder& text) : text_(text) {}
  ~RowWriter() { flush(); }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  void put(std::string_view piece) {
    makeRoom(piece.size());
    end_ = std::copy(piece.begin(), piece.end(), end_);
  }
  void putNumber(double value) {
    makeRoom(kGeneralNumberMaxLength);
    end_ = appendGeneralNumber(end_, value);
  }
  // The elapsed time right-aligned to nine characters below 100000000 ms.
  void putElapsedTime(double now_time) {
    static constexpr double kLimits[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const auto blanks = std::count_if(std::begin(kLimits), std::end(kLimits),
                                      [&](double limit) { return now_time < limit; });
    put(std::string_view("        ", static_cast<std::size_t>(blanks)));
    putNumber(now_time);
  }

 private:
  void makeRoom(std::size_t length) {
    if (static_cast<std::size_t>(buffer_.end() - end_) < length) flush();
  }
  void flush() {
    text_.Append(std::string_view(buffer_.data(), static_cast<std::size_t>(end_ - buffer_.data())));
    end_ = buffer_.data();
  }

  StringBuilder& text_;
  std::array<char, 1024> buffer_;
  char* end_ = buffer_.data();
};

// The data values of one row of each log kind, in column order.
auto bitValues(const USB_IO_IF& USB_IO) {
  return [&USB_IO](auto&& put) {
    forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
      for (int16_t k = 0; k < 8; ++k)
        put(USB_IO.USBIO_J1_MakeData_Bit.get(static_cast<int16_t>(8 * i + k)));
    });
  };
}
auto channelValues(const USB_IO_IF& USB_IO) {
  return [&USB_IO](auto&& put) {
    forEachConnected(USB_IO.HidCh, USB_IO.max_device,
                     [&](int16_t i) { put(USB_IO.USBIO_Value.get(i)); });
  };
}
auto probeValues(const ORV_USB_Probe& USB_Probe) {
  return [&USB_Probe](auto&& put) {
    const int inputs = inputsPerProbe(USB_Probe);
    forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
      for (int a = 0; a < inputs; ++a)
        put(USB_Probe.USBProbe_Value.get(static_cast<int16_t>(USB_Probe.max_input * p + a)));
    });
  };
}

constexpr std::string_view kSeparator = " , ";
constexpr std::string_view kRowEnd = "\r\n";

// One CSV row: the elapsed time, " , ", and the values, each followed by " , " while its running
// number is below separatorsBelow.
template <typename Values>
void appendTextRow(StringBuilder& text, double now_time, Values values,
                   int separatorsBelow = std::numeric_limits<int>::max()) {
  RowWriter row(text);
  row.putElapsedTime(now_time);
  row.put(kSeparator);
  int running = 0;
  values([&](double value) {
    row.putNumber(value);
    if (++running < separatorsBelow) row.put(kSeparator);
  });
  row.put(kRowEnd);
}

// One table row: the elapsed time in column 0, the values from column 1 on.
template <typename Values>
void putTableRow(LogTable& table, int row, double now_time, Values values) {
  table.setNumber(row, 0, now_time);
  int column = 1;
  values([&](double value) { table.setNumber(row, column++, value); });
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

void Excel_OutputDB::csv_DB_Initialize_for_bit(const USB_IO_IF& USB_IO, const ELM327_Info& device) {
  QString groups = QStringLiteral("          ");
  QString bitTitles = kTimeTitle;
  Excel_DB_Title = {kElapsedTimeTitle};
  forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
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
    titles += QStringLiteral("ch") + QString::number(i) + u' ';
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
    for (int a = 1; a <= inputs; ++a) {
      ++running;
      titles += QStringLiteral("Ch") + QString::number(p) + u'-' + QString::number(a) + u' ';
      if (static_cast<double>(running) / inputs < USB_Probe.FindDevice) titles += u',';
      Excel_DB_Title.append(QStringLiteral("入力") + QString::number(a));
    }
  });
  padTitles(Excel_DB_Title, USB_Probe.FindDevice);
  startCsv(device, commentLines(USB_Probe.HidCh, USB_Probe.max_device, USB_Probe.AN_ch_comment) +
                       kCrLf + titles + kCrLf);
}

void Excel_OutputDB::startCsv(const ELM327_Info& device, const QString& kindLines) {
  csv_DB_Header1 = device.Application_title + QStringLiteral(",,,") + device.Copy_light +
                   QStringLiteral(",,,,") + device.Homepage_URL + kCrLf + kCrLf +
                   QStringLiteral("Date:  ");
  csv_DB_Header2 = kCrLf + device.t_LogComment + kCrLf + kCrLf + kindLines;
  csv_DB_Text1.AllClear();
  csv_DB_Text2.AllClear();
}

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

void Excel_OutputDB::Excel_AN_DataInput(const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                                        const ELM327_Info& device, double now_time) {
  if (device.t_LogSaveFormat == 1)
    DataInput_for_AN_to_excel(activeTable(), USB_Probe, USB_IO, device, now_time);
  else if (device.t_LogSaveFormat == 2)
    DataInput_for_AN_to_text(activeText(), USB_Probe, USB_IO, device, now_time);
}

void Excel_OutputDB::DataInput_for_bit_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                               const ELM327_Info&, double now_time) {
  appendTextRow(text, now_time, bitValues(USB_IO));
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_ch_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                              const ELM327_Info&, double now_time) {
  appendTextRow(text, now_time, channelValues(USB_IO), USB_IO.FindDevice);
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_AN_to_text(StringBuilder& text, const ORV_USB_Probe& USB_Probe,
                                              const USB_IO_IF&, const ELM327_Info&,
                                              double now_time) {
  appendTextRow(text, now_time, probeValues(USB_Probe));
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_bit_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                                const ELM327_Info&, double now_time) {
  putTableRow(table, Excel_DB_ArayyCounter, now_time, bitValues(USB_IO));
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_ch_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                               const ELM327_Info&, double now_time) {
  putTableRow(table, Excel_DB_ArayyCounter, now_time, channelValues(USB_IO));
  ++Excel_DB_ArayyCounter;
}

void Excel_OutputDB::DataInput_for_AN_to_excel(LogTable& table, const ORV_USB_Probe& USB_Probe,
                                               const USB_IO_IF&, const ELM327_Info&,
                                               double now_time) {
  putTableRow(table, Excel_DB_ArayyCounter, now_time, probeValues(USB_Probe));
  ++Excel_DB_ArayyCounter;
}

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
  outputBuffer(Layout::Bit, Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No,
               FolderName);
}

void Excel_OutputDB::Excel_DataOutput_for_ch(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                             const USB_IO_IF& USB_IO, ELM327_Info& device,
                                             QString& FileName_Date, QString& FileName_No,
                                             const QString& FolderName) {
  outputBuffer(Layout::Channel, Output_ch, USB_Probe, USB_IO, device, FileName_Date, FileName_No,
               FolderName);
}

void Excel_OutputDB::outputBuffer(Layout layout, int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                  const USB_IO_IF& USB_IO, ELM327_Info& device,
                                  QString& FileName_Date, QString& FileName_No,
                                  const QString& FolderName) {
  if (Output_ch != 1 && Output_ch != 2) return;
  // One moment gives the file-name stamp and the date in the file.
  const QDateTime moment = naming.clock();
  const QString path = naming.nextFilePath(device, moment, FileName_Date, FileName_No, FolderName,
                                           processPendingEvents);
  if (device.t_LogSaveFormat == 1)
    writeWorkbook(layout, Output_ch, path, moment, USB_Probe, USB_IO, device);
  else if (device.t_LogSaveFormat == 2)
    writeCsv(Output_ch, path, moment, USB_Probe, USB_IO, device);
}

void Excel_OutputDB::writeCsv(int32_t Output_ch, const QString& path, const QDateTime& moment,
                              const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                              const ELM327_Info& device) {
  const std::string_view rows = (Output_ch == 1 ? csv_DB_Text1 : csv_DB_Text2).Text();
  const QByteArray head = toCp932(csv_DB_Header1 + LogNaming::dateText(moment) + csv_DB_Header2);
  QFile file(path);
  // NewOnly: an existing file, however it came there, is never replaced.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
    recordFailure(path, file.errorString());
  } else if (file.write(head) != head.size() ||
             file.write(rows.data(), static_cast<qint64>(rows.size())) !=
                 static_cast<qint64>(rows.size())) {
    recordFailure(path, file.errorString());
  } else {
    file.close();
    if (file.error() != QFileDevice::NoError) recordFailure(path, file.errorString());
  }
  csv_DB_Initialize(Output_ch, USB_Probe, USB_IO, device);
}

void Excel_OutputDB::writeWorkbook(Layout layout, int32_t Output_ch, const QString& path,
                                   const QDateTime& moment, const ORV_USB_Probe& USB_Probe,
                                   const USB_IO_IF& USB_IO, const ELM327_Info& device) {
  using workbook::CellRange;
  if (device.ExcelInstallCheck != 1 || objExcel == nullptr || !objExcel->running()) {
    // The rows stay in the table; only the operator learns that no file was made.
    recordFailure(path, QStringLiteral("no spreadsheet application is running"));
    return;
  }
  LogTable& table = Output_ch == 1 ? Time_ID_DLC_Data1 : Time_ID_DLC_Data2;
  const bool bits = layout == Layout::Bit;
  const bool probes = device.t_ViewCh == 4;
  // Data columns after the elapsed time.
  const int count = bits     ? 8 * USB_IO.FindDevice
                    : probes ? USB_Probe.FindDevice * USB_Probe.max_input
                             : USB_IO.FindDevice;
  const int lastColumn = count + 1;
  const int lastDataRow = kFirstDataRow + kLastTableRow;

  workbook::Workbook sheet;
  sheet.setDefaultFontSize(10);
  sheet.setValue(1, 1, device.Application_title);
  sheet.setFontSize(CellRange::cell(2, 1), 8);
  sheet.setValue(2, 1, device.Copy_light);
  sheet.setValue(3, 1, device.t_LogComment);
  const int urlColumn = bits ? 5 : 4;
  sheet.setFontSize(CellRange::cell(1, urlColumn), 8);
  sheet.setValue(1, urlColumn, device.Homepage_URL);
  // The date, merged over four (bit layout) or two columns and right-aligned.
  const CellRange date = bits ? CellRange{1, 10, 1, 13} : CellRange{1, 8, 1, 9};
  sheet.setValue(date.firstRow, date.firstColumn, LogNaming::dateText(moment));
  sheet.mergeCells(date);
  sheet.setHorizontalAlignment(date, workbook::HorizontalAlignment::Right);

  const CellRange titles{kTitleRow, 1, kTitleRow, lastColumn};
  sheet.setValues(titles, Excel_DB_Title);
  if (bits) {
    sheet.setInteriorColorIndex(CellRange::cell(kTitleRow, 1), kTitleColor);
    int n = 0;
    forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
      const int c = 2 + 8 * n;
      sheet.setValue(6, c, device.usbio_comment.get(i));
      sheet.setInteriorColorIndex(CellRange{6, c, kTitleRow, c + 7},
                                  n % 2 == 0 ? kBitColorEven : kBitColorOdd);
      ++n;
    });
  } else {
    sheet.setInteriorColorIndex(titles, kTitleColor);
  }
  sheet.setBorders(titles, workbook::LineStyle::Continuous);
  sheet.setFontSize(titles, 9);
  sheet.setColumnWidth(1, 1, 11);
  sheet.setColumnWidth(2, 129, bits ? 3.2 : 9);
  table.placeInto(sheet, kFirstDataRow, lastColumn);
  // The filter starts at the first data row in the bit layout and at the title row otherwise.
  sheet.setAutoFilter({bits ? kFirstDataRow : kTitleRow, 1, lastDataRow, lastColumn});
  if (!bits) {
    // Each comment above the first column of its device.
    int column = 2;
    if (probes) {
      forEachConnected(USB_Probe.HidCh, USB_Probe.max_device, [&](int16_t p) {
        sheet.setValue(6, column, USB_Probe.AN_ch_comment.get(p));
        column += USB_Probe.max_input;
      });
    } else {
      forEachConnected(USB_IO.HidCh, USB_IO.max_device, [&](int16_t i) {
        sheet.setValue(6, column++, device.usbio_comment.get(i));
      });
    }
  }

  if (processPendingEvents) processPendingEvents();
  QString reason;
  if (!sheet.saveAs(path, workbook::ExistingFile::Refuse, &reason)) recordFailure(path, reason);
  Arayy_ALL_Clear_zero_string(kLastTableRow, kLastTableColumn, table);
}

void Excel_OutputDB::recordFailure(const QString& path, const QString& reason) {
  failures_.push_back({path, reason});
}

}  // namespace kestrine
