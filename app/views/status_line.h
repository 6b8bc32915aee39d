// The status line TB_Status. A text wider than the line (a narrow window with lost devices or a
// failed log file) is shown from its start, then moves along until its end has been shown, and
// starts again: the operator reads all of it in every view. The whole text is also its tooltip.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <cstdint>

namespace kestrine {

struct TickerPace {
  int holdMs = 2500;  // at the start and at the end
  int pixelsPerSecond = 40;
};

// How far (pixels) a text of textWidth is moved to the left in a line of lineWidth, elapsedMs
// after it was shown: 0 for a text that fits.
int tickerOffset(int64_t elapsedMs, int textWidth, int lineWidth, TickerPace pace = {});

class StatusLine : public QLineEdit {
  Q_OBJECT

 public:
  explicit StatusLine(QWidget* parent = nullptr);

  // Shows text from its start (and moving when it does not fit), with tip (the whole text when
  // none is given) as tooltip.
  void showStatus(const QString& text, const QString& tip = {});

  // Pixels the text is moved to the left now.
  int offset() const;
  // Whether the text moves: it is wider than the line.
  bool moving() const { return step_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int textRoom() const;
  // Shows the text again, from its start or where it is (a changed count).
  void restart(bool fromStart);

  QElapsedTimer shown_;
  QTimer step_;
};

}  // namespace kestrine
