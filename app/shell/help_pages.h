// The three help pages of the settings dialogs, built from their sources in the program's
// resources (:/help/101.txt .. 103.txt, page n is text 100 + n).
#pragma once

#include <QString>

namespace kestrine {

// Page 1, 2 or 3 with CR LF line ends; an empty text for any other number.
QString helpPage(int page);

// Lays out one page from its source: the title line, then items, each a heading line "(n)..."
// followed by its explanation lines. Every explanation line gets one ideographic space in front;
// a line that continues a labelled entry ("label：text") is indented further so that it starts
// under the label's text. itemGap empty lines separate two items.
QString buildHelpPage(const QString& source, int itemGap);

// Indentation that lines a continuation up under the text after the label of labelledLine: the
// label (up to and including the full-width colon and the blanks after it) measured in half-width
// units (ASCII and half-width katakana one, everything else two), as that many halves in
// ideographic spaces, with one ordinary space for an odd half. Empty when the line has no label.
QString continuationIndent(const QString& labelledLine);

}  // namespace kestrine
