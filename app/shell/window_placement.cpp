#include "window_placement.h"

#include <QScreen>
#include <QWidget>

namespace kestrine {

void moveCentred(QWidget& window, const QWidget* owner) {
  const QRect around = owner ? owner->frameGeometry() : window.screen()->availableGeometry();
  window.move(around.center() - window.rect().center());
}

}  // namespace kestrine
