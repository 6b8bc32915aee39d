// The fonts every window of the program is drawn with.
#pragma once

#include <QFont>

namespace kestrine {

// The Windows UI fonts of the forms, with the metric-compatible IPA fonts as fallbacks.
QFont gothicFont(double pointSize = 9);       // "ＭＳ Ｐゴシック"
QFont fixedGothicFont(double pointSize = 9);  // "ＭＳ ゴシック"

}  // namespace kestrine
