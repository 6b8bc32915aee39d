/*
 * Scrolls a read-only line's text sideways when it is wider than the line. The position is not
 * stored: offset() derives it from the time since shown_ was started, and the step_ timer merely
 * asks for repaints, so late ticks make the motion coarser but not slower. Showing, resizing and
 * new texts go through restart(), which decides whether the timer runs.
 */
#include "views/status_line.h"

#include "views/run_states.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace kestrine {

namespace {

constexpr int kStepMs = 50;
constexpr int kMargin = 2;

}  // namespace

int tickerOffset(int64_t elapsedMs, int textWidth, int lineWidth, TickerPace pace) {
  const int overflow = textWidth - lineWidth;
  if (overflow <= 0 || pace.pixelsPerSecond <= 0 || elapsedMs < 0) return 0;
  // Rounded up so the text does not reach its end early. An overflow of 100 at 40 pixels a second
  // takes 2500 ms; with holds of 2500 the cycle is 7500 ms, and at 3500 ms the offset is 40.
  const int64_t travelMs =
      (int64_t{overflow} * 1000 + pace.pixelsPerSecond - 1) / pace.pixelsPerSecond;
  const int64_t hold = std::max(0, pace.holdMs);
  // The overflow is at least 1 here, so travelMs is too, and the divisor is not 0 even without
  // holds.
  const int64_t phase = elapsedMs % (hold + travelMs + hold);
  if (phase < hold) return 0;
  if (phase >= hold + travelMs) return overflow;
  return static_cast<int>((phase - hold) * pace.pixelsPerSecond / 1000);
}

StatusLine::StatusLine(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  step_.setInterval(kStepMs);
  connect(&step_, &QTimer::timeout, this, [this] { update(); });
}

void StatusLine::showStatus(const QString& text, const QString& tip) {
  // A count that changed is no new text: a line on its way must not go back to its start.
  const bool samePlace = shown_.isValid() && sameShape(this->text(), text);
  // Comes after the comparison above, which needs the old text.
  setText(text);
  setCursorPosition(0);
  setToolTip(tip.isEmpty() ? text : tip);
  setAccessibleName(text);
  restart(!samePlace);
}

int StatusLine::textRoom() const {
  return std::max(0, contentsRect().width() - 2 * kMargin);
}

int StatusLine::offset() const {
  return tickerOffset(shown_.isValid() ? shown_.elapsed() : 0,
                      fontMetrics().horizontalAdvance(text()), textRoom());
}

void StatusLine::restart(bool fromStart) {
  // Without this the clock runs on, and a changed count leaves the text where it was.
  if (fromStart) shown_.start();
  // The line repaints only while its text moves.
  const bool moves = isVisible() && fontMetrics().horizontalAdvance(text()) > textRoom();
  if (moves && !step_.isActive()) step_.start();
  if (!moves) step_.stop();
  update();
}

void StatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.fillRect(rect(), palette().color(QPalette::Base));
  painter.setPen(palette().color(QPalette::Text));
  painter.setClipRect(area.adjusted(kMargin, 0, -kMargin, 0));
  // The offset moves the left edge out past the clip: at 40, drawing starts 38 pixels left of the
  // area.
  painter.drawText(
      area.adjusted(kMargin - offset(), 0, 0, 0),
      static_cast<int>((alignment() & Qt::AlignVertical_Mask) | Qt::AlignLeft | Qt::TextSingleLine),
      text());
}

void StatusLine::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  restart(true);
}

void StatusLine::hideEvent(QHideEvent* event) {
  QLineEdit::hideEvent(event);
  step_.stop();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // A new width changes the overflow and with it the cycle, so the old time would make the text
  // jump.
  restart(true);
}

}  // namespace kestrine
