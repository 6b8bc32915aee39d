// Writing the largest workbook the logger makes: a full 16-device bit log, 20001 rows x 129
// columns of 0/1 cells and elapsed times, with the head block and title row. Prints each figure
// (min / median / max of the timed one) beside its target.
#include <sys/resource.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "workbook/workbook.h"

using namespace kestrine::workbook;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 20001;
// One column of elapsed time and 16 devices x 8 bits: 1 + 128 = 129.
constexpr int kColumns = 129;
constexpr int kRuns = 7;

// A figure beside its target: at most `most`.
void report(const char* figure, const std::vector<double>& samples, const char* unit, double most) {
  const std::string target = "<= " + QString::number(most).toStdString() + " " + unit;
  kestrine::bench::reportSpread(figure, samples, unit, target.c_str(),
                                [most](double m) { return m <= most; });
}

// The process's high-water mark, which never falls when memory is freed. Linux gives ru_maxrss in
// KiB, so dividing by 1024 yields MiB.
double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The sheet the logger builds for 16 devices, over `table`.
Workbook bitLog(const std::vector<double>& table) {
  Workbook book;
  book.setDefaultFontSize(10);
  book.setValue(1, 1, u"ケストリン Ver1.11");
  book.setFontSize(CellRange::cell(2, 1), 8);
  book.setValue(2, 1, u"Copyright © 2026 Kestrine");
  book.setValue(3, 1, u"bench");
  book.setFontSize(CellRange::cell(1, 5), 8);
  book.setValue(1, 5, u"https://kestrine.example/");
  book.setValue(1, 10, u"2026/12/17 9:05:03");
  book.mergeCells({1, 10, 1, 13});
  book.setHorizontalAlignment({1, 10, 1, 13}, HorizontalAlignment::Right);
  book.setInteriorColorIndex(CellRange::cell(7, 1), 36);
  QStringList titles{QStringLiteral("経過時間 [ms]")};
  for (int n = 0; n < 16; ++n) {
    // Column 1 holds the time, so device 0 takes columns 2 to 9 and device 15 columns 122 to 129.
    const int c = 2 + 8 * n;
    book.setValue(6, c, QStringLiteral("device %1").arg(n));
    book.setInteriorColorIndex({6, c, 7, c + 7}, n % 2 == 0 ? 19 : 36);
    for (int b = 0; b < 8; ++b) titles << QStringLiteral("b%1").arg(b);
  }
  // Its width must equal the number of titles: the time's and 16 x 8 bit names.
  const CellRange titleRow{7, 1, 7, kColumns};
  book.setValues(titleRow, titles);
  book.setBorders(titleRow, LineStyle::Continuous);
  book.setFontSize(titleRow, 9);
  book.setColumnWidth(1, 1, 11);
  book.setColumnWidth(2, 129, 3.2);
  book.setDataBlock({8, 1, kRows, kColumns, table.data(), kColumns});
  // The last row, 20008, is 8 + kRows - 1 written out; it has to follow a change of kRows.
  book.setAutoFilter({8, 1, 20008, kColumns});
  return book;
}

}  // namespace

int main() {
  // Widened before multiplying; 2,580,129 doubles take about 20.6 MB.
  std::vector<double> table(std::size_t{kRows} * kColumns);
  for (int row = 0; row < kRows; ++row) {
    double* cells = &table[std::size_t(row) * kColumns];
    cells[0] = 1000.0 + 300.0 * row;
    // Two cells in five are 1: in row 0, columns 1 to 5 give remainders 3, 1, 4, 2, 0 and so 0, 1,
    // 0, 0, 1.
    for (int column = 1; column < kColumns; ++column)
      cells[column] = (row * 7 + column * 3) % 5 < 2;
  }
  QTemporaryDir folder;
  // Read once the table is filled, so its pages already count in the baseline and not in the extra
  // memory.
  const double residentBefore = peakResidentMegabytes();

  std::vector<double> seconds;
  qint64 fileSize = 0;
  for (int run = 0; run < kRuns; ++run) {
    const QString path = folder.filePath(QStringLiteral("SD%1.xls").arg(run));
    // The time covers building the sheet as well as saving it; reading the size and removing the
    // file stay outside.
    const auto start = Clock::now();
    const Workbook book = bitLog(table);
    QString reason;
    if (!book.saveAs(path, ExistingFile::Refuse, &reason)) {
      std::printf("saving failed: %s\n", qPrintable(reason));
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    fileSize = QFileInfo(path).size();
    QFile::remove(path);
  }
  const double megabytes = static_cast<double>(fileSize) / 1e6;
  // The growth of the peak over all runs together, hence a single sample.
  const double extraMemory = peakResidentMegabytes() - residentBefore;

  report("full bit-log workbook: build and save", seconds, "s", 0.5);
  report("full bit-log workbook: file size", {megabytes}, "MB", 20);
  report("memory beyond the table while saving (peak)", {extraMemory}, "MB", 8);
  kestrine::bench::reportLoadAverage("at end");
  // A missed target shows only in the printed lines; just a failed save changes the exit status.
  return 0;
}
