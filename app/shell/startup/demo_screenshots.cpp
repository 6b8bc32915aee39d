/*
 * Plays the operator: pressStartControl() sends a synthetic click to the start control, and
 * DemoScreenshots saves a picture at the started signal, clicks once the event loop is back in
 * control, and saves again at each timer tick. The connection is made in the constructor, so the
 * object has to exist before Form1's Load emits the signal. save() picks the file name from the
 * window's run flag and remembers which files it has told.
 */
#include "shell/startup/demo_screenshots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPixmap>
#include <QSaveFile>
#include <cstdio>
#include <utility>

#include "shell/startup/form1.h"

namespace kestrine {

// Both events are delivered by direct call, so this returns only after the control's handlers
// have, including a run whose loop lives inside the click.
void pressStartControl(MonitorWindow& window) {
  auto* control = window.findChild<QWidget*>(QStringLiteral("Pic_Connect"));
  if (!control) return;
  const QPointF at = QRectF(control->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(control, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(control, &release);
}

DemoScreenshots::DemoScreenshots(Form1& form, QString folder)
    : QObject(&form), form_(form), folder_(std::move(folder)) {
  QDir().mkpath(folder_);
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &DemoScreenshots::save);
  connect(&form_, &Form1::started, this, [this] {
    save();
    timer_.start();
    // After the start-up has returned: the run's loop lives inside the start control's click.
    QTimer::singleShot(0, this, [this] {
      if (MonitorWindow* window = form_.activeMonitorWindow()) pressStartControl(*window);
    });
  });
}

void DemoScreenshots::save() {
  MonitorWindow* window = form_.activeMonitorWindow();
  if (!window || !window->isVisible()) return;
  const bool running = window->RxFlag() == 1;
  const QString path = folder_ + (running ? QStringLiteral("/kestrine-running.png")
                                          : QStringLiteral("/kestrine-started.png"));
  // Written whole under another name first: a viewer never opens half a picture.
  QSaveFile file(path);
  // On failure the uncommitted QSaveFile leaves the previous picture as it was, and the next tick
  // tries again.
  if (!file.open(QIODevice::WriteOnly) || !window->grab().save(&file, "PNG") || !file.commit())
    return;
  if (told_.contains(path)) return;
  told_.insert(path);
  const QByteArray shown = QFile::encodeName(path);
  if (running)
    std::printf("kestrine: the window during the run, saved again every %d s: %s\n",
                kIntervalMs / 1000, shown.constData());
  else
    std::printf("kestrine: the window as it started: %s\n", shown.constData());
  std::fflush(stdout);
}

}  // namespace kestrine
