// A Mosquitto of the bench's own on a free loopback port, anonymous and without persistence:
// the publisher's far end while its cost is measured.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <chrono>
#include <thread>

#include "tests/publish/publish_fixture.h"

namespace kestrine::bench {

class Mosquitto {
 public:
  explicit Mosquitto(const QString& folder) {
    port_ = test::freePort();
    QFile conf(folder + QStringLiteral("/mosquitto.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return;
    // Run as root, Mosquitto would turn into the user "mosquitto", who cannot read this file.
    const passwd* self = ::getpwuid(::getuid());
    conf.write(
        QStringLiteral("user %1\nallow_anonymous true\nlog_dest none\nlistener %2 127.0.0.1\n")
            .arg(QString::fromLocal8Bit(self ? self->pw_name : "root"))
            .arg(port_)
            .toUtf8());
    conf.close();
    process_.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()});
    if (!process_.waitForStarted()) return;
    for (int i = 0; i < 1200 && process_.state() == QProcess::Running && !test::listening(port_);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    up_ = test::listening(port_);
  }
  ~Mosquitto() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  Mosquitto(const Mosquitto&) = delete;
  Mosquitto& operator=(const Mosquitto&) = delete;

  bool up() const { return up_; }
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }

 private:
  int port_ = 0;
  bool up_ = false;
  QProcess process_;
};

}  // namespace kestrine::bench
