#include "window_placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

namespace kestrine {

namespace {

// Start of a span of `length` moved as little as possible to lie within [low, high]; a span too
// long for it starts at low.
int clampSpan(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length + 1));
}

qint64 area(const QRect& rect) {
  return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

}  // namespace

void moveCentred(QWidget& window, const QWidget* owner) {
  const QRect around = owner ? owner->frameGeometry() : window.screen()->availableGeometry();
  window.move(around.center() - window.rect().center());
}

BesidePlacement placeBeside(QSize size, const QRect& dialog, const QRect& keepClear,
                            const QRect& screen) {
  const int w = size.width();
  const int h = size.height();
  // Each side: where the window goes once the dialog has moved by `shift` along the side's axis.
  struct Side {
    bool across;  // beside the dialog's left or right edge
    int shift;    // the dialog's move to make room, negative to the left or up
  };
  const std::array<Side, 4> sides{Side{true, std::min(0, screen.right() - (dialog.right() + w))},
                                  Side{true, std::max(0, screen.left() + w - dialog.left())},
                                  Side{false, std::min(0, screen.bottom() - (dialog.bottom() + h))},
                                  Side{false, std::max(0, screen.top() + h - dialog.top())}};

  std::optional<BesidePlacement> best;
  int leastShift = 0;
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const Side& side = sides[k];
    const QRect moved =
        side.across ? dialog.translated(side.shift, 0) : dialog.translated(0, side.shift);
    // The dialog itself keeps its title bar and edges on the screen.
    if (!screen.contains(moved) && side.shift != 0) continue;
    QPoint at;
    if (side.across) {
      const int y = clampSpan(moved.top(), h, screen.top(), screen.bottom());
      at = QPoint(k == 0 ? moved.right() + 1 : moved.left() - w, y);
    } else {
      const int x = clampSpan(moved.left(), w, screen.left(), screen.right());
      at = QPoint(x, k == 2 ? moved.bottom() + 1 : moved.top() - h);
    }
    if (!screen.contains(QRect(at, size))) continue;
    if (!best || std::abs(side.shift) < leastShift) {
      best = BesidePlacement{at, moved.topLeft()};
      leastShift = std::abs(side.shift);
    }
  }
  if (best) return *best;

  // The screen cannot hold both: on the screen, over as little of the dialog as can be.
  const std::array<QPoint, 8> places{QPoint(dialog.right() + 1, dialog.top()),
                                     QPoint(dialog.left() - w, dialog.top()),
                                     QPoint(dialog.left(), dialog.bottom() + 1),
                                     QPoint(dialog.left(), dialog.top() - h),
                                     screen.topLeft(),
                                     screen.topRight(),
                                     screen.bottomLeft(),
                                     screen.bottomRight()};
  QPoint least;
  std::optional<std::pair<qint64, qint64>> leastCovered;
  for (const QPoint& at : places) {
    const QRect place(QPoint(clampSpan(at.x(), w, screen.left(), screen.right()),
                             clampSpan(at.y(), h, screen.top(), screen.bottom())),
                      size);
    const std::pair covered{area(place & keepClear), area(place & dialog)};
    if (!leastCovered || covered < *leastCovered) {
      leastCovered = covered;
      least = place.topLeft();
    }
  }
  return {least, dialog.topLeft()};
}

}  // namespace kestrine
