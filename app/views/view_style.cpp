#include "view_style.h"

#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace kestrine {

void setBackColor(QWidget* widget, int32_t colour) {
  const QColor wanted = bgrColor(colour);
  QPalette palette = widget->palette();
  // The display refresh repaints many LEDs with their unchanged colour; a palette change costs
  // an event and a repaint, so only a real change is applied.
  if (palette.color(widget->backgroundRole()) == wanted && widget->autoFillBackground()) return;
  palette.setColor(widget->backgroundRole(), wanted);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void setForeColor(QWidget* widget, int32_t colour) {
  const QColor wanted = bgrColor(colour);
  QPalette palette = widget->palette();
  const auto role = qobject_cast<QLineEdit*>(widget) ? QPalette::Text : QPalette::WindowText;
  if (palette.color(role) == wanted) return;
  palette.setColor(QPalette::WindowText, wanted);
  palette.setColor(QPalette::Text, wanted);
  widget->setPalette(palette);
}

int32_t backColorOf(const QWidget* widget) {
  return bgrValue(widget->palette().color(widget->backgroundRole()));
}

}  // namespace kestrine
