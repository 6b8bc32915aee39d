/*
 * Turns a view mode number into its monitor window and hands it to the caller as an owning base
 * pointer; mode 1 has no case and comes out of the default.
 */
#include "views/monitor_views.h"

namespace kestrine {

std::unique_ptr<MonitorWindow> createMonitorWindow(int viewCh, const AppObjects& objects,
                                                   MonitorCommands& commands) {
  switch (viewCh) {
    case 2:
      return std::make_unique<FormView_LED2>(objects, commands);
    case 3:
      return std::make_unique<FormView_Value1>(objects, commands);
    case 4:
      return std::make_unique<FormView_Value2>(objects, commands);
    default:
      return std::make_unique<FormView_LED1>(objects, commands);
  }
}

}  // namespace kestrine
