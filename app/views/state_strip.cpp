/*
 * Draws the run's states as rows of an icon and a wrapping label inside a status bar. The
 * constructor builds one row per Item value, and show() then updates a row only if its item
 * differs from the one kept in items_. A changed text can wrap to another number of lines, so
 * show() announces new geometry and the size hints recompute the height from the layout of body_.
 * body_ lies outside the status bar's own layout, so resizeEvent has to place it.
 */
#include "views/state_strip.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>

#include "look/fonts.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int32_t kStripBack = 0x303030;
constexpr int32_t kStripText = 0xE8E8E8;
constexpr int kIconSize = 10;

// Off grey, good green, warning amber, fault magenta (the lost device's colour): told apart by
// shape too, for whoever cannot tell the colours apart.
QPixmap levelIcon(StateLevel level) {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF box(1, 1, kIconSize - 2, kIconSize - 2);
  switch (level) {
    case StateLevel::Off:
      // The ring is stroked, not filled. Its 1.5 pixel pen reaches 0.75 beyond the outline, and
      // the inset box keeps that within the 10 pixel pixmap.
      painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.5));
      painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
      break;
    case StateLevel::Good:
      painter.setBrush(QColor(0x30, 0xD0, 0x30));
      painter.drawEllipse(box);
      break;
    case StateLevel::Warning: {
      painter.setBrush(QColor(0xFF, 0xB0, 0x20));
      const QPointF triangle[] = {
          {box.center().x(), box.top()}, box.bottomRight(), box.bottomLeft()};
      painter.drawPolygon(triangle, 3);
      break;
    }
    case StateLevel::Fault:
      painter.setBrush(QColor(0xFF, 0x30, 0xFF));
      painter.drawRect(box);
      break;
  }
  return pixmap;
}

}  // namespace

const char* stateItemName(StateStrip::Item which) {
  // Indexed by StateStrip::Item, so the names must stay in the order of the enum; kItems itself
  // has no entry.
  static constexpr const char* kNames[] = {"State_Log", "State_Protection", "State_Devices",
                                           "State_Publish", "State_Settings"};
  return kNames[which];
}

StateStrip::StateStrip(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StateStrip"));
  setAccessibleName(QStringLiteral("状態"));
  setSizeGripEnabled(false);
  setAutoFillBackground(true);
  setBackColor(this, kStripBack);
  // The items live in a body of their own: the status bar's layout is for its messages.
  body_ = new QWidget(this);
  auto* rows = new QVBoxLayout(body_);
  rows->setContentsMargins(4, 2, 4, 3);
  rows->setSpacing(1);
  for (int i = 0; i < kItems; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    QLabel* icon = new QLabel(body_);
    icon->setFixedSize(kIconSize, kIconSize + 4);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    icon->setPixmap(levelIcon(StateLevel::Off));
    QLabel* text = new QLabel(body_);
    text->setObjectName(QLatin1String(stateItemName(static_cast<Item>(i))));
    text->setFont(gothicFont(9));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored lets the label shrink below its text's width and wrap, so a long state text does not
    // force the window wider.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setForeColor(text, kStripText);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    rows->addLayout(row);
    icons_[i] = icon;
    texts_[i] = text;
    // Settings must start hidden here: an empty item equals the initial one in items_, so show()
    // would return before it reaches the visibility step.
    if (i == Settings) {
      icon->hide();
      text->hide();
    }
  }
}

bool StateStrip::show(Item which, const StateItem& item) {
  StateItem& shown = items_[which];
  // Callers can pass an item at every refresh; an equal one costs no repaint, layout or tooltip
  // change.
  if (shown == item) return false;
  const bool textChanged = shown.text != item.text;
  if (shown.level != item.level || icons_[which]->pixmap().isNull())
    icons_[which]->setPixmap(levelIcon(item.level));
  QLabel* text = texts_[which];
  text->setText(item.text);
  text->setAccessibleName(item.text);
  text->setToolTip(item.details);
  text->setAccessibleDescription(item.details);
  shown = item;
  if (which == Settings) {
    icons_[which]->setVisible(!item.text.isEmpty());
    text->setVisible(!item.text.isEmpty());
  }
  // A change of level or details alone leaves the height as it was, so only a new text asks for a
  // new layout.
  if (textChanged) updateGeometry();
  return textChanged;
}

int StateStrip::heightForWidth(int width) const {
  // Hidden rows take no space in the layout, so the strip grows by the settings row only while
  // that is shown.
  return body_->layout()->totalHeightForWidth(width);
}

void StateStrip::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  body_->setGeometry(rect());
}

void StateStrip::paintEvent(QPaintEvent*) {
  // The background only: the status bar's own frame and message would show through the items.
}

QSize StateStrip::sizeHint() const {
  // The width the strip was given: the window's, which the strip never widens.
  const int width =
      maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth() : std::max(this->width(), 200);
  return {width, heightForWidth(width)};
}

QSize StateStrip::minimumSizeHint() const {
  // With the hint as minimum, a layout has no leave to squeeze the height below what the wrapped
  // rows need.
  return sizeHint();
}

}  // namespace kestrine
