// The real program end to end: `kestrine` from a scratch copy of the program folder, its window
// shown on an X server (Xvfb), a run started by itself (KESTRINE_AUTO_RUN) logging at a 1 ms
// period on 16 simulated boards (kestrine-hidsim) until SIGTERM ends it. Its rows come from the log
// files it wrote, read back with the trend's log reader; its CPU from /proc. Beside it, in the same
// bench run and under the same load, a bare loop exchanges with one simulated board as fast as it
// can: the devices' own limit. Loaded runs have 8 busy threads beside them.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/end_to_end/pipelined_loop.h"
#include "bench/support/figures.h"
#include "bench/support/mosquitto.h"
#include "orv_usb_io/orv_usb_io.h"
#include "settings/elm327_info.h"
#include "settings/file_save_system.h"
#include "tests/support/simulated_devices.h"
#include "trend/log_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::test::SimulatedDevices;
namespace bench = kestrine::bench;

const QString kProgramDir = QStringLiteral(KESTRINE_PROGRAM_DIR);
const QStringList kProgramFiles = {QStringLiteral("kestrine"), QStringLiteral("liborv100.so"),
                                   QStringLiteral("liborv_usb_io.so"),
                                   QStringLiteral("liborv_usb_probe.so")};
constexpr int kBoards = 16;
constexpr int kBusyThreads = 8;
// Rows logged before this elapsed time are the run's start-up, left out of the figures.
constexpr double kWarmUpMs = 1000.0;

int rounds() {
  const int n = qEnvironmentVariableIntValue("KESTRINE_BENCH_ROUNDS");
  return n > 0 ? n : 3;
}

// Seconds of the quiet and loaded runs; longer with KESTRINE_BENCH_SECONDS (the goal's own
// length is 10 minutes).
// KESTRINE_BENCH_PARTS=steady,loaded,atonce,slowboard,waiting,workbook,publish,publishloaded runs
// only those parts.
bool runs(const char* part) {
  const QStringList parts =
      qEnvironmentVariable("KESTRINE_BENCH_PARTS").split(u',', Qt::SkipEmptyParts);
  return parts.isEmpty() || parts.contains(QLatin1String(part));
}

int runSeconds() {
  const int n = qEnvironmentVariableIntValue("KESTRINE_BENCH_SECONDS");
  return n > 0 ? n : 15;
}

// Threads that spin for as long as they live: a machine that is busy with something else.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One board, opened through the digital I/O library, read as fast as it answers.
class BareBoard {
 public:
  explicit BareBoard(const std::string& folder) {
    setenv("KESTRINE_HID_SIM_DIR", folder.c_str(), 1);
    handles_.fill(-1);
    map_.fill(-1);
    start_bit_.fill(1);
    length_.fill(8);
    opened_ = search_USBIO(handles_.data(), map_.data(), kBoards, in_len_.data(), out_len_.data(),
                           ORV_USBIO_VALIDATE);
  }
  ~BareBoard() { close_All_USBIO(handles_.data(), kBoards + 1); }

  bool opened() const { return opened_ == 1; }

  // Exchanges per second over `seconds`.
  double rate(double seconds) {
    const Clock::time_point start = Clock::now();
    long exchanges = 0;
    double elapsed = 0.0;
    do {
      recive_USBIO(handles_.data(), map_.data(), kBoards, in_len_.data(), out_len_.data(),
                   port_bytes_.data(), port_bits_.data(), start_bit_.data(), length_.data(),
                   make_data_.data(), make_bits_.data(), reverse_.data(), turn_.data());
      ++exchanges;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return exchanges / elapsed;
  }

 private:
  int32_t opened_ = 0;
  std::array<int32_t, kBoards + 1> handles_{}, map_{}, in_len_{}, out_len_{}, port_bytes_{},
      start_bit_{}, length_{}, make_data_{}, reverse_{}, turn_{};
  std::array<int32_t, 129> port_bits_{}, make_bits_{};
};

// An X server of the bench's own; it can be stopped and continued.
class XServer {
 public:
  XServer() {
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1280x1024x24")});
    server_.start();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !server_.canReadLine() &&
           server_.state() != QProcess::NotRunning)
      server_.waitForReadyRead(100);
    const QByteArray number = server_.readLine().trimmed();
    if (!number.isEmpty()) display_ = QStringLiteral(":") + QString::fromLatin1(number);
  }
  ~XServer() {
    cont();
    server_.terminate();
    server_.waitForFinished(5000);
  }
  const QString& display() const { return display_; }
  void stop() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
  void cont() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }

 private:
  QProcess server_;
  QString display_;
};

