// One panel of a value window (a channel or a pin: background, value, statistics, bit LEDs)
// painted by one widget in one pass. The named controls it shows stay real widgets holding their
// captions, colours, fonts and places, but in a layer Qt never paints: Qt's painting of some 200
// small overlapping widgets one by one cost a display refresh 2 to 3 ms.
#pragma once

#include <QWidget>
#include <vector>

namespace kestrine {

// The layer of the controls that panels paint: a child of parent at its origin, so the controls'
// geometry is in parent's coordinates; never painted and transparent to the mouse.
QWidget* makeControlLayer(QWidget* parent);

class ChannelPanel : public QWidget {
  Q_OBJECT

 public:
  // controls: children of a control layer of parent, bottom first, as they would be stacked. The
  // panel covers them all; where none is, it shows parent's background.
  ChannelPanel(QWidget* parent, std::vector<QWidget*> controls);

  // A control shows something else. Labels tell nothing when their text changes, so whoever sets
  // a caption calls this; changes of colour, font, place or visibility the panel sees itself.
  void controlChanged(const QWidget* control);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paintControl(QPainter& painter, const QWidget& control) const;

  std::vector<QWidget*> controls_;
  // What changed since the last paint, in the panel's coordinates.
  QRect pending_;
};

}  // namespace kestrine
