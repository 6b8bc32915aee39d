// Speed and memory of the logging object with 16 digital devices in the bit log, the largest
// rows there are. Prints each figure (min / median / max where it is timed) beside its target.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "settings/elm327_info.h"
#include "common/spreadsheet_application.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 20001;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A figure beside its target: at most `most`.
void report(const char* figure, const std::vector<double>& samples, const char* unit, double most) {
  // QString::number writes 0.5 as "0.5", where std::to_string would write "0.500000". The string
  // is a local because the call below takes a pointer into it.
  const std::string target = "<= " + QString::number(most).toStdString() + " " + unit;
  bench::reportSpread(figure, samples, unit, target.c_str(),
                      [most](double m) { return m <= most; });
}

// Bytes the allocator has handed out (heap arena and separately mapped blocks).
double heapMegabytes() {
  // Large blocks are mapped on their own and are missing from uordblks, so a full log buffer could
  // go uncounted without hblkhd.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

struct Setup {
  Setup() {
    // The clear comes first, so that the settings below are the ones that stand.
    device.Param_ALL_Clear();
    device.t_ViewCh = 1;
    device.t_LogSave_Enable = 1;
    device.t_LogSaveFilePath_mode = 2;
    device.t_LogSaveFilePath = folder.path();
    device.ExcelInstallCheck = 1;
    for (int16_t slot = 0; slot < 16; ++slot) io.HidCh.set(slot, slot);
    io.FindDevice = 16;
    // Integer division gives an uneven mix of zeros and ones: bits 0 to 6 become 0, 0, 0, 1, 1, 1,
    // 0.
    for (int16_t bit = 0; bit < 128; ++bit) io.USBIO_J1_MakeData_Bit.set(bit, (bit * 7 / 3) % 2);
    db.objExcel = &excel;
  }

  void start(int32_t format) {
    // The format goes into the device settings first, because csv_DB_Initialize is handed them.
    // Here 1 means a workbook and 2 a CSV file.
    device.t_LogSaveFormat = format;
    db.Param_ALL_Clear();
    db.csv_DB_Initialize(0, probe, io, device);
  }
  void fillActiveBuffer() {
    for (int i = 0; i < kRows; ++i) db.Excel_DataInput(io, device, 1000.0 + 300.0 * i);
  }
  QString output() {
    // The call fills in the date and number that make up the file's name, so the path can be built
    // only after it. The folder is the one set as the log path in the constructor.
    QString date, number;
    db.Excel_DataOutput(db.Excel_DB_ArayyCh, probe, io, device, date, number, QString());
    return folder.filePath(QStringLiteral("SD") + date + u'-' + number +
                           QString::fromUtf16(device.t_LogSaveFormat == 1 ? u".xls" : u".csv"));
  }

  // Members are destroyed in reverse order, so the folder goes last, and db goes before the excel
  // object it points to.
  QTemporaryDir folder;
  ELM327_Info device;
  USB_IO_IF io;
  ORV_USB_Probe probe;
  SpreadsheetApplication excel;
  Excel_OutputDB db;
};

void benchRowAppend() {
  Setup s;
  s.start(2);
  constexpr int kBuffers = 20;
  std::vector<double> perRow;
  for (int b = 0; b < kBuffers; ++b) {
    // Text and row counter are both reset, outside the timed part, so that a round fills one
    // buffer from its start and never goes past kRows rows.
    s.db.csv_DB_Text1.AllClear();
    s.db.Excel_DB_ArayyCounter = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kRows; ++i)
      s.db.DataInput_for_bit_to_text(s.db.csv_DB_Text1, s.io, s.device, 1000.0 + 300.0 * i);
    // One sample is the mean over a whole buffer, as a single append is too short to time: 0.02 s
    // for 20001 rows is about 1 us a row.
    perRow.push_back(secondsSince(start) / kRows * 1e6);
  }
  report("bit-log row append, 16 devices", perRow, "us", 2);
}

void benchCsvWrite() {
  Setup s;
  std::vector<double> ratios;
  std::size_t bytes = 0;
  for (int round = 0; round < 7; ++round) {
    s.start(2);
    s.fillActiveBuffer();
    // This is a view into the logging object's buffer, so its size is taken before output() hands
    // that buffer on.
    const std::string_view rows = s.db.csv_DB_Text1.Text();
    bytes = rows.size();

    auto start = Clock::now();
    const QString path = s.output();
    const double logged = secondsSince(start);

    // The same bytes in one write call and a sync, into the same folder.
    const QByteArray plainPath = QFile::encodeName(s.folder.filePath(QStringLiteral("plain.bin")));
    // The log is read back between the two timed parts, so the reading counts for neither.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray written = file.readAll();
    start = Clock::now();
    // O_EXCL makes the open fail if the file is there, which is why plain.bin is removed at the
    // end of the round. Both timings then include creating a new file.
    const int fd = ::open(plainPath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool whole = ::write(fd, written.constData(), static_cast<std::size_t>(written.size())) ==
                       written.size();
    // The log file is synced before it is named; so is this one, or the figure would compare a
    // durable file with one in the page cache.
    ::fsync(fd);
    ::close(fd);
    const double plain = secondsSince(start);
    if (!whole) std::printf("plain write fell short\n");
    // Taking the ratio within a round lets the disk's speed at that moment weigh on both sides: 30
    // ms against 15 ms gives 2.
    ratios.push_back(logged / plain);
    QFile::remove(path);
    QFile::remove(QString::fromLocal8Bit(plainPath));
  }
  std::printf("      (buffer of %.1f MB)\n", static_cast<double>(bytes) / 1e6);
  report("full bit-log CSV write / one write call and sync", ratios, "x", 3);
}

void benchWorkbookWrite() {
  Setup s;
  std::vector<double> times;
  double megabytes = 0;
  for (int round = 0; round < 3; ++round) {
    s.start(1);
    s.fillActiveBuffer();
    const auto start = Clock::now();
    const QString path = s.output();
    times.push_back(secondsSince(start));
    megabytes = static_cast<double>(QFileInfo(path).size()) / 1e6;
    QFile::remove(path);
  }
  // Checked once, after the rounds, since the times and the size mean nothing if a workbook
  // failed.
  if (!s.db.failures().empty()) std::printf("workbook not written\n");
  report("full bit-log workbook write, 20001 x 129", times, "s", 0.5);
  report("full bit-log workbook file size", {megabytes}, "MB", 20);
}

void benchHeap(int32_t format, const char* figure, double targetMegabytes) {
  // Only the difference from this point counts, so what earlier benchmarks left on the heap drops
  // out. The Setup object is made after it and is part of the figure.
  const double before = heapMegabytes();
  {
    Setup s;
    s.start(format);
    s.fillActiveBuffer();
    // The counter goes back to 0 and the second buffer is chosen, while the first keeps its rows.
    // The next fill therefore adds to the heap instead of reusing it.
    s.db.Excel_DB_ArayyCounter = 0;
    s.db.Excel_DB_ArayyCh = 2;
    s.fillActiveBuffer();
    const double full = heapMegabytes() - before;
    report(figure, {full}, "MB", targetMegabytes);
  }
}

}  // namespace

int main() {
  benchRowAppend();
  benchCsvWrite();
  benchWorkbookWrite();
  benchHeap(2, "heap, both buffers full, CSV", 30);
  benchHeap(1, "heap, both buffers full, workbook", 60);
  bench::reportLoadAverage("at end");
  return 0;
}
