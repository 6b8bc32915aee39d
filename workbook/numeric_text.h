// Numbers typed into the settings dialogs: which texts count as numeric, and how a numeric text
// becomes a whole number.
#pragma once

#include <QStringView>
#include <cstdint>
#include <optional>

namespace kestrine {

// The value of a numeric text, or nothing. Numeric is: optional blanks (spaces or tabs), an
// optional sign, digits with an optional "." (at least one digit), an optional exponent ("e" or
// "E", an optional sign, digits), optional blanks; nothing else. A value beyond the range of a
// double is not numeric; one too small for a double is 0.
std::optional<double> numericValue(QStringView text);

// The nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

// A numeric text rounded half to even, when the result fits a 32-bit integer.
std::optional<int32_t> wholeNumberValue(QStringView text);

}  // namespace kestrine
