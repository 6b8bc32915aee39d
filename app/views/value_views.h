// The two value windows: engineering values as large numbers in coloured panels, with the
// maximum, minimum and average when analysis is on.
#pragma once

#include <vector>

#include "views/monitor_window.h"

namespace kestrine {

// View mode 3: the 16 digital channels, each with its eight input bits as small LEDs.
class FormView_Value1 : public MonitorWindow {
  Q_OBJECT

 public:
  FormView_Value1(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;
};

// View mode 4: the 48 analog pins, six per probe, in eight probe rows.
class FormView_Value2 : public MonitorWindow {
  Q_OBJECT

 public:
  FormView_Value2(const AppObjects& objects, MonitorCommands& commands);

 protected:
  QString caption() const override;
  void applySettings() override;

 private:
  std::vector<QLineEdit*> probe_texts_;
};

}  // namespace kestrine
