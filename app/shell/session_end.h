// Turns SIGTERM, SIGINT and SIGHUP (logging out, a shutdown, Ctrl+C) into a Qt signal on the
// user-interface thread, through a pipe that the signal handler writes to.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrine {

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

}  // namespace kestrine
