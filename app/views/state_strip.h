// The state strip under every monitor window: the run's states at a glance, one line each (more
// when the window is narrow), never moving, so every word is readable whole at any window size.
// Each item's text is its accessible name and its details its tooltip. It is the window's status
// bar, so the window's client area stays what the views lay out, and the main window gives the
// strip the height its items need at the window's width.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <array>

#include "views/run_states.h"

namespace kestrine {

class StateStrip : public QStatusBar {
  Q_OBJECT

 public:
  // Settings shows only while a settings file was set aside; the others always.
  enum Item { Log, Protection, Devices, Publishing, Settings, kItems };

  explicit StateStrip(QWidget* parent = nullptr);

  // Shows the item; returns whether its text changed.
  bool show(Item which, const StateItem& item);
  const StateItem& item(Item which) const { return items_[which]; }
  QLabel* label(Item which) const { return texts_[which]; }

  // The strip's height follows its width: items wrap rather than being cut.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* body_ = nullptr;
  std::array<QLabel*, kItems> icons_{};
  std::array<QLabel*, kItems> texts_{};
  std::array<StateItem, kItems> items_{};
};

// The object names of the items' text labels: "State_Log", "State_Protection", ...
const char* stateItemName(StateStrip::Item which);

}  // namespace kestrine