// User and system time of a process so far, in seconds (every thread of it).
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches so far of the process's thread named `name` (each a wake-up after a wait, or
// a turn taken away), or -1 when it has no such thread.
long threadSwitches(qint64 pid, const QString& name) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8()) continue;
    QFile status(tasks.filePath(task + QStringLiteral("/status")));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    long switches = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("voluntary_ctxt_switches:") ||
          line.startsWith("nonvoluntary_ctxt_switches:"))
        switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    return switches;
  }
  return -1;
}

// User and system time so far of the process's thread named `name`, in seconds; -1 when it has
// no such thread.
double threadCpuSeconds(qint64 pid, const QString& name) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.toUtf8()) continue;
    QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

struct Setup {
  int viewCh = 3;
  int format = 2;  // 1 workbook, 2 CSV
  QString autoRun = QStringLiteral("start");
  int seconds = 15;
  // While the run goes on, at its second `at` (from the start), after CPU measuring began.
  std::function<void(XServer&)> during;
  int duringAtS = -1;
  // Goes on past `seconds` until the first full buffer's log file is there, then 3 s more, so
  // that the run holds a buffer switch (up to kSwitchLimitS).
  bool untilBufferSwitch = false;
  // Publishing to a broker on this loopback port (0: off), in this format (publish.conf).
  int publishPort = 0;
  QString publishFormat = QStringLiteral("json");
};

constexpr double kSwitchLimitS = 150.0;

struct Run {
  bool ok = false;
  // Elapsed milliseconds of every row with all boards' values, in order, and of each file's
  // first and last row.
  std::vector<double> times;
  std::vector<std::pair<double, double>> files;
  double cpuShare = 0.0;  // of one core, while measured
  // The sampling thread's context switches while measured, and the measured seconds.
  long samplingSwitches = -1;
  double measuredSeconds = 0.0;
  // The publisher thread's share of one core while measured (-1: none).
  double publisherShare = -1.0;
  // After the warm-up: each series' filled cells per second.
  std::vector<double> filledPerSecond;
  QStringList told;  // the program's stdout
};

