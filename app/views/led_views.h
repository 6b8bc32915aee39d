// The two LED windows: the 128 input bits of the 16 digital I/O devices as coloured LEDs.
#pragma once

#include <vector>

#include "views/monitor_window.h"

namespace kestrine {

// View mode 1: a compact window with a text box per device and its eight LEDs.
class FormView_LED1 : public MonitorWindow {
  Q_OBJECT

 public:
  FormView_LED1(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;
  std::vector<QWidget*> deviceControls(int index) const override;

 private:
  std::vector<QLineEdit*> device_texts_;
};

// View mode 2: a large borderless window with a panel per device and a comment beside every bit.
class FormView_LED2 : public MonitorWindow {
  Q_OBJECT

 public:
  FormView_LED2(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;
  std::vector<QWidget*> deviceControls(int index) const override;

 private:
  std::vector<QLabel*> device_captions_;
  std::vector<QLabel*> bit_comments_;
};

}  // namespace kestrine
