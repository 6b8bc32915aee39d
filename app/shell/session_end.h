// Turns SIGTERM, SIGINT and SIGHUP (logging out, a shutdown, Ctrl+C) into a Qt signal on the
// user-interface thread, through a pipe that the signal handler writes to, and makes sure the
// program ends soon after whatever holds it up.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace kestrine {

// From the first of these signals the program ends within this time, whatever a thread waits
// for; ended so, its exit status is kEndedByDeadline.
inline constexpr int kEndDeadlineMs = 2500;
inline constexpr int kEndedByDeadline = 3;

class SessionEndWatcher : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; the destructor gives the signals their default action back. One
  // watcher at a time.
  explicit SessionEndWatcher(QObject* parent = nullptr);
  ~SessionEndWatcher() override;

 signals:
  // The session asks the program to end; signalNumber is the last one received.
  void endRequested(int signalNumber);

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
};

// From now on, as long as owner lives, every modal box that opens is answered as by its escape
// key as soon as its own event loop runs: a box opened while the program ends (a dialog's last
// message as it closes) would otherwise wait for an operator.
void answerModalBoxes(QObject* owner);

// Answers the modal box as by its escape key.
void answerModalBox(QWidget* box);

}  // namespace kestrine
