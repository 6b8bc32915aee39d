// Layout units of the forms: twips, 15 to a pixel, rounded to the nearest pixel.
#pragma once

#include <QRect>
#include <QSize>

namespace kestrine {

constexpr int twips(int value) {
  return (value + (value >= 0 ? 7 : -7)) / 15;
}

constexpr QRect twipsRect(int x, int y, int width, int height) {
  return QRect(twips(x), twips(y), twips(width), twips(height));
}

constexpr QRect twipsRect(const QRect& t) {
  return twipsRect(t.x(), t.y(), t.width(), t.height());
}

constexpr QSize twipsSize(int width, int height) {
  return QSize(twips(width), twips(height));
}

}  // namespace kestrine
