// How the monitor windows' menus open the settings dialogs and the configuration writer: each
// opens a fresh dialog centred on the window and disables the window until the dialog closes.
#pragma once

#include <QWidget>

namespace kestrine {

class MonitorWindow;
class MonitorCommands;

// FormCommonSetting; commands give it the monitor window of another view mode.
QWidget* openCommonSetting(MonitorWindow& window, MonitorCommands& commands);

// FormOption1 from the digital windows, FormOptionAN from the analog window.
QWidget* openChannelSetting(MonitorWindow& window);

// FormFrashWrite, with the program's message boxes.
QWidget* openFlashWrite(MonitorWindow& window);

}  // namespace kestrine
