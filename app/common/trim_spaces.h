#pragma once

#include <QString>

namespace kestrine {

// Leading and trailing blanks (U+0020 only) removed.
QString trimSpaces(const QString& text);

}  // namespace kestrine
