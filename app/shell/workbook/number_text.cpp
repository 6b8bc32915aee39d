#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kestrine::workbook {

namespace {

bool isBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

// Moves p past the digits there; returns how many there were.
int skipDigits(const char*& p, const char* end) {
  const char* start = p;
  while (p != end && *p >= '0' && *p <= '9') ++p;
  return static_cast<int>(p - start);
}

void skipSign(const char*& p, const char* end) {
  if (p != end && (*p == '+' || *p == '-')) ++p;
}

// Checks the grammar on ASCII text; from_chars alone would also take "inf", "nan" and hex floats.
bool hasNumberShape(const char* p, const char* end) {
  skipSign(p, end);
  int digits = skipDigits(p, end);
  if (p != end && *p == '.') {
    ++p;
    digits += skipDigits(p, end);
  }
  if (digits == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    skipSign(p, end);
    if (skipDigits(p, end) == 0) return false;
  }
  return p == end;
}

}  // namespace

std::optional<double> numberFromText(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;

  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(end - begin));
  for (qsizetype i = begin; i < end; ++i) {
    const char16_t c = text[i].unicode();
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  const char* first = ascii.data();
  const char* last = first + ascii.size();
  if (!hasNumberShape(first, last)) return std::nullopt;

  // from_chars takes no leading '+'.
  if (*first == '+') ++first;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace kestrine::workbook
