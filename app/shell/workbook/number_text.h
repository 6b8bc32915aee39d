// The rule by which the spreadsheet application turns an assigned text into a number.
#pragma once

#include <QStringView>

#include <optional>

namespace kestrine::workbook {

// The number a text reads as: optional blanks around an optional sign, digits with at most one
// decimal point (at least one digit), and an optional exponent ("e" or "E", optional sign,
// digits). Hexadecimal, thousands separators, "inf", "nan" and values out of the double range stay
// texts.
std::optional<double> numberFromText(QStringView text);

}  // namespace kestrine::workbook
