// The program's own start-up and shutdown, run from a copy of the program folder by the start-up
// tests and the benchmark, telling on stdout what happened:
//   progress N        the progress bar took the value N
//   shown V           the first monitor window (view mode V) is shown
//   running           a run started with --run is under way
//   recovered N       N log files were written from the run journal
// With --run it presses the start control of the monitor window once it is shown.
#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "shell/form2.h"
#include "shell/startup/demo_screenshots.h"
#include "shell/startup/form1.h"
#include "shell/startup/program.h"

namespace {

void say(const char* format, int value = 0) {
  std::printf(format, value);
  std::putchar('\n');
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool run = false;
  for (int i = 1; i < argc; ++i) run = run || std::strcmp(argv[i], "--run") == 0;

  return kestrine::runProgram(argc, argv, [run](kestrine::Form1& form) {
    QObject::connect(form.progressWindow()->ProgressBar1, &QProgressBar::valueChanged,
                     [](int value) { say("progress %d", value); });
    QObject::connect(&form, &kestrine::Form1::journalRecovered, [](const QStringList& files) {
      say("recovered %d", static_cast<int>(files.size()));
    });
    QObject::connect(&form, &kestrine::Form1::started, [&form, run] {
      kestrine::MonitorWindow* window = form.activeMonitorWindow();
      say("shown %d", window ? window->viewCh() : 0);
      if (!run || !window) return;
      // Reports from inside the run, whose loop lets timers run once per pass.
      auto* watch = new QTimer(window);
      QObject::connect(watch, &QTimer::timeout, [window, watch, ticks = 0]() mutable {
        if (window->RxFlag() == 1 && ++ticks == 3) {
          say("running");
          watch->stop();
        }
      });
      watch->start(100);
      QTimer::singleShot(0, window, [window] { kestrine::pressStartControl(*window); });
    });
  });
}
