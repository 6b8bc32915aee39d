#include "views/channel_panel.h"

#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <memory>
#include <utility>

#include "views/number_glyphs.h"

namespace kestrine {

namespace {

// The glyphs of the fonts labels paint numbers in, made once per font for every panel: all
// windows paint at one resolution.
const NumberGlyphs& numberGlyphs(const QFont& font, const QPaintDevice* device) {
  static QHash<QFont, std::shared_ptr<const NumberGlyphs>> glyphs;
  auto found = glyphs.constFind(font);
  if (found == glyphs.constEnd())
    found = glyphs.insert(font, std::make_shared<const NumberGlyphs>(font, device));
  return **found;
}

}  // namespace

QWidget* makeControlLayer(QWidget* parent) {
  auto* layer = new QWidget(parent);
  layer->setObjectName(QStringLiteral("controlLayer"));
  // The controls keep their geometry, palette, font, text and visibility, but Qt paints none of
  // them: it skips a widget whose updates are off and clips everything to an empty layer. An
  // opaque layer also keeps Qt from collecting their opaque areas each time an LED changes.
  layer->setGeometry(0, 0, 0, 0);
  layer->setUpdatesEnabled(false);
  layer->setAttribute(Qt::WA_OpaquePaintEvent);
  layer->setAttribute(Qt::WA_TransparentForMouseEvents);
  return layer;
}

ChannelPanel::ChannelPanel(QWidget* parent, std::vector<QWidget*> controls)
    : QWidget(parent), controls_(std::move(controls)) {
  QRect covered;
  for (QWidget* control : controls_) {
    covered |= control->geometry();
    control->installEventFilter(this);
  }
  setGeometry(covered);
  // The panel paints every pixel it covers, so Qt paints nothing under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChannelPanel::controlChanged(const QWidget* control) {
  // A panel that is not shown is painted whole when it is.
  if (!isVisible()) return;
  const QRect changed = control->geometry().translated(-pos());
  if (pending_.contains(changed)) return;
  // One rectangle around what changed: a region of many small ones costs Qt more than it saves.
  pending_ |= changed;
  update(pending_);
}

void ChannelPanel::paintEvent(QPaintEvent* event) {
  pending_ = QRect();
  QPainter painter(this);
  const QWidget* under = parentWidget();
  painter.fillRect(event->rect(), under->palette().brush(under->backgroundRole()));
  for (const QWidget* control : controls_) {
    if (control->isHidden()) continue;
    if (event->region().intersects(control->geometry().translated(-pos())))
      paintControl(painter, *control);
  }
}

// What the control paints of itself: its background when it fills one, and the plain-text
// caption of a label, placed by the label's style and cut at the label's edges.
void ChannelPanel::paintControl(QPainter& painter, const QWidget& control) const {
  const QRect at = control.geometry().translated(-pos());
  if (control.autoFillBackground())
    painter.fillRect(at, control.palette().brush(control.backgroundRole()));
  const auto* label = qobject_cast<const QLabel*>(&control);
  if (!label || label->text().isEmpty()) return;
  const QString text = label->text();
  const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  const int flags =
      QStyle::visualAlignment(direction, label->alignment()) |
      (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
  const QRect textRect = label->contentsRect().translated(at.topLeft());
  painter.setClipRect(at);
  // Most numbers need no text layout; the style draws the rest, and disabled labels.
  if (label->isEnabled()) {
    painter.setPen(label->palette().color(label->foregroundRole()));
    if (numberGlyphs(label->font(), this).draw(painter, textRect, flags, text)) {
      painter.setClipping(false);
      return;
    }
  }
  // Setting a font resolves it again: most labels of a panel share one.
  if (!(painter.font() == label->font())) painter.setFont(label->font());
  label->style()->drawItemText(&painter, textRect, flags, label->palette(), label->isEnabled(),
                               text, label->foregroundRole());
  painter.setClipping(false);
}

bool ChannelPanel::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  // The controls get no mouse: the panel shows the tooltip of the topmost one under the pointer.
  const auto* help = static_cast<QHelpEvent*>(event);
  const QPoint at = help->pos() + pos();
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    const QWidget* control = *it;
    if (control->isHidden() || !control->geometry().contains(at)) continue;
    if (control->toolTip().isEmpty()) break;
    QToolTip::showText(help->globalPos(), control->toolTip(), this,
                       control->geometry().translated(-pos()));
    return true;
  }
  QToolTip::hideText();
  event->ignore();
  return true;
}

bool ChannelPanel::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
      controlChanged(static_cast<QWidget*>(watched));
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine
