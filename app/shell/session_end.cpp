#include "session_end.h"

#include <fcntl.h>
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

namespace kestrine {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};

extern "C" void onEndSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe already carries a request; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = savedErrno;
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
