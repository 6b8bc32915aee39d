// The four monitor windows, one per view mode.
#pragma once

#include <memory>

#include "views/led_views.h"
#include "views/monitor_window.h"
#include "views/value_views.h"

namespace kestrine {

// The loaded (hidden) window of view mode viewCh: 1 FormView_LED1, 2 FormView_LED2,
// 3 FormView_Value1, 4 FormView_Value2; any other mode gets FormView_LED1.
std::unique_ptr<MonitorWindow> createMonitorWindow(int viewCh, const AppObjects& objects,
                                                   MonitorCommands& commands);

}  // namespace kestrine