Run runProgram(XServer& x, const SimulatedDevices& boards, const Setup& setup) {
  Run run;
  QTemporaryDir folder;
  QDir dir(folder.path());
  for (const QString& file : kProgramFiles)
    if (!QFile::copy(kProgramDir + QLatin1Char('/') + file, dir.filePath(file))) return run;
  dir.mkdir(QStringLiteral("logs"));
  dir.mkdir(QStringLiteral("runtime"));
  QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The settings through the program's own settings code.
  kestrine::ELM327_Info device;
  device.Param_ALL_Clear();
  device.t_ViewCh = setup.viewCh;
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = setup.format;
  device.t_LogSaveFilePath_mode = 2;
  device.t_LogSaveFilePath = dir.filePath(QStringLiteral("logs"));
  device.t_LogSampling = 1;
  if (kestrine::FileSaveSystem(folder.path()).Config_Write(device) !=
      kestrine::FileSaveSystem::kWritten)
    return run;

  if (setup.publishPort > 0) {
    QFile conf(dir.filePath(QStringLiteral("publish.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return run;
    conf.write(QStringLiteral("[mqtt]\nurl=mqtt://127.0.0.1:%1\nstation=bench\nformat=%2\n")
                   .arg(setup.publishPort)
                   .arg(setup.publishFormat)
                   .toUtf8());
  }

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), x.display());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("KESTRINE_HID_SIM_DIR"), QString::fromStdString(boards.folder()));
  env.insert(QStringLiteral("KESTRINE_AUTO_RUN"), setup.autoRun);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
  env.remove(QStringLiteral("KESTRINE_DEMO_SCREENSHOTS"));
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(folder.path());
  // Read as it comes, warnings too: a full pipe would stop the program.
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(dir.filePath(QStringLiteral("kestrine")), {});
  const auto readTold = [&] {
    while (program.canReadLine()) run.told << QString::fromUtf8(program.readLine()).trimmed();
  };
  QDeadlineTimer startDeadline(20000);
  while (!run.told.contains(QStringLiteral("kestrine: run started")) &&
         !startDeadline.hasExpired() && program.state() != QProcess::NotRunning) {
    program.waitForReadyRead(50);
    readTold();
  }
  if (!run.told.contains(QStringLiteral("kestrine: run started"))) {
    program.kill();
    program.waitForFinished(5000);
    return run;
  }
  const Clock::time_point started = Clock::now();
  const auto waitUntil = [&](double seconds) {
    while (std::chrono::duration<double>(Clock::now() - started).count() < seconds) {
      program.waitForReadyRead(20);
      readTold();
    }
  };
  waitUntil(kWarmUpMs / 1000.0);
  const double cpuStart = cpuSeconds(program.processId());
  const long switchesStart = threadSwitches(program.processId(), QStringLiteral("kes-sampling"));
  const double publisherStart =
      threadCpuSeconds(program.processId(), QStringLiteral("kes-publisher"));
  const Clock::time_point measured = Clock::now();
  if (setup.during) {
    waitUntil(setup.duringAtS);
    setup.during(x);
  }
  waitUntil(setup.seconds);
  if (setup.untilBufferSwitch) {
    const QDir logs(dir.filePath(QStringLiteral("logs")));
    double at = setup.seconds;
    while (at < kSwitchLimitS &&
           logs.entryList({QStringLiteral("SD*.csv"), QStringLiteral("SD*.xls")}, QDir::Files)
               .isEmpty())
      waitUntil(at += 0.5);
    waitUntil(at + 3.0);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - measured).count();
  run.cpuShare = 100.0 * (cpuSeconds(program.processId()) - cpuStart) / wall;
  const double publisherEnd =
      threadCpuSeconds(program.processId(), QStringLiteral("kes-publisher"));
  if (publisherStart >= 0 && publisherEnd >= publisherStart)
    run.publisherShare = 100.0 * (publisherEnd - publisherStart) / wall;
  const long switchesEnd = threadSwitches(program.processId(), QStringLiteral("kes-sampling"));
  if (switchesStart >= 0 && switchesEnd >= switchesStart)
    run.samplingSwitches = switchesEnd - switchesStart;
  run.measuredSeconds = wall;
  program.terminate();
  // The run ends and writes its last rows first.
  program.waitForFinished(60000);
  readTold();
  if (program.state() != QProcess::NotRunning) {
    program.kill();
    program.waitForFinished(5000);
    return run;
  }

  const QStringList names = QDir(dir.filePath(QStringLiteral("logs")))
                                .entryList({QStringLiteral("SD*.csv"), QStringLiteral("SD*.xls")},
                                           QDir::Files, QDir::Name);
  double lastTime = 0.0;
  for (const QString& name : names) {
    const kestrine::trend::TrendLog log =
        kestrine::trend::readLogFile(dir.filePath(QStringLiteral("logs/") + name));
    if (log.times.empty()) continue;
    run.files.emplace_back(log.times.front(), log.times.back());
    // Rows on the clock are written whenever a board gave a value: a row counts only when every
    // board's value is in it.
    run.filledPerSecond.resize(log.series.size(), 0.0);
    for (std::size_t r = 0; r < log.rowCount(); ++r) {
      bool full = true;
      for (std::size_t c = 0; c < log.series.size(); ++c) {
        const bool filled = !std::isnan(log.value(r, c));
        full = full && filled;
        if (filled && log.times[r] >= kWarmUpMs) run.filledPerSecond[c] += 1.0;
      }
      if (full) run.times.push_back(log.times[r]);
    }
    lastTime = std::max(lastTime, log.times.back());
  }
  std::sort(run.times.begin(), run.times.end());
  for (double& filled : run.filledPerSecond) filled /= std::max(1.0, lastTime - kWarmUpMs) / 1000.0;
  run.ok = run.times.size() > 1;
  // A publishing run counts only when the publisher was connected at the end.
  if (setup.publishPort > 0) {
    QString strip;
    for (const QString& line : run.told)
      if (line.startsWith(QStringLiteral("kestrine: 配信: "))) strip = line;
    run.ok = run.ok && strip.startsWith(QStringLiteral("kestrine: 配信: 接続中"));
  }
  return run;
}

// Rows per second after the warm-up, up to the last row.
double rowRate(const Run& run) {
  const auto first = std::lower_bound(run.times.begin(), run.times.end(), kWarmUpMs);
  if (first == run.times.end() || run.times.back() <= *first) return 0.0;
  return 1000.0 * static_cast<double>(run.times.end() - first - 1) / (run.times.back() - *first);
}

// Spacings between rows (ms) whose elapsed times lie within [from, to].
std::vector<double> spacings(const Run& run, double from, double to) {
  std::vector<double> out;
  for (std::size_t i = 1; i < run.times.size(); ++i)
    if (run.times[i - 1] >= from && run.times[i] <= to)
      out.push_back(run.times[i] - run.times[i - 1]);
  return out;
}

// The longest spacing (ms) that overlaps [from, to]: the bench's clock starts when the program
// says the run starts, the rows' clock a little later, so a hole may begin before `from`.
double longestAcross(const Run& run, double from, double to) {
  double longest = 0.0;
  for (std::size_t i = 1; i < run.times.size(); ++i)
    if (run.times[i] >= from && run.times[i - 1] <= to)
      longest = std::max(longest, run.times[i] - run.times[i - 1]);
  return longest;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

std::vector<std::string> boardArgs(const char* delayMs) {
  std::vector<std::string> args{"--delay", delayMs};
  for (int n = 0; n < kBoards; ++n) args.push_back("io:" + std::to_string(n) + ",port=counter");
  return args;
}

void failed(const char* what, const Run& run) {
  std::printf("!! %s: the run gave no rows; the program said: %s\n", what,
              run.told.join(QStringLiteral(" | ")).toUtf8().constData());
}

// Rows/s against the bare loop, CPU and row spacing of value-view runs logging CSV at 1 ms; with
// `trendToo`, each round also runs with a trend window open for the share of rows it keeps.
void steadyRuns(XServer& x, bool loaded, bool trendToo) {
  SimulatedDevices one({"--delay", "1", "io:0,port=counter"});
  BareBoard bare(one.folder());
  SimulatedDevices sixteen(boardArgs("1"));
  if (!bare.opened()) {
    std::printf("!! the bare loop's board did not open\n");
    return;
  }
  bench::PipelinedLoop pipelined(sixteen.folder());
  if (pipelined.boards() != kBoards) {
    std::printf("!! the pipelined loop opened %zu boards\n", pipelined.boards());
    return;
  }
  const char* how = loaded ? "beside 8 busy threads" : "quiet";
  std::vector<double> ratio, rows, limit, cpu, p50, p99, p999, longest, trendShare;
  std::vector<double> pipelinedRate, ofPipelined, ofClock, wakeups;
  std::vector<double> switchGaps;
  for (int round = 0; round < rounds(); ++round) {
    std::unique_ptr<BusyThreads> busy;
    if (loaded) busy = std::make_unique<BusyThreads>(kBusyThreads);
    limit.push_back(bare.rate(2.0));
    pipelinedRate.push_back(pipelined.rate(2.0));
    Setup setup;
    setup.seconds = runSeconds();
    // The quiet runs also give the buffer switch of a full CSV buffer.
    setup.untilBufferSwitch = !loaded;
    const Run run = runProgram(x, sixteen, setup);
    if (!run.ok) {
      failed(how, run);
      continue;
    }
    rows.push_back(rowRate(run));
    ratio.push_back(rows.back() / limit.back());
    ofPipelined.push_back(rows.back() / pipelinedRate.back());
    ofClock.push_back(rows.back() / 1000.0);
    cpu.push_back(run.cpuShare);
    if (run.samplingSwitches >= 0 && rows.back() > 0)
      wakeups.push_back(static_cast<double>(run.samplingSwitches) /
                        (rows.back() * run.measuredSeconds));
    const std::vector<double> gaps = spacings(run, kWarmUpMs, run.times.back());
    p50.push_back(percentile(gaps, 0.5));
    p99.push_back(percentile(gaps, 0.99));
    p999.push_back(percentile(gaps, 0.999));
    longest.push_back(percentile(gaps, 1.0));
    for (std::size_t f = 1; f < run.files.size(); ++f)
      switchGaps.push_back((run.files[f].first - run.files[f - 1].second) / p50.back());
    if (trendToo) {
      Setup withTrend = setup;
      withTrend.autoRun = QStringLiteral("trend,start");
      const Run trendRun = runProgram(x, sixteen, withTrend);
      if (trendRun.ok)
        trendShare.push_back(100.0 * rowRate(trendRun) / rows.back());
      else
        failed("with a trend window", trendRun);
    }
  }
  std::printf(
      "-- 16 boards answering after 1 ms, value view on Xvfb, CSV at 1 ms, %s (%d rounds, "
      "%d s runs%s)\n",
      how, rounds(), runSeconds(), loaded ? "" : " or up to the first buffer switch");
  const std::string share = std::string("rows/s / bare one-board loop, ") + how;
  const double goal = loaded ? 0.85 : 0.95;
  bench::reportSpread(share.c_str(), ratio, "x", loaded ? ">= 0.85" : ">= 0.95",
                      [goal](double m) { return m >= goal; });
  bench::reportSpreadOnly((std::string("rows/s, ") + how).c_str(), rows, "1/s");
  bench::reportSpread((std::string("rows/s / the clock (1000/s), ") + how).c_str(), ofClock, "x",
                      loaded ? ">= 0.95" : ">= 0.98",
                      [loaded](double m) { return m >= (loaded ? 0.95 : 0.98); });
  bench::reportSpread((std::string("rows/s / minimal pipelined 16-board loop, ") + how).c_str(),
                      ofPipelined, "x", ">= 0.97", [](double m) { return m >= 0.97; });
  bench::reportSpreadOnly((std::string("minimal pipelined 16-board loop passes/s, ") + how).c_str(),
                          pipelinedRate, "1/s");
  bench::reportSpreadOnly((std::string("bare one-board exchanges/s, ") + how).c_str(), limit,
                          "1/s");
  bench::reportSpread((std::string("process CPU, share of one core, ") + how).c_str(), cpu, "%",
                      "<= 15 %", [](double m) { return m <= 15.0; });
  bench::reportSpread((std::string("sampling thread context switches per row, ") + how).c_str(),
                      wakeups, "", "<= 2", [](double m) { return m <= 2.0; });
  bench::reportSpreadOnly((std::string("row spacing p50, ") + how).c_str(), p50, "ms");
  bench::reportSpreadOnly((std::string("row spacing p99, ") + how).c_str(), p99, "ms");
  if (loaded) {
    bench::reportSpread("row spacing p99.9, beside 8 busy threads", p999, "ms", "<= 3 ms",
                        [](double m) { return m <= 3.0; });
    bench::reportSpread("row spacing max, beside 8 busy threads", longest, "ms", "<= 20 ms",
                        [](double m) { return m <= 20.0; });
  } else {
    bench::reportSpreadOnly("row spacing p99.9, quiet", p999, "ms");
    bench::reportSpreadOnly("row spacing max, quiet", longest, "ms");
  }
  if (!switchGaps.empty())
    bench::reportSpread("longest spacing at a 20001-row buffer switch, CSV", switchGaps, "passes",
                        "<= 2", [](double m) { return m <= 2.0; });
  else if (!loaded)
    std::printf("   (no buffer switch within %.0f s)\n", kSwitchLimitS);
  if (trendToo)
    bench::reportSpread(
        (std::string("rows/s with a trend window, every series ticked / without, ") + how).c_str(),
        trendShare, "%", ">= 98 %", [](double m) { return m >= 98.0; });
}

// Four boards at 1 ms, one of them answering after 20 ms, against four healthy ones: the healthy
// boards keep their rows, the slow one fills its cells at its own pace.
void slowBoardRuns(XServer& x) {
  const auto fourBoards = [](bool slow) {
    std::vector<std::string> args{"--delay", "1"};
    for (int n = 0; n < 4; ++n)
      args.push_back("io:" + std::to_string(n) + ",port=counter" +
                     (slow && n == 3 ? ",delay=20" : ""));
    return args;
  };
  SimulatedDevices healthy(fourBoards(false));
  SimulatedDevices oneSlow(fourBoards(true));
  std::vector<double> share, slowCells;
  for (int round = 0; round < rounds(); ++round) {
    Setup setup;
    setup.seconds = runSeconds();
    const Run all = runProgram(x, healthy, setup);
    const Run withSlow = runProgram(x, oneSlow, setup);
    if (!all.ok || withSlow.filledPerSecond.size() < 4 || all.filledPerSecond.size() < 4) {
      failed("four boards, one slow", withSlow);
      continue;
    }
    double healthyWithSlow = 0.0, healthyAlone = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
      healthyWithSlow += withSlow.filledPerSecond[c];
      healthyAlone += all.filledPerSecond[c];
    }
    share.push_back(healthyWithSlow / healthyAlone);
    slowCells.push_back(withSlow.filledPerSecond[3]);
  }
  std::printf("-- 4 boards at 1 ms, one answering after 20 ms, value view on Xvfb, CSV at 1 ms\n");
  bench::reportSpread("healthy boards' filled rows/s, one slow / all healthy", share, "x",
                      ">= 0.95", [](double m) { return m >= 0.95; });
  bench::reportSpread("the slow board's filled cells/s", slowCells, "1/s", ">= 45",
                      [](double m) { return m >= 45.0; });
}

