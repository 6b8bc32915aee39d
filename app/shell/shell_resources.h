// Texts and pictures of the shell, compiled into the program as Qt resources.
#pragma once

#include <QFont>

namespace kestrine {

// Registers the shell's resources; call before the first use of a ":/" path. Idempotent.
void ensureShellResources();

// The Windows UI fonts of the forms, with the metric-compatible IPA fonts as fallbacks.
QFont gothicFont(double pointSize = 9);       // "ＭＳ Ｐゴシック"
QFont fixedGothicFont(double pointSize = 9);  // "ＭＳ ゴシック"

}  // namespace kestrine
