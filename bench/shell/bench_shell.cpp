// Start-up time and idle load of the program, run from a scratch copy of the program folder
// without devices: from the start of the process to the first monitor window shown and to its
// first paint done, and the CPU the shown window takes while no run is active. Every figure is
// the spread over several starts, on the offscreen platform and (run again by itself) under Xvfb.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "bench/support/xvfb.h"

namespace {

const QString kProgramDir = QStringLiteral(KESTRINE_PROGRAM_DIR);
const QString kDriver = QStringLiteral(KESTRINE_SHELL_DRIVER);
constexpr int kStarts = 7;
constexpr int kIdleMs = 1000;

// User and system time of a process so far, in seconds.
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which is in parentheses and may hold blanks.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool waitForLine(QProcess& process, const QByteArray& prefix) {
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    while (process.canReadLine())
      if (process.readLine().startsWith(prefix)) return true;
    if (process.state() == QProcess::NotRunning) return false;
    process.waitForReadyRead(5);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string platform = kestrine::bench::platformName().toStdString();
  {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder, runtime, noDevices;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* file : {"liborv100.so", "liborv_usb_io.so", "liborv_usb_probe.so"})
      QFile::copy(kProgramDir + QLatin1Char('/') + QLatin1String(file),
                  folder.filePath(QLatin1String(file)));
    const QString driver = folder.filePath(QStringLiteral("kestrine_driver"));
    QFile::copy(kDriver, driver);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("KESTRINE_HID_SIM_DIR"), noDevices.path());

    kestrine::bench::reportLoadAverage(("before the start-up figures, " + platform).c_str());
    std::vector<double> shownSeconds, paintedSeconds, idlePercent;
    for (int i = 0; i < kStarts; ++i) {
      QProcess process;
      process.setProcessEnvironment(env);
      QElapsedTimer clock;
      clock.start();
      process.start(driver);
      if (!waitForLine(process, "shown")) {
        std::fprintf(stderr, "the program did not show its window\n");
        return 1;
      }
      shownSeconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
      if (!waitForLine(process, "painted")) {
        std::fprintf(stderr, "the program did not paint its window\n");
        return 1;
      }
      paintedSeconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
      const double before = cpuSeconds(process.processId());
      QThread::msleep(kIdleMs);
      idlePercent.push_back(100.0 * (cpuSeconds(process.processId()) - before) /
                            (kIdleMs / 1000.0));
      process.terminate();
      process.waitForFinished(10000);
    }
    const auto atMostHalfASecond = [](double median) { return median <= 0.5; };
    std::printf(
        "   (stand-in: the test driver runs the program's own start-up, without devices)\n");
    kestrine::bench::reportSpread(
        ("start to monitor window shown, no devices, " + platform).c_str(), shownSeconds, "s",
        "<= 0.5 s", atMostHalfASecond);
    kestrine::bench::reportSpread(("start to first paint done, no devices, " + platform).c_str(),
                                  paintedSeconds, "s", "<= 0.5 s", atMostHalfASecond);
    kestrine::bench::reportSpread(("CPU while idle, share of one core, " + platform).c_str(),
                                  idlePercent, "%", "< 10 %",
                                  [](double median) { return median < 10.0; });
    kestrine::bench::reportLoadAverage(("after the start-up figures, " + platform).c_str());
  }
  return kestrine::bench::runAgainUnderXvfb(argc, argv, 0);
}
