/*
 * Turns addresses such as "B2", "$A$1:C5" or "A:C" into ranges with rows and columns counted from
 * 1. Each side of the colon is parsed alone, then both are checked to be of the same kind and
 * sorted into first and last corners. Row 0 marks a column without a row until the range is built.
 */
#include "cell_range.h"

#include <algorithm>

namespace kestrine::workbook {

namespace {

struct Reference {
  int row = 0;  // 0: a column reference without a row
  int column = 0;
};

bool isLetter(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// "A1", "$A$1" or "A": column letters, then an optional row number.
std::optional<Reference> parseReference(QStringView text) {
  qsizetype i = 0;
  if (i < text.size() && text[i] == u'$') ++i;
  const qsizetype lettersBegin = i;
  while (i < text.size() && isLetter(text[i])) ++i;
  Reference reference;
  reference.column = columnFromLetters(text.mid(lettersBegin, i - lettersBegin));
  // Column 0 covers a missing, too long or too large column name.
  if (reference.column == 0) return std::nullopt;
  if (i < text.size() && text[i] == u'$') ++i;
  const qsizetype digitsBegin = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (digitsBegin == i) {
    // Rejects "A$", where the row sign has no number after it.
    if (text.back() == u'$') return std::nullopt;
    return reference;
  }
  // Five digits at most keep the sum below 100000, so it cannot overflow.
  if (i - digitsBegin > 5) return std::nullopt;
  for (qsizetype d = digitsBegin; d < i; ++d)
    reference.row = reference.row * 10 + text[d].digitValue();
  if (reference.row < 1 || reference.row > kMaxRows) return std::nullopt;
  return reference;
}

}  // namespace

// Rows 5 and 2 with columns 3 and 1 give rows 2 to 5, columns 1 to 3.
CellRange CellRange::corners(int row1, int column1, int row2, int column2) {
  return {std::min(row1, row2), std::min(column1, column2), std::max(row1, row2),
          std::max(column1, column2)};
}

CellRange CellRange::columns(int firstColumn, int lastColumn) {
  return corners(1, firstColumn, kMaxRows, lastColumn);
}

std::optional<CellRange> CellRange::fromAddress(QStringView address) {
  const qsizetype colon = address.indexOf(u':');
  const auto first = parseReference(colon < 0 ? address : address.left(colon));
  // A single cell serves as both corners. "A1:" fails here because its second half is empty.
  const auto last = colon < 0 ? first : parseReference(address.mid(colon + 1));
  if (!first || !last) return std::nullopt;
  // Either two cells or two columns; "A1:B" mixes them.
  if ((first->row == 0) != (last->row == 0)) return std::nullopt;
  if (first->row == 0) return columns(first->column, last->column);
  return corners(first->row, first->column, last->row, last->column);
}

int columnFromLetters(QStringView letters) {
  if (letters.isEmpty() || letters.size() > 3) return 0;
  int column = 0;
  for (const QChar c : letters) {
    if (!isLetter(c)) return 0;
    // Letters count as digits from 1 to 26: "AB" is 1 * 26 + 2 = 28.
    column = column * 26 + (c.toUpper().unicode() - u'A' + 1);
  }
  return column <= kMaxColumns ? column : 0;
}

}  // namespace kestrine::workbook
