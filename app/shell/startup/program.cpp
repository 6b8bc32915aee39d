#include "shell/startup/program.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "shell/command_line.h"
#include "shell/instance_lock.h"
#include "look/japanese_texts.h"
#include "shell/shell_resources.h"
#include "shell/startup/auto_run.h"
#include "shell/startup/demo_screenshots.h"
#include "shell/startup/form1.h"
#include "shell/startup/log_viewer.h"

namespace kestrine {

int runProgram(int argc, char** argv, const std::function<void(Form1&)>& prepare,
               const std::function<void(trend::TrendWindow&)>& prepareViewer) {
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.request) {
    case CommandLineRequest::Help:
      std::fputs(helpText().toUtf8().constData(), stdout);
      return 0;
    case CommandLineRequest::Version:
      std::fputs(versionText().toUtf8().constData(), stdout);
      return 0;
    case CommandLineRequest::View:
      // Before the instance lock: the viewer runs beside a logger of the same settings folder.
      return runLogViewer(argc, argv, commandLine.files, prepareViewer);
    case CommandLineRequest::Run:
      break;
  }
  // Before the application object: a second instance touches neither the window system nor a file.
  InstanceLock lock;
  if (!lock.tryLock()) return 0;

  QApplication app(argc, argv);
  // Windows are hidden and shown while the program runs (the dialogs, a change of view mode);
  // only the monitor window's close ends it.
  app.setQuitOnLastWindowClosed(false);
  installQtJapanese(app);
  ensureShellResources();
  app.setWindowIcon(QIcon(QStringLiteral(":/images/kestrine.png")));

  Form1 form;
  if (const QString folder = qEnvironmentVariable(kDemoScreenshotsVariable); !folder.isEmpty())
    new DemoScreenshots(form, folder);
  if (const QString steps = qEnvironmentVariable(kAutoRunVariable); !steps.isEmpty())
    new AutoRun(form, steps);
  if (prepare) prepare(form);
  if (!form.Load()) return 1;
  return app.exec();
}

}  // namespace kestrine
