#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kestrine {

// Moves window so that it is centred on owner's frame, or on its screen's free area when there is
// no owner.
void moveCentred(QWidget& window, const QWidget* owner);

// Where a window goes beside a dialog, and where the dialog goes to make room for it (frames'
// top-left corners, one coordinate system).
struct BesidePlacement {
  QPoint window;
  QPoint dialog;
};

// A window of frame size `size` beside `dialog` (its frame): right of it, else left, else below,
// else above, lined up with the dialog's edge and wholly on `screen`. Where no side has room the
// dialog moves aside as little as possible to make it. Only a screen too small for both side by
// side puts the window over the dialog: where it covers the least of keepClear (the dialog's
// buttons), then of the dialog.
BesidePlacement placeBeside(QSize size, const QRect& dialog, const QRect& keepClear,
                            const QRect& screen);

}  // namespace kestrine
