// The program's own start-up and shutdown, run from a copy of the program folder by the start-up
// tests and the benchmark, telling on stdout what happened:
//   progress N        the progress bar took the value N
//   shown V           the first monitor window (view mode V) is shown
//   painted V         that window's first paint is done
//   running           a run started with --run is under way
//   recovered N       N log files were written from the run journal
//   modal             a modal window is open (told once)
//   box B...          a message box opened with the buttons B (OK, Cancel, Yes, No in turn)
//   flash STATE       the configuration writer reached STATE (see below)
//   qt TEXT           with --qt-text: Qt's own title of its colour chooser, as translated
//   viewer            log files on the command line opened the log viewer's window
//   status TEXT       the viewer's status line shows TEXT (told at each change)
// With --run it presses the start control of the monitor window once it is shown. With
// --flash=STATE it opens the configuration writer over the monitor window, searches and writes,
// answering OK to every box until STATE: "confirm" (the confirmation is open), "unplug" (the
// unplug message is open) or "written" (both answered, the writer still open). With
// --close-viewer it closes the viewer's window once its status line names what it read. With
// --block-on=PATH it says "blocking" once the run is under way (or the window shown, without
// --run) and then opens PATH on the user-interface thread, blocking, as a reader stuck on a FIFO.
#include <fcntl.h>
#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "shell/form2.h"
#include "shell/startup/demo_screenshots.h"
#include "shell/startup/form1.h"
#include "shell/startup/program.h"
#include "trend/trend_window.h"

namespace {

void say(const char* format, int value = 0) {
  std::printf(format, value);
  std::putchar('\n');
  std::fflush(stdout);
}

void sayText(const QString& text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

// Drives the configuration writer to `target`, telling every box and the state reached.
void driveFlashWrite(kestrine::Form1& form, kestrine::MonitorWindow* window,
                     const QString& target) {
  form.openFlashWrite(*window);
  QWidget* writer = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("FormFrashWrite")) writer = top;
  if (!writer) return;
  auto* search = writer->findChild<QPushButton*>(QStringLiteral("Bt_Search"));
  auto* write = writer->findChild<QPushButton*>(QStringLiteral("Bt_Write"));
  // Polled: a box's own loop runs the timer, which the box does not hold up.
  auto* watch = new QTimer(writer);
  QObject::connect(watch, &QTimer::timeout, [=, seen = QPointer<QWidget>()]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (target == QLatin1String("written") && !search->isEnabled() && !write->isEnabled()) {
        sayText(QStringLiteral("flash written"));
        watch->stop();
      }
      return;
    }
    if (box == seen) return;
    seen = box;
    QStringList buttons;
    for (auto kind : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
      if (QAbstractButton* button = box->button(kind)) buttons << button->text();
    sayText(QStringLiteral("box ") + buttons.join(QLatin1Char(' ')));
    const bool confirm = box->text().contains(QStringLiteral("よろしいですか"));
    if (confirm && target == QLatin1String("confirm")) {
      sayText(QStringLiteral("flash confirm"));
      watch->stop();
    } else if (!confirm && target == QLatin1String("unplug")) {
      sayText(QStringLiteral("flash unplug"));
      watch->stop();
    } else {
      box->button(QMessageBox::Ok)->click();
    }
  });
  watch->start(50);
  search->click();
  QTimer::singleShot(0, write, &QPushButton::click);
}

// Tells once when the window has been painted: after the first paint event of any of its widgets,
// at the next turn of the event loop, once the whole paint is done.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(kestrine::MonitorWindow* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != window_)
      return false;
    qApp->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { say("painted %d", window_->viewCh()); });
    return false;
  }

 private:
  kestrine::MonitorWindow* window_;
};

}  // namespace

int main(int argc, char** argv) {
  bool run = false;
  bool qtText = false;
  bool closeViewer = false;
  QString flash;
  QByteArray blockOn;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--block-on=", 11) == 0) blockOn = argv[i] + 11;
    run = run || std::strcmp(argv[i], "--run") == 0;
    qtText = qtText || std::strcmp(argv[i], "--qt-text") == 0;
    closeViewer = closeViewer || std::strcmp(argv[i], "--close-viewer") == 0;
    if (std::strncmp(argv[i], "--flash=", 8) == 0) flash = QString::fromLatin1(argv[i] + 8);
  }

  const auto watchViewer = [closeViewer](kestrine::trend::TrendWindow& window) {
    sayText(QStringLiteral("viewer"));
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, &window,
                     [&window, closeViewer, shown = QString()]() mutable {
                       const QString text = window.statusText();
                       if (text == shown) return;
                       shown = text;
                       sayText(QStringLiteral("status ") + text);
                       if (closeViewer && !text.isEmpty()) window.close();
                     });
    watch->start(20);
  };

  // Blocks for good: only the end watch can end the program now.
  const auto block = [blockOn] {
    if (blockOn.isEmpty()) return;
    say("blocking");
    const int fd = ::open(blockOn.constData(), O_RDONLY | O_CLOEXEC);
    say("unblocked %d", fd);
  };
  const auto watchLogger = [run, qtText, flash, block](kestrine::Form1& form) {
    QObject::connect(form.progressWindow()->ProgressBar1, &QProgressBar::valueChanged,
                     [](int value) { say("progress %d", value); });
    // A modal box runs its own event loop, which runs this timer too.
    auto* boxWatch = new QTimer(&form);
    QObject::connect(boxWatch, &QTimer::timeout, [boxWatch] {
      if (!QApplication::activeModalWidget()) return;
      say("modal");
      boxWatch->stop();
    });
    boxWatch->start(20);
    QObject::connect(&form, &kestrine::Form1::journalRecovered, [](const QStringList& files) {
      say("recovered %d", static_cast<int>(files.size()));
    });
    QObject::connect(&form, &kestrine::Form1::started, [&form, run, qtText, flash, block] {
      kestrine::MonitorWindow* window = form.activeMonitorWindow();
      say("shown %d", window ? window->viewCh() : 0);
      if (window) new FirstPaint(window);
      if (qtText) sayText(QStringLiteral("qt ") + QColorDialog::tr("Select Color"));
      if (!flash.isEmpty() && window) {
        QTimer::singleShot(0, window,
                           [&form, window, flash] { driveFlashWrite(form, window, flash); });
        return;
      }
      if (!run || !window) {
        if (window) QTimer::singleShot(0, window, block);
        return;
      }
      // Reports from inside the run, whose loop lets timers run once per pass.
      auto* watch = new QTimer(window);
      QObject::connect(watch, &QTimer::timeout, [window, watch, block, ticks = 0]() mutable {
        if (window->RxFlag() == 1 && ++ticks == 3) {
          say("running");
          watch->stop();
          block();
        }
      });
      watch->start(100);
      QTimer::singleShot(0, window, [window] { kestrine::pressStartControl(*window); });
    });
  };
  return kestrine::runProgram(argc, argv, watchLogger, watchViewer);
}
