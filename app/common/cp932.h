// Texts in code page 932 (Shift_JIS with the Windows extensions), the encoding of the settings
// files and of every text file the program writes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrine {

// A character that CP932 cannot hold becomes one "?" (a surrogate pair or a lone surrogate is one
// character).
QByteArray toCp932(const QString& text);

// Whether the text comes back unchanged from CP932: no character becomes "?" and none becomes a
// look-alike (a wave dash comes back as a full-width tilde).
bool roundTripsThroughCp932(const QString& text);

// Never fails: each byte that does not start a valid CP932 character, and a lead byte cut off by
// the end of the input, becomes U+FFFD. Reads only the given bytes.
QString fromCp932(QByteArrayView bytes);

}  // namespace kestrine
