// The logging object of the sampling engine: two row buffers used in turn, each written out as a
// CSV file or a workbook when it fills and at the end of a run, with the file name and folder
// chosen by LogNaming. Plain object on the UI thread; the engine drives it sample by sample.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "logging/log_layout.h"
#include "logging/log_naming.h"
#include "logging/log_table.h"
#include "logging/string_builder.h"

class QDateTime;

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class SpreadsheetApplication;

class Excel_OutputDB {
 public:
  // The running spreadsheet application of the run, or none.
  SpreadsheetApplication* objExcel = nullptr;
  // Rows in the active buffer, which is also the index of the next row.
  int32_t Excel_DB_ArayyCounter = 0;
  // The engine writes the buffer out once the counter exceeds this.
  int32_t Excel_DB_ArayyCounter_MAX = 20000;
  // The active buffer, 1 or 2.
  int32_t Excel_DB_ArayyCh = 1;

  // Workbook-format rows of buffers 1 and 2; Time_ID_DLC_Data1(row, column) reads one cell.
  LogTable Time_ID_DLC_Data1;
  LogTable Time_ID_DLC_Data2;
  // Column titles of the workbook title row (indices 0 to 8 x devices found).
  QStringList Excel_DB_Title;
  // CSV head up to "Date:  ", and from the end of the date line on.
  QString csv_DB_Header1;
  QString csv_DB_Header2;
  // CSV rows of buffers 1 and 2.
  StringBuilder csv_DB_Text1;
  StringBuilder csv_DB_Text2;

  // Folders, names and the clock of the moment of writing.
  LogNaming naming;
  // Lets pending window events be processed (a stop request among them) during a file-name search
  // and just before a workbook is saved. The engine sets it; unset, nothing is processed.
  std::function<void()> processPendingEvents;

  // Every log file and sub-folder that could not be created or written since the last clear, so
  // the monitor window can tell the operator. Such a file is never counted as written.
  const std::vector<LogFailure>& failures() const { return failures_; }
  void clearFailures() { failures_.clear(); }

  // Counter 0, limit 20000, buffer 1 active, both tables emptied.
  void Param_ALL_Clear();
  void Get_SubFolder_Name(ELM327_Info& device, QString& FolderName);

  // cmd_ch 0: heads, titles and both text buffers for the run's view mode; 1 or 2: empties that
  // text buffer; other values: nothing.
  void csv_DB_Initialize(int32_t cmd_ch, const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                         const ELM327_Info& device);
  void csv_DB_Initialize_for_bit(const USB_IO_IF& USB_IO, const ELM327_Info& device);
  void csv_DB_Initialize_for_ch(const USB_IO_IF& USB_IO, const ELM327_Info& device);
  void csv_DB_Initialize_for_AN(const ORV_USB_Probe& USB_Probe, const ELM327_Info& device);

  // One logged sample of view modes 1 to 3 into the active buffer (format 1 or 2 only).
  void Excel_DataInput(const USB_IO_IF& USB_IO, const ELM327_Info& device, double now_time);
  void Excel_DataInput_for_bit(const USB_IO_IF& USB_IO, const ELM327_Info& device, double now_time);
  void Excel_DataInput_for_ch(const USB_IO_IF& USB_IO, const ELM327_Info& device, double now_time);
  // One logged sample of the analog probes, whatever the view mode.
  void Excel_AN_DataInput(const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                          const ELM327_Info& device, double now_time);

  // Row writers: append one row and count it.
  void DataInput_for_bit_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                 const ELM327_Info& device, double now_time);
  void DataInput_for_ch_to_text(StringBuilder& text, const USB_IO_IF& USB_IO,
                                const ELM327_Info& device, double now_time);
  void DataInput_for_AN_to_text(StringBuilder& text, const ORV_USB_Probe& USB_Probe,
                                const USB_IO_IF& USB_IO, const ELM327_Info& device,
                                double now_time);
  void DataInput_for_bit_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                  const ELM327_Info& device, double now_time);
  void DataInput_for_ch_to_excel(LogTable& table, const USB_IO_IF& USB_IO,
                                 const ELM327_Info& device, double now_time);
  void DataInput_for_AN_to_excel(LogTable& table, const ORV_USB_Probe& USB_Probe,
                                 const USB_IO_IF& USB_IO, const ELM327_Info& device,
                                 double now_time);

  // Writes buffer Output_ch (1 or 2; other values write nothing) as a new log file: names it,
  // then writes the workbook (format 1) or the CSV file (format 2) and empties the buffer.
  void Excel_DataOutput(int32_t Output_ch, const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                        ELM327_Info& device, QString& FileName_Date, QString& FileName_No,
                        const QString& FolderName);
  void Excel_DataOutput_for_bit(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                                const USB_IO_IF& USB_IO, ELM327_Info& device,
                                QString& FileName_Date, QString& FileName_No,
                                const QString& FolderName);
  void Excel_DataOutput_for_ch(int32_t Output_ch, const ORV_USB_Probe& USB_Probe,
                               const USB_IO_IF& USB_IO, ELM327_Info& device, QString& FileName_Date,
                               QString& FileName_No, const QString& FolderName);

  // Empties rows 0..Arayy1_MAX and columns 0..Arayy2_MAX of the table.
  static void Arayy_ALL_Clear_zero_string(int32_t Arayy1_MAX, int32_t Arayy2_MAX, LogTable& table);

  // Everything of the run's files besides the rows, as the heads and titles of the last
  // csv_DB_Initialize and the devices and settings now give it.
  LogLayout layout(const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                   const ELM327_Info& device) const;
  // The cells of the row appended last, in column order.
  const LogCells& lastCells() const { return lastCells_; }
  // A workbook can be written now.
  bool spreadsheetAvailable(const ELM327_Info& device) const;
  // The rows of buffer 1 or 2 (any other value: 2).
  StringBuilder& bufferText(int32_t ch) { return ch == 1 ? csv_DB_Text1 : csv_DB_Text2; }
  LogTable& bufferTable(int32_t ch) { return ch == 1 ? Time_ID_DLC_Data1 : Time_ID_DLC_Data2; }
  void recordFailure(const QString& path, const QString& reason);

 private:
  // Both CSV heads (the common lines, then the lines of the log kind) and empty text buffers.
  void startCsv(const ELM327_Info& device, const QString& kindLines);
  void outputBuffer(int32_t Output_ch, const ORV_USB_Probe& USB_Probe, const USB_IO_IF& USB_IO,
                    ELM327_Info& device, QString& FileName_Date, QString& FileName_No,
                    const QString& FolderName);

  StringBuilder& activeText() { return bufferText(Excel_DB_ArayyCh); }
  LogTable& activeTable() { return bufferTable(Excel_DB_ArayyCh); }

  std::vector<LogFailure> failures_;
  LogCells lastCells_;
};

}  // namespace kestrine
