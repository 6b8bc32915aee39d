// What the broker tests and the run driver share: the run's layout and rows.
#pragma once

#include "logging/log_layout.h"

namespace kestrine::test {

// Fills the CSV heads as a run writes them from the layout's other fields: the journal keeps no
// run whose heads do not match them.
inline void matchHeads(LogLayout& layout) {
  const QString crLf = QStringLiteral("\r\n");
  layout.header1 = layout.applicationTitle + QStringLiteral(",,,") + layout.copyLight +
                   QStringLiteral(",,,,") + layout.homepageUrl + crLf + crLf +
                   QStringLiteral("Date:  ");
  QString head = crLf + layout.logComment + crLf + crLf;
  if (layout.kind != LogLayout::Kind::Bit) {
    for (qsizetype i = 0; i < layout.groupComments.size(); ++i)
      head += QStringLiteral("ch%1 ：").arg(layout.devices.value(i, static_cast<int32_t>(i))) +
              layout.groupComments[i] + crLf;
    head += crLf;
  }
  head += QStringLiteral("時間[ms]") + crLf;
  if (layout.kind == LogLayout::Kind::Bit) head += QStringLiteral("bit") + crLf;
  layout.header2 = head;
}

// A channel log of four devices: numbers with fractions, and now and then an empty cell.
inline LogLayout driverLayout() {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Channel;
  layout.format = 2;
  layout.viewMode = 3;
  layout.loggingPeriod = 1;
  layout.titles = {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch0"), QStringLiteral("ch3"),
                   QStringLiteral("ch5"), QStringLiteral("ch9")};
  layout.cells = 4;
  layout.separatorsBelow = 4;
  layout.sheetColumns = 4;
  layout.devices = {0, 3, 5, 9};
  layout.groupComments = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                          QStringLiteral("d")};
  layout.applicationTitle = QStringLiteral("Kestrine test");
  layout.logComment = QStringLiteral("publish");
  matchHeads(layout);
  return layout;
}

inline LogCells driverCells(int i) {
  LogCells cells(4);
  for (int k = 0; k < 4; ++k)
    cells[k] = {(i % 97) * 0.125 + k - 1.5 + (i % 7) * 1e-9, (i + k) % 13 != 0};
  return cells;
}

}  // namespace kestrine::test
