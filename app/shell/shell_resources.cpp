#include "shell_resources.h"

#include <QStringList>

static void initShellResources() {
  // The resources live in a static library: nothing would pull their initialiser in otherwise.
  Q_INIT_RESOURCE(shell);
}

namespace kestrine {

namespace {

QFont gothic(const char* family, const char* fallback, double pointSize) {
  QFont font;
  font.setFamilies({QString::fromUtf8(family), QString::fromLatin1(fallback)});
  font.setPointSizeF(pointSize);
  return font;
}

}  // namespace

void ensureShellResources() {
  static const bool ready = (initShellResources(), true);
  Q_UNUSED(ready);
}

QFont gothicFont(double pointSize) {
  return gothic("ＭＳ Ｐゴシック", "IPAPGothic", pointSize);
}

QFont fixedGothicFont(double pointSize) {
  return gothic("ＭＳ ゴシック", "IPAGothic", pointSize);
}

}  // namespace kestrine