// Boards that answer at once: the program's own cost per row.
void atOnceRuns(XServer& x) {
  SimulatedDevices sixteen(boardArgs("0"));
  std::vector<double> rows, cpu;
  for (int round = 0; round < rounds(); ++round) {
    Setup setup;
    setup.seconds = runSeconds();
    const Run run = runProgram(x, sixteen, setup);
    if (!run.ok) {
      failed("boards answering at once", run);
      continue;
    }
    rows.push_back(rowRate(run));
    cpu.push_back(run.cpuShare);
  }
  std::printf("-- 16 boards answering at once, value view on Xvfb, CSV at 1 ms, quiet\n");
  // The elapsed times are whole milliseconds: a 1 ms period logs at most 1000 rows a second.
  bench::reportSpread("rows/s, boards answering at once", rows, "1/s", ">= 990",
                      [](double m) { return m >= 990.0; });
  bench::reportSpread("process CPU, boards answering at once", cpu, "%", "<= 30 %",
                      [](double m) { return m <= 30.0; });
}

// The longest row spacing while the window thread waits: a modal box, a file dialog, an X
// server that stops answering while the LEDs change. Goal: two 1 ms periods beyond the boards'
// 1 ms.
void waitingWindowRuns(XServer& x) {
  SimulatedDevices sixteen(boardArgs("1"));
  constexpr int kBoxAtS = 3;
  constexpr int kFileAtS = 10;
  constexpr int kStopAtS = 3;
  static constexpr int kStopS = 6;
  std::vector<double> box, file, stopped;
  for (int round = 0; round < rounds(); ++round) {
    Setup modal;
    modal.autoRun = QStringLiteral("start,box=%1,file=%2").arg(kBoxAtS).arg(kFileAtS);
    modal.seconds = kFileAtS + 7;
    const Run run = runProgram(x, sixteen, modal);
    if (run.ok) {
      box.push_back(longestAcross(run, kBoxAtS * 1000.0, kBoxAtS * 1000.0 + 5000));
      file.push_back(longestAcross(run, kFileAtS * 1000.0, kFileAtS * 1000.0 + 5000));
    } else {
      failed("modal box and file dialog", run);
    }
    Setup leds;
    leds.viewCh = 1;
    leds.seconds = kStopAtS + kStopS + 3;
    leds.duringAtS = kStopAtS;
    leds.during = [](XServer& server) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::seconds(kStopS));
      server.cont();
    };
    const Run ledRun = runProgram(x, sixteen, leds);
    if (ledRun.ok)
      stopped.push_back(longestAcross(ledRun, kStopAtS * 1000.0, (kStopAtS + kStopS) * 1000.0));
    else
      failed("X server stopped", ledRun);
  }
  std::printf("-- the window thread waiting, 16 boards answering after 1 ms, CSV at 1 ms, quiet\n");
  const auto within = [](double m) { return m <= 3.0; };
  bench::reportSpread("longest row spacing, modal box open 5 s", box, "ms", "<= 3 ms", within);
  bench::reportSpread("longest row spacing, file dialog open 5 s", file, "ms", "<= 3 ms", within);
  bench::reportSpread("longest row spacing, Xvfb stopped 6 s, LED view", stopped, "ms", "<= 3 ms",
                      within);
}

