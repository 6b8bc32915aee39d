#pragma once

class QWidget;

namespace kestrine {

// Moves window so that it is centred on owner's frame, or on its screen's free area when there is
// no owner.
void moveCentred(QWidget& window, const QWidget* owner);

}  // namespace kestrine
