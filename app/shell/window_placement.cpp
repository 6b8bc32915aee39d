/*
 * Centres a window, or works out where one fits beside a dialog without moving anything. The
 * second search first tries four exact sides, then pushes eight candidates onto the screen and
 * scores each by what it would cover.
 */
#include "window_placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace kestrine {

namespace {

// Start of a span of `length` moved as little as possible to lie within [low, high]; a span too
// long for it starts at low.
int clampSpan(int start, int length, int low, int high) {
  // `high` is inclusive, hence the + 1: length 400 in 0..1919 starts at 1520 at the latest.
  return std::max(low, std::min(start, high - length + 1));
}

qint64 area(const QRect& rect) {
  // Widening before the multiplication keeps large rectangles from overflowing int.
  return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

}  // namespace

void moveCentred(QWidget& window, const QWidget* owner) {
  const QRect around = owner ? owner->frameGeometry() : window.screen()->availableGeometry();
  // Uses the window's current size, so a later resize leaves it off centre.
  window.move(around.center() - window.rect().center());
}

QPoint besidePosition(QSize size, const QRect& dialog, const QRect& keepClear,
                      const QRect& screen) {
  const int x = clampSpan(dialog.left(), size.width(), screen.left(), screen.right());
  const int y = clampSpan(dialog.top(), size.height(), screen.top(), screen.bottom());
  // QRect's right() and bottom() lie inside the rectangle, so + 1 makes the window touch the
  // dialog without overlapping.
  const std::array<QPoint, 4> sides{
      QPoint(dialog.right() + 1, y), QPoint(dialog.left() - size.width(), y),
      QPoint(x, dialog.bottom() + 1), QPoint(x, dialog.top() - size.height())};
  for (const QPoint& side : sides)
    if (screen.contains(QRect(side, size))) return side;

  // Pushed onto the screen: the sides, then the screen's corners.
  const std::array<QPoint, 8> places{sides[0],
                                     sides[1],
                                     sides[2],
                                     sides[3],
                                     screen.topLeft(),
                                     screen.topRight(),
                                     screen.bottomLeft(),
                                     screen.bottomRight()};
  QPoint best;
  std::optional<std::pair<qint64, qint64>> least;
  for (const QPoint& at : places) {
    const QRect place(QPoint(clampSpan(at.x(), size.width(), screen.left(), screen.right()),
                             clampSpan(at.y(), size.height(), screen.top(), screen.bottom())),
                      size);
    const std::pair covered{area(place & keepClear), area(place & dialog)};
    // Pairs compare left to right: (0, 5000) beats (10, 0). Strict < lets the earlier candidate
    // win ties.
    if (!least || covered < *least) {
      least = covered;
      best = place.topLeft();
    }
  }
  return best;
}

}  // namespace kestrine
