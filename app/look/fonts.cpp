/*
 * Builds both fonts through one helper, so they differ only in their family names.
 */
#include "look/fonts.h"

#include <QStringList>

namespace kestrine {

namespace {

QFont gothic(const char* family, const char* fallback, double pointSize) {
  QFont font;
  // Full-width family names need UTF-8 decoding; Latin-1 is enough for the ASCII fallbacks.
  font.setFamilies({QString::fromUtf8(family), QString::fromLatin1(fallback)});
  font.setPointSizeF(pointSize);
  return font;
}

}  // namespace

QFont gothicFont(double pointSize) {
  return gothic("ＭＳ Ｐゴシック", "IPAPGothic", pointSize);
}

QFont fixedGothicFont(double pointSize) {
  return gothic("ＭＳ ゴシック", "IPAGothic", pointSize);
}

}  // namespace kestrine
