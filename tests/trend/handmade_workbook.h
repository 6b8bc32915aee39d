// Workbooks made byte by byte, as other programs or damage leave them: BIFF8 records and the
// compound file around them. For the log reader tests and benchmark.
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "workbook/compound_file.h"

namespace kestrine::test::handmade {

inline void put16(QByteArray& b, qsizetype at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint32_t get32(const QByteArray& b, qsizetype at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(b[at + k]);
  return v;
}

// A BIFF8 record stream built record by record.
class Biff {
 public:
  Biff& record(std::uint16_t id, const QByteArray& data) {
    QByteArray head(4, '\0');
    put16(head, 0, id);
    put16(head, 2, static_cast<std::uint16_t>(data.size()));
    bytes_ += head + data;
    return *this;
  }
  Biff& bof(std::uint16_t type) {
    QByteArray d(16, '\0');
    put16(d, 0, 0x0600);
    put16(d, 2, type);
    return record(0x0809, d);
  }
  Biff& eof() { return record(0x000A, {}); }
  // The first sheet's offset is filled in by sheetStartsHere().
  Biff& boundSheet() {
    bound_at_ = bytes_.size() + 4;
    QByteArray d(6, '\0');
    d += QByteArray("\x05\x00Sheet", 7);
    return record(0x0085, d);
  }
  Biff& sheetStartsHere() {
    put32(bytes_, bound_at_, static_cast<std::uint32_t>(bytes_.size()));
    return *this;
  }
  static QByteArray cell(int row, int column) {
    QByteArray d(6, '\0');
    put16(d, 0, static_cast<std::uint16_t>(row));
    put16(d, 2, static_cast<std::uint16_t>(column));
    return d;
  }
  // A LABEL: the text as one byte per character when it is Latin-1, else UTF-16.
  Biff& label(int row, int column, const QString& text) {
    QByteArray d = cell(row, column);
    QByteArray n(2, '\0');
    put16(n, 0, static_cast<std::uint16_t>(text.size()));
    d += n;
    const bool wide =
        std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; });
    d += wide ? '\x01' : '\x00';
    if (wide)
      d += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    else
      d += text.toLatin1();
    return record(0x0204, d);
  }
  Biff& labelSst(int row, int column, std::uint32_t index) {
    QByteArray d = cell(row, column);
    d += QByteArray(4, '\0');
    put32(d, 6, index);
    return record(0x00FD, d);
  }
  Biff& number(int row, int column, double value) {
    QByteArray d = cell(row, column);
    d += QByteArray(8, '\0');
    std::memcpy(d.data() + 6, &value, 8);
    return record(0x0203, d);
  }
  QByteArray stream() const { return bytes_; }
  qsizetype size() const { return bytes_.size(); }

 private:
  QByteArray bytes_;
  qsizetype bound_at_ = 0;
};

// The stream in a compound file as the workbook layer lays it out.
inline QByteArray compound(QByteArray stream) {
  const workbook::CompoundLayout layout =
      workbook::compoundLayout(static_cast<std::uint32_t>(stream.size()));
  stream.append(QByteArray(layout.streamSectors * 512 - stream.size(), '\0'));
  const workbook::Bytes header = workbook::compoundHeader(layout);
  const workbook::Bytes trailer = workbook::compoundTrailer(layout);
  return QByteArray(reinterpret_cast<const char*>(header.data()),
                    static_cast<qsizetype>(header.size())) +
         stream +
         QByteArray(reinterpret_cast<const char*>(trailer.data()),
                    static_cast<qsizetype>(trailer.size()));
}

}  // namespace kestrine::test::handmade
