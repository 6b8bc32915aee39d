// The program's run from the instance test to the end of the event loop.
#pragma once

#include <functional>

namespace kestrine {

class Form1;
namespace trend {
class TrendWindow;
}

// --help and --version print and end (0) before anything else; log files named on the command
// line open in the log viewer (log_viewer.h). Otherwise it ends at once (0) when another instance
// runs, with 1 when the library check failed, else with the event loop's result. prepare, when
// given, sees the start-up form before its start-up runs; prepareViewer sees the viewer's window.
int runProgram(int argc, char** argv, const std::function<void(Form1&)>& prepare = {},
               const std::function<void(trend::TrendWindow&)>& prepareViewer = {});

}  // namespace kestrine
