#include "session_end.h"

#include <fcntl.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/thread_name.h"

namespace kestrine {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
// Posted by the handler, waited for by the end watch.
sem_t g_ending;

extern "C" void onEndSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already carries a request; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  sem_post(&g_ending);
  errno = savedErrno;
}

// The orderly end (the run stopped, its log and the settings written) may wait for something that
// never comes: a thread blocked on a broker, a file, a device. From the first signal on, the
// program ends within kEndDeadline whatever it waits for; rows not yet in a log file are in the
// run journal, which the next start writes out.
void watchTheEnd() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signalNumber : kSignals) sigaddset(&ending, signalNumber);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  nameThisThread("kes-end-watch");
  while (sem_wait(&g_ending) != 0) {
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kEndDeadlineMs / 1000;
  deadline.tv_nsec += (kEndDeadlineMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
  static constexpr char kSaid[] =
      "kestrine: 終了処理が時間内に終わらないため、ここで終了します"
      " (ログに書かれていない行は次の起動でジャーナルから書き出されます)\n";
  [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  _exit(kEndedByDeadline);
}

class ModalBoxAnswerer : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || !widget->isModal()) return false;
    // Queued: the box is answered from inside its own loop, which runs whatever timer or handler
    // opened it.
    QMetaObject::invokeMethod(
        widget, [box = QPointer<QWidget>(widget)] { answerModalBox(box); }, Qt::QueuedConnection);
    return false;
  }
};

}  // namespace

void answerModalBoxes(QObject* owner) {
  static QPointer<ModalBoxAnswerer> installed;
  if (installed) return;
  installed = new ModalBoxAnswerer(owner);
  QCoreApplication::instance()->installEventFilter(installed);
}

void answerModalBox(QWidget* box) {
  if (!box || !box->isVisible()) return;
  if (auto* dialog = qobject_cast<QDialog*>(box))
    dialog->reject();
  else
    box->close();
}

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
  // One watch for the process: it outlives every watcher, and ends with the process.
  static std::once_flag watching;
  std::call_once(watching, [] {
    sem_init(&g_ending, 0, 0);
    std::thread(watchTheEnd).detach();
  });
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SessionEndWatcher::drain);
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kSignals) sigaction(signalNumber, &action, nullptr);
}

SessionEndWatcher::~SessionEndWatcher() {
  if (g_pipe[0] < 0) return;
  for (int signalNumber : kSignals) std::signal(signalNumber, SIG_DFL);
  delete notifier_;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void SessionEndWatcher::drain() {
  unsigned char bytes[16];
  int last = 0;
  ssize_t n;
  while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0) last = bytes[n - 1];
  if (last) emit endRequested(last);
}

}  // namespace kestrine
