// Byte vectors written as hex text in the tests.
#pragma once

#include "workbook/bytes.h"

#include <string_view>

namespace kestrine::workbook::testing {

// "09 08 1a" -> {0x09, 0x08, 0x1A}; blanks and line breaks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return out;
}

}  // namespace kestrine::workbook::testing
