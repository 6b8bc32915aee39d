#include "workbook/numeric_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kestrine {

namespace {

bool isBlank(QChar c) {
  return c == u' ' || c == u'\t';
}
bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// What the grammar check learns about a numeric text, enough to tell an overflow from an
// underflow when the conversion reports the value out of range.
struct NumericShape {
  std::string ascii;  // the text without its blanks, for std::from_chars
  bool negative = false;
  long long firstDigitOrder = 0;  // power of ten of the first non-zero digit, before the exponent
  bool allZero = true;
  long long exponent = 0;  // saturated, the sign is what matters beyond the double range
};

std::optional<NumericShape> shapeOf(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;

  NumericShape shape;
  qsizetype i = begin;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) {
    shape.negative = text[i] == u'-';
    ++i;
  }
  long long integerDigits = 0;
  long long fractionDigits = 0;
  bool inFraction = false;
  for (; i < end; ++i) {
    const QChar c = text[i];
    if (c == u'.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (c != u'0' && shape.allZero) {
      shape.allZero = false;
      shape.firstDigitOrder = inFraction ? -(fractionDigits + 1) : integerDigits;
    }
    (inFraction ? fractionDigits : integerDigits) += 1;
  }
  if (integerDigits + fractionDigits == 0) return std::nullopt;
  // Counted from the left so far; the order is relative to the end of the integer part.
  if (!shape.allZero && shape.firstDigitOrder >= 0)
    shape.firstDigitOrder = integerDigits - 1 - shape.firstDigitOrder;

  if (i < end && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
      negativeExponent = text[i] == u'-';
      ++i;
    }
    const qsizetype digitsStart = i;
    constexpr long long kSaturation = 1'000'000'000;
    for (; i < end && isDigit(text[i]); ++i)
      shape.exponent = std::min(kSaturation, shape.exponent * 10 + (text[i].unicode() - u'0'));
    if (i == digitsStart) return std::nullopt;
    if (negativeExponent) shape.exponent = -shape.exponent;
  }
  if (i != end) return std::nullopt;

  shape.ascii.reserve(static_cast<std::size_t>(end - begin));
  for (qsizetype k = begin; k < end; ++k)
    shape.ascii.push_back(static_cast<char>(text[k].unicode()));
  // std::from_chars takes no plus sign.
  if (!shape.ascii.empty() && shape.ascii.front() == '+') shape.ascii.erase(0, 1);
  return shape;
}

}  // namespace

std::optional<double> numericValue(QStringView text) {
  const std::optional<NumericShape> shape = shapeOf(text);
  if (!shape) return std::nullopt;
  double value = 0.0;
  const char* first = shape->ascii.data();
  const char* last = first + shape->ascii.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    if (shape->allZero || shape->firstDigitOrder + shape->exponent < 0) return 0.0;
    return std::nullopt;
  }
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

double roundHalfEven(double value) {
  const double nearest = std::round(value);  // halves away from zero
  if (std::fabs(value - std::trunc(value)) != 0.5) return nearest;
  return 2.0 * std::round(value / 2.0);
}

std::optional<int32_t> wholeNumberValue(QStringView text) {
  const std::optional<double> value = numericValue(text);
  if (!value) return std::nullopt;
  const double whole = roundHalfEven(*value);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(whole);
}

}  // namespace kestrine
