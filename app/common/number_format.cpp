#include "number_format.h"

#include <charconv>
#include <cstdint>

namespace kestrine {

char* appendGeneralNumber(char* out, double value) {
  // Both zeros compare equal; only the positive one is written.
  if (value == 0.0) {
    *out = '0';
    return out + 1;
  }
  // The integer form is several times faster for the bits and elapsed milliseconds that fill the
  // logs.
  if (isShortWholeNumber(value))
    return std::to_chars(out, out + kGeneralNumberMaxLength, static_cast<int64_t>(value)).ptr;
  return std::to_chars(out, out + kGeneralNumberMaxLength, value, std::chars_format::general, 15)
      .ptr;
}

QString generalNumberText(double value) {
  char text[kGeneralNumberMaxLength];
  const char* end = appendGeneralNumber(text, value);
  return QString::fromLatin1(text, end - text);
}

}  // namespace kestrine
