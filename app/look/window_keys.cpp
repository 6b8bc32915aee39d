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
  KeyFilter(QWidget& window, std::function<bool(int)> onKey)
      : QObject(&window), window_(window), on_key_(std::move(onKey)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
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
    std::size_t end = start + 1;
    // Two share a row when each one's middle lies within the other's height: a frame beside its
    // title's check box, or a large frame beside an icon, are rows of their own.
    const auto sameRow = [&](const QRect& other) {
      return other.center().y() <= head.bottom() && head.center().y() >= other.top() &&
             head.center().y() <= other.bottom();
    };
    while (end < byTop.size() && sameRow(places[byTop[end]])) ++end;
    std::stable_sort(byTop.begin() + start, byTop.begin() + end,
                     [&](int a, int b) { return places[a].left() < places[b].left(); });
    order.insert(order.end(), byTop.begin() + start, byTop.begin() + end);
    start = end;
  }
  return order;
}

namespace {

// The controls inside parent in reading order, a frame's controls together: each child in the
// order its place gives, the controls inside it right after it. A control laid over a frame (the
// check box on a frame's title line) is the frame's title and comes before the frame's controls.
void collectInReadingOrder(const QWidget& parent, std::vector<QWidget*>& controls) {
  std::vector<QWidget*> children;
  std::vector<QRect> places;
  for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    children.push_back(child);
    places.push_back(child->geometry());
  }
  // A widget whose focus goes to another (a tab widget's to its bar) is reached through it.
  const auto take = [&](QWidget* child) {
    if ((child->focusPolicy() & Qt::TabFocus) && !child->focusProxy()) controls.push_back(child);
  };
  const auto isFrame = [](const QWidget* child) {
    return !child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
  };
  const std::vector<int> order = readingOrder(places);
  std::vector<bool> taken(children.size(), false);
  for (int k : order) {
    const auto index = static_cast<std::size_t>(k);
    if (taken[index]) continue;
    taken[index] = true;
    QWidget* child = children[index];
    take(child);
    if (!isFrame(child)) continue;
    for (int title : order) {
      const auto t = static_cast<std::size_t>(title);
      if (taken[t] || isFrame(children[t]) || !places[t].intersects(places[index])) continue;
      taken[t] = true;
      take(children[t]);
    }
    collectInReadingOrder(*child, controls);
  }
}

}  // namespace

QWidget* setReadingTabOrder(QWidget& window) {
  std::vector<QWidget*> controls;
  collectInReadingOrder(window, controls);
  for (std::size_t k = 1; k < controls.size(); ++k)
    QWidget::setTabOrder(controls[k - 1], controls[k]);
  return controls.empty() ? nullptr : controls.front();
}

void showFocused(QWidget& window, QWidget* first) {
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
