// What the broker tests and the run driver share: the run's layout and rows.
#pragma once

#include "logging/log_layout.h"

namespace kestrine::test {

// A channel log of four devices: numbers with fractions, and now and then an empty cell.
inline LogLayout driverLayout() {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Channel;
  layout.format = 2;
  layout.viewMode = 3;
  layout.loggingPeriod = 1;
  layout.header1 = QStringLiteral("Kestrine test,,,\r\n\r\nDate:  ");
  layout.header2 = QStringLiteral("\r\npublish\r\n\r\n時間[ms]  ,ch0 ,ch3 ,ch5 ,ch9 \r\n");
  layout.titles = {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch0"), QStringLiteral("ch3"),
                   QStringLiteral("ch5"), QStringLiteral("ch9")};
  layout.cells = 4;
  layout.separatorsBelow = 4;
  layout.sheetColumns = 4;
  layout.devices = {0, 3, 5, 9};
  layout.groupComments = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                          QStringLiteral("d")};
  return layout;
}

inline LogCells driverCells(int i) {
  LogCells cells(4);
  for (int k = 0; k < 4; ++k)
    cells[k] = {(i % 97) * 0.125 + k - 1.5 + (i % 7) * 1e-9, (i + k) % 13 != 0};
  return cells;
}

}  // namespace kestrine::test
