#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kestrine {

// Moves window so that it is centred on owner's frame, or on its screen's free area when there is
// no owner.
void moveCentred(QWidget& window, const QWidget* owner);

// Top-left corner for a window of frame size `size` beside `dialog` (its frame; all rects in one
// coordinate system): right of it, else left, else below, else above, lined up with the dialog's
// edge; the first side where the window stays on `screen` wins. When no side has room, the place
// on the screen that covers the least of keepClear (the dialog's buttons), then of the dialog.
QPoint besidePosition(QSize size, const QRect& dialog, const QRect& keepClear, const QRect& screen);

}  // namespace kestrine
