/*
 * Gives windows their keyboard behaviour. The two bind functions install a KeyFilter that turns
 * Enter and Escape into button clicks or a close callback. setReadingTabOrder() collects the
 * controls that take Tab, has readingOrder() sort them into rows, and returns the first one, which
 * can then be handed to showFocused().
 */
#include "window_keys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <numeric>
#include <utility>

namespace kestrine {

namespace {

bool isEnter(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Watches the key presses that reach the window: those its controls did not take.
class KeyFilter : public QObject {
 public:
  // The filter is a child of the window it watches, so the window's destruction ends it and no
  // caller has to keep it.
  KeyFilter(QWidget& window, std::function<bool(int)> onKey)
      : QObject(&window), window_(window), on_key_(std::move(onKey)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the numeric keypad carries KeypadModifier; without this mask it would count as a
    // modified key and be ignored.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    return on_key_(key->key());
  }

 private:
  QWidget& window_;
  std::function<bool(int)> on_key_;
};

void press(QAbstractButton* button) {
  if (button && button->isEnabled() && button->isVisible()) button->click();
}

}  // namespace

void bindDialogKeys(QWidget& window, QAbstractButton* ok, QAbstractButton* cancel) {
  new KeyFilter(window, [&window, ok, cancel](int key) {
    if (key == Qt::Key_Escape) {
      // The key counts as taken even when press() finds the button null, disabled or hidden, so
      // the window's own Escape handling does not run in its place.
      press(cancel);
      return true;
    }
    if (!isEnter(key)) return false;
    QWidget* focus = window.focusWidget();
    // A focused button is what the operator means, as on the desktop's dialogs.
    if (auto* button = qobject_cast<QPushButton*>(focus); button && button != ok) {
      press(button);
      return true;
    }
    press(ok);
    return true;
  });
}

void bindCloseKeys(QWidget& window, std::function<void()> close) {
  new KeyFilter(window, [close = std::move(close)](int key) {
    if (key != Qt::Key_Escape && !isEnter(key)) return false;
    close();
    return true;
  });
}

// Returns indices into places, not positions: sorts by top edge, cuts the result into rows, then
// sorts each row by left edge.
std::vector<int> readingOrder(const std::vector<QRect>& places) {
  std::vector<int> byTop(places.size());
  std::iota(byTop.begin(), byTop.end(), 0);
  std::stable_sort(byTop.begin(), byTop.end(), [&](int a, int b) {
    return places[a].top() != places[b].top() ? places[a].top() < places[b].top()
                                              : places[a].left() < places[b].left();
  });
  std::vector<int> order;
  order.reserve(places.size());
  std::size_t start = 0;
  while (start < byTop.size()) {
    const QRect& head = places[byTop[start]];
    // A control joins the row when its centre is no lower than the bottom of the row's first
    // control. With a head at top 10, height 20 (bottom 29), one at top 14 of the same height has
    // its centre at 23 and joins; one at top 40 has it at 49 and starts the next row.
    std::size_t end = start + 1;
    while (end < byTop.size() && places[byTop[end]].center().y() <= head.bottom()) ++end;
    std::stable_sort(byTop.begin() + start, byTop.begin() + end,
                     [&](int a, int b) { return places[a].left() < places[b].left(); });
    order.insert(order.end(), byTop.begin() + start, byTop.begin() + end);
    start = end;
  }
  return order;
}

QWidget* setReadingTabOrder(QWidget& window) {
  std::vector<QWidget*> controls;
  std::vector<QRect> places;
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (child->isWindow() || !(child->focusPolicy() & Qt::TabFocus)) continue;
    // A widget whose focus goes to another (a tab widget's to its bar) is reached through it.
    if (child->focusProxy()) continue;
    controls.push_back(child);
    // Children may sit in nested containers, so their corners are mapped to window coordinates
    // before they are compared.
    places.emplace_back(child->mapTo(&window, QPoint()), child->size());
  }
  const std::vector<int> order = readingOrder(places);
  for (std::size_t k = 1; k < order.size(); ++k)
    QWidget::setTabOrder(controls[order[k - 1]], controls[order[k]]);
  return order.empty() ? nullptr : controls[order.front()];
}

void showFocused(QWidget& window, QWidget* first) {
  // Shown first, because isVisible() below is false for each child of a hidden window and the
  // remembered focus would be passed over.
  window.show();
  window.raise();
  window.activateWindow();
  if (QWidget* focus = window.focusWidget(); focus && focus->isVisible() && focus->isEnabled())
    focus->setFocus(Qt::ActiveWindowFocusReason);
  else if (first)
    first->setFocus(Qt::ActiveWindowFocusReason);
  else
    window.setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace kestrine
