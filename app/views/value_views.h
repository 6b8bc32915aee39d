// The two value windows: engineering values as large numbers in coloured panels, with the
// maximum, minimum and average when analysis is on.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "views/monitor_window.h"

namespace kestrine {

class ChannelPanel;
class NumberTextWidths;

// What the two value windows share: each panel is painted by one ChannelPanel, which the captions
// written during a run ask to repaint, and a statistic wider than its label shows fewer digits,
// with the full value in its tooltip.
class ValueWindow : public MonitorWindow {
  Q_OBJECT

 public:
  using MonitorWindow::MonitorWindow;
  ~ValueWindow() override;

  void setValueText(int index, const QString& text) override;
  void setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                          const QString& average) override;

 protected:
  void deviceLookChanged(int index) override;
  // The panels of device `index`: one per digital channel, six per probe.
  virtual std::pair<int, int> devicePanels(int index) const = 0;
  std::vector<QWidget*> deviceControls(int index) const override;

  // The painter of each of panels_, same index.
  std::vector<ChannelPanel*> panel_painters_;

  // Makes panel n's unit label "Lb_View_Unit(n)" in layer, beside its value label as built,
  // and returns it for the panel's painter.
  QLabel* addUnitLabel(QWidget* layer, int n);
  // The unit right of the value, on its baseline and in its colour, the value label narrowed to
  // make room; without a unit the label is hidden and the value label has its whole place.
  void showUnit(int index, const QString& unit, int32_t colour);

 private:
  // A statistic in as many significant digits as its label holds, the full text in the tooltip
  // when digits were dropped (the log keeps every digit).
  void showStatistic(int index, QLabel* label, const QString& text);

  // Of the statistics labels' font, made when first needed.
  std::unique_ptr<NumberTextWidths> statistic_widths_;
  // Same index as panels_: the unit labels, and where each value label goes without a unit.
  std::vector<QLabel*> unit_labels_;
  std::vector<QRect> value_places_;
};

// View mode 3: the 16 digital channels, each with its eight input bits as small LEDs.
class FormView_Value1 : public ValueWindow {
  Q_OBJECT

 public:
  FormView_Value1(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;
  std::pair<int, int> devicePanels(int index) const override { return {index, index + 1}; }
};

// View mode 4: the 48 analog pins, six per probe, in eight probe rows.
class FormView_Value2 : public ValueWindow {
  Q_OBJECT

 public:
  FormView_Value2(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;
  std::pair<int, int> devicePanels(int index) const override { return {6 * index, 6 * index + 6}; }
  std::vector<QWidget*> deviceControls(int index) const override;

 private:
  std::vector<QLineEdit*> probe_texts_;
};

}  // namespace kestrine
