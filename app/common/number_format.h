// The general number format of logs and value labels: the value rounded to 15 significant
// digits with trailing zeros dropped (what "%.15g" prints), "." as the decimal separator whatever
// the locale, and never a negative zero.
#pragma once

#include <QString>
#include <cmath>
#include <cstddef>

namespace kestrine {

// Longest text the format can give ("-1.23456789012345e-308" and its kind), with room to spare.
inline constexpr std::size_t kGeneralNumberMaxLength = 24;

// Whole numbers below 10^15 in magnitude: the format prints all their digits, and their text reads
// back as the number itself.
inline bool isShortWholeNumber(double value) {
  return std::abs(value) < 1e15 && value == std::trunc(value);
}

// Writes the text of value at out, which must have room for kGeneralNumberMaxLength characters,
// and returns the end of the text. Not NUL-terminated; allocates nothing.
char* appendGeneralNumber(char* out, double value);

QString generalNumberText(double value);

}  // namespace kestrine
