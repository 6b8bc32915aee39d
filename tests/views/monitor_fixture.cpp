/*
 * Builds monitor windows on settings, devices and an engine owned by the fixture, drives a run
 * through the start and stop controls, and reads the outcome back from CSV logs and widget
 * colours. The click on the start control returns only when the run is over, so run() queues the
 * stop before it clicks. OperatorAnswers and NoDevicesAttached change state of the whole process,
 * the message box handler and an environment variable, and undo it in their destructors, so their
 * lifetimes must nest.
 */
#include "monitor_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "views/view_style.h"

namespace kestrine::test {

namespace {

constexpr const char* kSimulatorFolder = "KESTRINE_HID_SIM_DIR";
// No run of these tests lasts more than a second.
constexpr int kRunLimitMs = 15000;

}  // namespace

int FakeCommands::count(const QString& command) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const Call& call) { return call.command == command; }));
}

OperatorAnswers::OperatorAnswers(QMessageBox::StandardButton answer) {
  // The handler writes into this object through `this`, so it may stay installed only while the
  // object lives.
  previous_ = setMessageBoxHandler([this, answer](const MessageBoxRequest& request) {
    shown.push_back(request);
    return answer;
  });
}

OperatorAnswers::~OperatorAnswers() {
  setMessageBoxHandler(previous_);
}

NoDevicesAttached::NoDevicesAttached() {
  qputenv(kSimulatorFolder, folder_.path().toUtf8());
}

NoDevicesAttached::~NoDevicesAttached() {
  qunsetenv(kSimulatorFolder);
}

MonitorFixture::MonitorFixture() {
  formBG.journalFolder = logs.filePath(QStringLiteral(".journal"));
  // The clear comes first, because it would wipe the log folder settings made after it.
  device.Param_ALL_Clear();
  device.t_LogSaveFilePath_mode = 2;
  device.t_LogSaveFilePath = logs.path();
  usbIo.Param_ALL_Clear();
  probe.Param_ALL_Clear();
}

std::unique_ptr<MonitorWindow> MonitorFixture::open(int viewCh) {
  device.t_ViewCh = viewCh;
  return createMonitorWindow(viewCh, {&device, &usbIo, &probe, &formBG}, commands);
}

void MonitorFixture::run(MonitorWindow& window, const std::function<void()>& during, int afterMs) {
  QWidget* stop = control(window, QStringLiteral("Pic_Disconnect"));
  bool stopped = false;
  QTimer stopper;
  stopper.setSingleShot(true);
  // `during` may block, for instance in a modal box. The stop control is then pressed only once it
  // has returned.
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (during) during();
    click(stop);
    stopped = true;
  });
  stopper.start(afterMs);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Nothing but the stop control can end a run: one that ignores it would hang the test run.
  QObject::connect(&watchdog, &QTimer::timeout,
                   [] { qFatal("the run did not end at the stop control"); });
  watchdog.start(kRunLimitMs);
  click(control(window, QStringLiteral("Pic_Connect")));
  EXPECT_TRUE(stopped) << "the start control returned before the stop control was pressed";
}

std::vector<double> loggedTimes(const QString& folder) {
  std::vector<double> times;
  QStringList files = QDir(folder).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  files.sort();
  for (const QString& name : files) {
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : file.readAll().split('\n')) {
      // A row counts when the text before its first " , " is a number: "12.5 , 3" gives comma 4
      // and the time 12.5. Headings and blank lines fail one of the two checks and are skipped.
      const int comma = line.indexOf(" , ");
      bool number = false;
      const double time = comma > 0 ? line.left(comma).trimmed().toDouble(&number) : 0.0;
      if (number) times.push_back(time);
    }
  }
  return times;
}

// Times of 0, 10, 35 and 40 give 25. Fewer than two rows give 0, so callers check for an empty log
// first.
double longestGap(const std::vector<double>& times) {
  double gap = 0.0;
  for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
  return gap;
}

QString indexed(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

void click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QAction* menuAction(const QWidget& window, const char* name) {
  return control<QAction>(window, QLatin1String(name));
}

// Compares pixels, since two pixmaps with the same content need not share one handle.
bool shows(const QLabel* picture, ButtonPicture which) {
  return picture->pixmap().toImage() == buttonPicture(which).toImage();
}

int32_t background(const QWidget* widget) {
  return backColorOf(widget);
}

int32_t foreground(const QWidget* widget) {
  // A line edit paints its text with the Text role, a label with WindowText.
  const auto role = qobject_cast<const QLineEdit*>(widget) ? QPalette::Text : QPalette::WindowText;
  return bgrValue(widget->palette().color(role));
}

}  // namespace kestrine::test
