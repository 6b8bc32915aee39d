// The log viewer ("ケストリン ログビューア"): `kestrine FILE...` from a file manager or a terminal
// opens a trend window on those logs. It takes no instance lock, searches no device and reads or
// writes no settings file, so it runs beside a logger that is sampling in the same folder.
#pragma once

#include <QStringList>
#include <functional>

namespace kestrine {

namespace trend {
class TrendWindow;
}

// Runs the viewer until its window is closed or the session ends (SIGTERM, SIGINT, SIGHUP); 0 then.
// prepare, when given, sees the window once it has been asked to open the files.
int runLogViewer(int argc, char** argv, const QStringList& files,
                 const std::function<void(trend::TrendWindow&)>& prepare = {});

}  // namespace kestrine
