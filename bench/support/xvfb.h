// Benchmarks of painting measure on the offscreen platform and on a real X server: the X server's
// round trips and image transfers cost what the offscreen platform leaves out.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace kestrine::bench {

// The platform this run paints on, for the figures' names.
inline QByteArray platformName() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  return platform.isEmpty() ? QByteArrayLiteral("default") : platform;
}

// Runs this benchmark once more under xvfb-run with the xcb platform, unless this run is that one
// or xvfb-run is missing; its figures go to the same output. Returns the worse exit status.
inline int runAgainUnderXvfb(int argc, char** argv, int status) {
  if (qgetenv("QT_QPA_PLATFORM") == "xcb") return status;
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfbRun.isEmpty()) {
    std::printf("xvfb-run not found: no figures on an X server\n");
    return status;
  }
  std::fflush(stdout);
  QStringList args{QStringLiteral("-a"), QString::fromLocal8Bit(argv[0])};
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QProcess xvfb;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  xvfb.setProcessEnvironment(env);
  xvfb.setProcessChannelMode(QProcess::ForwardedChannels);
  xvfb.start(xvfbRun, args);
  if (!xvfb.waitForFinished(-1) || xvfb.exitStatus() != QProcess::NormalExit) return 1;
  return std::max(status, xvfb.exitCode());
}

}  // namespace kestrine::bench
