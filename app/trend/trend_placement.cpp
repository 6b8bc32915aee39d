#include "trend_placement.h"

#include <algorithm>
#include <array>

namespace kestrine::trend {

namespace {

// Start of a span of `length` moved as little as possible to lie within [low, high].
int clampSpan(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length + 1));
}

bool holds(const QRect& room, QSize size) {
  return room.width() >= size.width() && room.height() >= size.height();
}

qint64 area(QSize size) {
  return size.isEmpty() ? 0 : qint64{size.width()} * size.height();
}

enum class Edge { Left, Right, Top, Bottom };

// A rectangle of `size` in `room` against its `edge`, lined up with `monitor` along it as far
// as the room allows.
QRect against(const QRect& room, Edge edge, QSize size, const QRect& monitor) {
  QRect placed(QPoint(), size);
  if (edge == Edge::Left || edge == Edge::Right) {
    placed.moveTop(clampSpan(monitor.top(), size.height(), room.top(), room.bottom()));
    if (edge == Edge::Left)
      placed.moveLeft(room.left());
    else
      placed.moveRight(room.right());
  } else {
    placed.moveLeft(clampSpan(monitor.left(), size.width(), room.left(), room.right()));
    if (edge == Edge::Top)
      placed.moveTop(room.top());
    else
      placed.moveBottom(room.bottom());
  }
  return placed;
}

}  // namespace

QRect trendPlacement(const QRect& monitor, const QRect& controls, const QRect& screen, QSize wanted,
                     QSize least) {
  wanted = wanted.boundedTo(screen.size());
  least = least.boundedTo(wanted);
  struct Side {
    QRect room;
    // The room's edge that touches the monitor window.
    Edge edge;
  };
  const std::array<Side, 4> sides{
      Side{QRect(QPoint(std::max(monitor.right() + 1, screen.left()), screen.top()),
                 screen.bottomRight()),
           Edge::Left},
      Side{QRect(screen.topLeft(),
                 QPoint(std::min(monitor.left() - 1, screen.right()), screen.bottom())),
           Edge::Right},
      Side{QRect(QPoint(screen.left(), std::max(monitor.bottom() + 1, screen.top())),
                 screen.bottomRight()),
           Edge::Top},
      Side{QRect(screen.topLeft(),
                 QPoint(screen.right(), std::min(monitor.top() - 1, screen.bottom()))),
           Edge::Bottom}};
  for (const Side& side : sides)
    if (holds(side.room, wanted)) return against(side.room, side.edge, wanted, monitor);
  for (const Side& side : sides)
    if (holds(side.room, least))
      return against(side.room, side.edge, wanted.boundedTo(side.room.size()), monitor);

  // Over the monitor window, as far from its controls as the screen allows.
  const std::array<Side, 2> clear{
      Side{QRect(QPoint(std::max(controls.right() + 1, screen.left()), screen.top()),
                 screen.bottomRight()),
           Edge::Right},
      Side{QRect(QPoint(screen.left(), std::max(controls.bottom() + 1, screen.top())),
                 screen.bottomRight()),
           Edge::Bottom}};
  const Side* best = nullptr;
  for (const Side& side : clear)
    if (side.room.isValid() && (!best || area(wanted.boundedTo(side.room.size())) >
                                             area(wanted.boundedTo(best->room.size()))))
      best = &side;
  if (!best) return QRect(screen.topLeft(), wanted);
  return against(best->room, best->edge, wanted.boundedTo(best->room.size()), monitor);
}

}  // namespace kestrine::trend
