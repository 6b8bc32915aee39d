#include "shell/startup/log_viewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

#include "look/japanese_texts.h"
#include "shell/session_end.h"
#include "shell/shell_resources.h"
#include "shell/startup/demo_screenshots.h"
#include "trend/trend_window.h"

namespace kestrine {

namespace {

// With KESTRINE_DEMO_SCREENSHOTS, the viewer's window is saved as kestrine-viewer.png every few
// seconds (told on stdout the first time), so that a run without a display shows what it drew.
void keepSavingPictures(trend::TrendWindow& window, const QString& folder) {
  QDir().mkpath(folder);
  const QString path = folder + QStringLiteral("/kestrine-viewer.png");
  auto* timer = new QTimer(&window);
  QObject::connect(timer, &QTimer::timeout, &window, [&window, path, told = false]() mutable {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !window.grab().save(&file, "PNG") || !file.commit())
      return;
    if (told) return;
    told = true;
    std::printf("kestrine: the log viewer's window, saved again every %d s: %s\n",
                DemoScreenshots::kIntervalMs / 1000, QFile::encodeName(path).constData());
    std::fflush(stdout);
  });
  timer->start(DemoScreenshots::kIntervalMs);
}

}  // namespace

int runLogViewer(int argc, char** argv, const QStringList& files,
                 const std::function<void(trend::TrendWindow&)>& prepare) {
  QApplication app(argc, argv);
  installQtJapanese(app);
  ensureShellResources();
  app.setWindowIcon(QIcon(QStringLiteral(":/images/kestrine.png")));

  // Nothing to save: the end of the session only closes the window, a file dialog with it.
  SessionEndWatcher watcher;
  QObject::connect(&watcher, &SessionEndWatcher::endRequested, &app, &QCoreApplication::quit);

  // No settings record, no device objects, no engine: the series take their names and comments
  // from the logs themselves.
  QPointer<trend::TrendWindow> window = trend::openTrendWindow(trend::TrendSources{}, nullptr);
  window->openLogs(files);
  if (const QString folder = qEnvironmentVariable(kDemoScreenshotsVariable); !folder.isEmpty())
    keepSavingPictures(*window, folder);
  if (prepare) prepare(*window);
  // The window deletes itself when closed, the last window: the loop ends then.
  const int result = app.exec();
  // Its render thread is joined before the application object goes.
  delete window.data();
  return result;
}

}  // namespace kestrine
