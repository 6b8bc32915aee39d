// Opening a log of up to 1 MB in the trend, hostile or not: the file read and its history built
// as the render thread does, each time in a child process of its own so that its peak memory
// (resident set above the child's start) is its alone. Goal: shown or refused within 1 s and
// 100 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "bench/support/child_sample.h"
#include "bench/support/figures.h"
#include "common/spreadsheet_application.h"
#include "tests/logging/log_run.h"
#include "tests/trend/handmade_workbook.h"
#include "trend/log_reader.h"
#include "trend/trend_history.h"
#include "workbook/compound_file.h"

using namespace kestrine;

namespace {

using test::handmade::put16;
using test::handmade::put32;

constexpr int kRepeats = 5;
constexpr qsizetype kMegabyte = 1 << 20;

// The largest table for the fewest bytes: 128 bit columns and rows that hold only their time.
QByteArray timesOnlyWorkbook() {
  test::handmade::Biff s;
  s.bof(0x0005).boundSheet().eof().sheetStartsHere().bof(0x0010);
  s.label(6, 0, QStringLiteral("経過時間 [ms]"));
  for (int c = 1; c <= 128; ++c) s.label(6, c, QStringLiteral("b%1").arg((c - 1) % 8));
  for (int r = 7; r < 65536 && s.size() < kMegabyte - 600; ++r) s.number(r, 0, r * 10.0);
  return test::handmade::compound(s.eof().stream());
}

// A 1 KiB compound file that claims 0xFFFFFFFF FAT sectors with a DIFAT pointing to itself,
// padded with sectors up to 1 MB.
QByteArray selfPointingDifat(const QByteArray& real) {
  QByteArray file = real.left(512) + QByteArray(kMegabyte - 512, '\0');
  put32(file, 0x2C, 0xFFFFFFFF);
  put32(file, 0x44, 0);
  for (int i = 0; i < 109; ++i) put32(file, 0x4C + 4 * i, 0);
  put32(file, 512 + 508, 0);
  return file;
}

// A logged workbook of `viewCh` with 16 boards (8 probes) and as many rows as fit in 1 MB.
QByteArray loggedWorkbook(int viewCh, int rows) {
  test::LogRun run;
  SpreadsheetApplication excel;
  run.device.t_ViewCh = viewCh;
  run.device.t_LogSaveFormat = 1;
  run.device.ExcelInstallCheck = 1;
  if (viewCh == 4)
    run.connectProbes({0, 1, 2, 3, 4, 5, 6, 7});
  else
    run.connectSlots({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  run.start();
  run.db.objExcel = &excel;
  for (int i = 0; i < rows; ++i) {
    for (int16_t k = 0; k < 48; ++k) run.probe.USBProbe_Value.set(k, 0.001 * i + k);
    for (int16_t k = 0; k < 16; ++k) run.io.USBIO_Value.set(k, i * 1.25 - k);
    run.sample(i * 10.0);
  }
  run.stop();
  return run.read(run.files().front());
}

QByteArray hugeDimensions(QByteArray file) {
  const qsizetype at = file.indexOf(QByteArray("\x00\x02\x0E\x00", 4));
  if (at > 0) {
    put32(file, at + 8, 0xFFFFFFFF);
    put16(file, at + 14, 256);
  }
  return file;
}

// A channel-log CSV with `comments` "chN ：" lines and `columns` titles, rows up to `size`
// (one at least).
QByteArray commentCsv(int comments, int columns, qsizetype size) {
  QByteArray csv = "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\n";
  for (int i = 0; i < comments; ++i)
    csv += "ch" + QByteArray::number(i % 16) + " \x81\x46" + "c" + QByteArray::number(i) + "\r\n";
  csv += "\r\n\x8E\x9E\x8A\xD4[ms]  ,";
  for (int c = 0; c < columns; ++c) csv += "ch" + QByteArray::number(c % 16) + " ,";
  csv += "\r\n";
  for (int r = 0; r == 0 || csv.size() < size; ++r)
    csv += QByteArray::number(r * 10) + QByteArray(columns, ',') + "\r\n";
  return csv;
}

QByteArray bitCsv(qsizetype size) {
  QByteArray csv =
      "Kestrine,,,(C),,,,url\r\n\r\nDate:  2024/12/16 9:41:07\r\nrun\r\n\r\n          ";
  for (int d = 0; d < 16; ++d)
    csv += ",ch" + QByteArray::number(d) + ",,,,,,,                     ";
  csv += "\r\n\x8E\x9E\x8A\xD4[ms]  ,";
  for (int c = 0; c < 128; ++c) csv += "b" + QByteArray::number(c % 8) + " ,";
  csv += "\r\n";
  for (int r = 0; csv.size() < size; ++r) {
    QByteArray row = QByteArray::number(r * 10).rightJustified(9, ' ') + " , ";
    for (int c = 0; c < 128; ++c) row += QByteArray::number((r >> (c % 8)) & 1) + " , ";
    csv += row + "\r\n";
  }
  return csv;
}

// What the render thread does with a log: read it, then take its rows into a history.
std::size_t open(const QByteArray& bytes) {
  const trend::TrendLog log = trend::readLogBytes(bytes, QStringLiteral("bench"));
  const std::size_t width = log.series.size();
  trend::TrendHistory history(static_cast<int>(width));
  for (std::size_t row = 0; row < log.rowCount(); ++row)
    history.append(log.times[row], std::span<const double>(&log.values[row * width], width));
  return log.rowCount() + static_cast<std::size_t>(log.problems.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray channelBook = loggedWorkbook(3, 7000);
  const QByteArray analogBook = loggedWorkbook(4, 1200);
  const struct {
    const char* name;
    QByteArray bytes;
  } inputs[] = {
      {"workbook, FAT count 0xFFFFFFFF, DIFAT to itself", selfPointingDifat(channelBook)},
      {"workbook, DIMENSIONS 2^32 x 256", hugeDimensions(channelBook)},
      {"workbook, 128 columns, rows of times only", timesOnlyWorkbook()},
      {"workbook, channel log of 16 boards", channelBook},
      {"workbook, analog log of 8 probes", analogBook},
      {"CSV, 20000 comment lines and columns", commentCsv(20000, 20000, 400 * 1024)},
      {"CSV, 20000 comment lines and 16 columns", commentCsv(20000, 16, kMegabyte)},
      {"CSV, bit log of 16 boards", bitCsv(kMegabyte)},
  };
  bench::reportLoadAverage("before");
  for (const auto& input : inputs) {
    std::vector<double> ms, mb;
    for (int r = 0; r < kRepeats; ++r) {
      const bench::Sample s = bench::measureInChild([&] { return open(input.bytes); });
      ms.push_back(s.ms);
      mb.push_back(s.mb);
    }
    std::printf("%s (%lld bytes)\n", input.name, static_cast<long long>(input.bytes.size()));
    bench::reportSpread("  open: read and history built", ms, "ms", "<= 1000",
                        [](double m) { return m <= 1000.0; });
    bench::reportSpread("  open: peak memory above the start", mb, "MB", "<= 100",
                        [](double m) { return m <= 100.0; });
  }
  bench::reportLoadAverage("after");
  return 0;
}
