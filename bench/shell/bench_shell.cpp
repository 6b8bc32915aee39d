// Start-up time and idle load of the program, run from a scratch copy of the program folder
// without devices: from the start of the process to the first monitor window shown, and the CPU
// the shown window takes while no run is active. Prints each figure beside its target.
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
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kProgramDir = QStringLiteral(KESTRINE_PROGRAM_DIR);
const QString kDriver = QStringLiteral(KESTRINE_SHELL_DRIVER);
constexpr int kStarts = 7;
constexpr int kIdleMs = 3000;

void report(const char* figure, double value, const char* unit, const char* target, bool met) {
  std::printf("figure %-48s %10.3f %-3s target %-10s %s\n", figure, value, unit, target,
              met ? "met" : "MISSED");
}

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
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  std::vector<double> startSeconds;
  double idleShare = 0;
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
    startSeconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    if (i == kStarts - 1) {
      const double before = cpuSeconds(process.processId());
      QThread::msleep(kIdleMs);
      idleShare = (cpuSeconds(process.processId()) - before) / (kIdleMs / 1000.0);
    }
    process.terminate();
    process.waitForFinished(10000);
  }
  std::sort(startSeconds.begin(), startSeconds.end());
  const double median = startSeconds[startSeconds.size() / 2];
  report("start to monitor window shown, no devices (median)", median, "s", "<= 0.5",
         median <= 0.5);
  report("CPU while idle, share of one core", idleShare * 100.0, "%", "< 10", idleShare < 0.10);
  return 0;
}
