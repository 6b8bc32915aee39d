// The demo on a machine without a display: the program runs in a virtual display nobody sees, so
// it starts a run by itself and keeps saving pictures of its window for the newcomer to open.
// Like KESTRINE_HID_SIM_DIR, a facility of the demo and the tests, not of the operator.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace kestrine {

class Form1;
class MonitorWindow;

// Names the folder the pictures go to.
inline constexpr const char* kDemoScreenshotsVariable = "KESTRINE_DEMO_SCREENSHOTS";

// Presses the window's start control as the operator's click does; nothing when it is disabled.
void pressStartControl(MonitorWindow& window);

// Once the first monitor window is up: saves it as kestrine-started.png, presses its start
// control, and then every few seconds saves the window again, as kestrine-running.png while a run
// is under way. Each file is told on stdout the first time it is written.
class DemoScreenshots : public QObject {
 public:
  DemoScreenshots(Form1& form, QString folder);

  static constexpr int kIntervalMs = 3000;

 private:
  void save();

  Form1& form_;
  QString folder_;
  QTimer timer_;
  QSet<QString> told_;
};

}  // namespace kestrine
