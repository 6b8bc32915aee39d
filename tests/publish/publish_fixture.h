// What the broker tests and the run driver share: the run's layout and rows.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/log_layout.h"

namespace kestrine::test {

// A loopback TCP port nobody listens on now, for a broker the test starts.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether something listens on the loopback port.
inline bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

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

// A channel log of four devices: numbers with fractions, now and then an empty cell, and the
// last device silent for 1 s from row 400 of every 2000 (long enough to be lost).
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
    cells[k] = {(i % 97) * 0.125 + k - 1.5 + (i % 7) * 1e-9,
                (i + k) % 13 != 0 && !(k == 3 && i % 2000 >= 400 && i % 2000 < 1400)};
  return cells;
}

}  // namespace kestrine::test
