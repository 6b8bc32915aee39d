/*
 * Turns the step list into flags and delays in the constructor, then waits for Form1's started
 * signal to act on them, so the object must exist before the form's Load runs. begin() opens the
 * trend window, arms the timers for the modal boxes and presses the start control last.
 * holdModal() runs each box in an event loop of its own and ends it by timer.
 */
#include "shell/startup/auto_run.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "shell/startup/demo_screenshots.h"
#include "shell/startup/form1.h"

namespace kestrine {

namespace {

void tell(const char* what) {
  std::printf("kestrine: %s\n", what);
  std::fflush(stdout);
}

}  // namespace

AutoRun::AutoRun(Form1& form, const QString& steps) : QObject(&form), form_(form) {
  for (const QString& step : steps.split(u',', Qt::SkipEmptyParts)) {
    const QString name = step.section(u'=', 0, 0).trimmed();
    // A step without a whole number, such as "box" or "box=x", leaves ok false and the delay at
    // -1, so no box is armed; box=0 does arm one.
    bool ok = false;
    const int seconds = step.section(u'=', 1).toInt(&ok);
    if (name == QLatin1String("trend")) trend_ = true;
    if (name == QLatin1String("start")) start_ = true;
    if (name == QLatin1String("box") && ok) box_after_s_ = seconds;
    if (name == QLatin1String("file") && ok) file_after_s_ = seconds;
  }
  connect(&form_, &Form1::started, this, [this] {
    // After the start-up has returned, as the demo does.
    QTimer::singleShot(0, this, [this] { begin(); });
  });
}

void AutoRun::begin() {
  MonitorWindow* window = form_.activeMonitorWindow();
  if (!window) return;
  if (trend_) {
    if (auto* open = window->findChild<QAction*>(QStringLiteral("menu_trend"))) {
      open->trigger();
      tell("trend window open");
    }
  }
  if (!start_) return;
  // Armed before the press: today the run's loop lives inside the press and runs these timers
  // between its passes.
  if (box_after_s_ >= 0) holdModal(false, box_after_s_);
  if (file_after_s_ >= 0) holdModal(true, file_after_s_);
  tell("run started");
  pressStartControl(*window);
}

void AutoRun::holdModal(bool fileDialog, int afterSeconds) {
  QTimer::singleShot(afterSeconds * 1000, this, [this, fileDialog] {
    MonitorWindow* window = form_.activeMonitorWindow();
    if (fileDialog) {
      QFileDialog dialog(window, QStringLiteral("ログを開く"));
      QTimer::singleShot(kModalMs, &dialog, &QFileDialog::reject);
      tell("file dialog open");
      dialog.exec();
      tell("file dialog closed");
    } else {
      QMessageBox box(QMessageBox::Information, QStringLiteral("ケストリン"),
                      QStringLiteral("ベンチマーク"), QMessageBox::Ok, window);
      QTimer::singleShot(kModalMs, &box, [&box] { box.done(QMessageBox::Ok); });
      tell("box open");
      // With box=2,file=4 the file dialog opens inside this loop: the box is dismissed at 7 s, but
      // exec() returns only once the dialog's own loop has ended at 9 s.
      box.exec();
      tell("box closed");
    }
  });
}

}  // namespace kestrine