// A full 20001-row workbook buffer written while the run goes on.
void workbookSwitchRuns(XServer& x) {
  SimulatedDevices sixteen(boardArgs("1"));
  std::vector<double> gaps;
  for (int round = 0; round < rounds(); ++round) {
    Setup setup;
    setup.format = 1;
    setup.seconds = runSeconds();
    setup.untilBufferSwitch = true;
    const Run run = runProgram(x, sixteen, setup);
    if (!run.ok) {
      failed("workbook", run);
      continue;
    }
    const double median = percentile(spacings(run, kWarmUpMs, run.times.back()), 0.5);
    double longest = 0.0;
    for (std::size_t f = 1; f < run.files.size(); ++f)
      longest = std::max(longest, (run.files[f].first - run.files[f - 1].second) / median);
    if (run.files.size() > 1) gaps.push_back(longest);
  }
  std::printf("-- workbook at 1 ms, 16 boards answering after 1 ms, value view on Xvfb, quiet\n");
  if (gaps.empty())
    std::printf("   (no buffer switch within %.0f s)\n", kSwitchLimitS);
  else
    bench::reportSpread("longest spacing at a 20001-row buffer switch, workbook", gaps, "passes",
                        "<= 2", [](double m) { return m <= 2.0; });
}

// Publishing on against off in the same round, 16 boards at 1 ms (CSV at 1 ms, value view), to a
// Mosquitto on loopback: the program's CPU in points of one core that publishing adds, in each
// payload format; `loaded`: beside 8 busy threads.
void publishingRuns(XServer& x, bool loaded) {
  SimulatedDevices sixteen(boardArgs("1"));
  QTemporaryDir brokerFolder;
  bench::Mosquitto broker(brokerFolder.path());
  if (!broker.up()) {
    std::printf("!! mosquitto did not start: no publishing figures\n");
    return;
  }
  const QStringList formats = {QStringLiteral("json"), QStringLiteral("sparkplug")};
  std::vector<double> off;
  std::vector<std::vector<double>> on(static_cast<std::size_t>(formats.size()));
  std::vector<std::vector<double>> added(static_cast<std::size_t>(formats.size()));
  std::vector<std::vector<double>> thread(static_cast<std::size_t>(formats.size()));
  for (int round = 0; round < rounds(); ++round) {
    std::unique_ptr<BusyThreads> busy;
    if (loaded) busy = std::make_unique<BusyThreads>(kBusyThreads);
    Setup setup;
    setup.seconds = runSeconds();
    const Run without = runProgram(x, sixteen, setup);
    if (!without.ok) {
      failed("publishing off", without);
      continue;
    }
    off.push_back(without.cpuShare);
    for (qsizetype f = 0; f < formats.size(); ++f) {
      Setup publishing = setup;
      publishing.publishPort = broker.port();
      publishing.publishFormat = formats[f];
      const Run with = runProgram(x, sixteen, publishing);
      if (!with.ok) {
        failed(("publishing " + formats[f].toStdString()).c_str(), with);
        continue;
      }
      on[static_cast<std::size_t>(f)].push_back(with.cpuShare);
      added[static_cast<std::size_t>(f)].push_back(with.cpuShare - without.cpuShare);
      if (with.publisherShare >= 0)
        thread[static_cast<std::size_t>(f)].push_back(with.publisherShare);
    }
  }
  std::printf(
      "-- publishing on / off, 16 boards answering after 1 ms, value view on Xvfb, CSV at 1 ms, "
      "Mosquitto on loopback, %s (%d rounds, %d s runs)\n",
      loaded ? "beside 8 busy threads" : "quiet", rounds(), runSeconds());
  const std::string how = loaded ? ", beside 8 busy threads" : ", quiet";
  bench::reportSpreadOnly(("process CPU, publishing off" + how).c_str(), off, "%");
  for (qsizetype f = 0; f < formats.size(); ++f) {
    const std::string name = formats[f].toStdString();
    bench::reportSpreadOnly(("process CPU, publishing " + name + how).c_str(),
                            on[static_cast<std::size_t>(f)], "%");
    bench::reportSpread(("publishing " + name + ", points of a core" + how).c_str(),
                        added[static_cast<std::size_t>(f)], "pts", "<= 3",
                        [](double m) { return m <= 3.0; });
    bench::reportSpreadOnly(("publisher thread CPU, " + name + how).c_str(),
                            thread[static_cast<std::size_t>(f)], "%");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Minutes long: each figure shows as it comes, also into a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  XServer x;
  if (x.display().isEmpty()) {
    std::printf("!! Xvfb did not start: no end-to-end figures\n");
    return 1;
  }
  bench::reportLoadAverage("at start");
  const struct {
    const char* name;
    std::function<void()> part;
  } parts[] = {
      {"steady", [&] { steadyRuns(x, false, false); }},
      {"loaded", [&] { steadyRuns(x, true, true); }},
      {"atonce", [&] { atOnceRuns(x); }},
      {"slowboard", [&] { slowBoardRuns(x); }},
      {"waiting", [&] { waitingWindowRuns(x); }},
      {"workbook", [&] { workbookSwitchRuns(x); }},
      {"publish", [&] { publishingRuns(x, false); }},
      {"publishloaded", [&] { publishingRuns(x, true); }},
  };
  for (const auto& [name, part] : parts) {
    if (!runs(name)) continue;
    part();
    bench::reportLoadAverage((std::string("after the part ") + name).c_str());
  }
  return 0;
}
