// Pace and cost of the sampling loop against simulated devices: rows at buffer switches, lost and
// gone devices, idle runs. Each figure is min / median / max over repeated runs beside its target.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "common/library_binding.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "engine_on_devices.h"
#include "logging/excel_output_db.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "common/spreadsheet_application.h"
#include "tests/support/simulated_devices.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDevices = 16;
constexpr int kRounds = 3;
constexpr int kIdleRunMs = 3000;
constexpr int kIdleLogPeriodMs = 50;

// The engine on the simulated devices, run for a while as the start control runs it.
struct Bench : test::EngineOnDevices {
  explicit Bench(int viewCh) : EngineOnDevices(viewCh) { takeSettings(); }

  // Runs for about ms milliseconds; returns the wall time of the run in seconds.
  double run(int ms) {
    surface.rxFlag = 1;
    QTimer::singleShot(ms, [this] { surface.rxFlag = 0; });
    const Clock::time_point start = Clock::now();
    engine.start_timer();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

std::vector<std::string> ioDevices(int delayMs) {
  std::vector<std::string> args{"--delay", std::to_string(delayMs)};
  for (int n = 0; n < kDevices; ++n) args.push_back("io:" + std::to_string(n) + ",port=counter");
  return args;
}

// Elapsed times of the rows of every CSV log in folder.
std::vector<double> rowTimes(const QString& folder) {
  std::vector<double> times;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("*.csv")})) {
    QFile log(QDir(folder).filePath(name));
    if (!log.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : log.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split(',');
      bool number = false;
      const double t = fields.front().trimmed().toDouble(&number);
      if (number && fields.size() > 1) times.push_back(t);
    }
  }
  return times;
}

// CPU of a run without devices and, when logging, how late its rows fall on their period: the
// sleep must wake in time.
void idleRun(bool logging) {
  std::vector<double> shares, lateness;
  std::size_t rows = 0;
  double largest = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    test::SimulatedDevices sim({"hid:1234:5678"});
    Bench bench(1);
    bench.device.t_LogSave_Enable = logging ? 1 : 0;
    bench.device.t_LogSampling = kIdleLogPeriodMs;
    const double cpuBefore = bench::processCpuSeconds();
    const double seconds = bench.run(kIdleRunMs);
    shares.push_back(100.0 * (bench::processCpuSeconds() - cpuBefore) / seconds);
    if (!logging) continue;
    const std::vector<double> times = rowTimes(bench.logs.path());
    double total = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      const double late = times[i] - times[i - 1] - kIdleLogPeriodMs;
      total += late;
      largest = std::max(largest, late);
    }
    rows += times.size();
    if (times.size() > 1) lateness.push_back(total / static_cast<double>(times.size() - 1));
  }
  bench::reportSpread(logging ? "CPU of a run with no assigned device, logging every 50 ms"
                              : "CPU of a run with no assigned device",
                      shares, "% core", "< 10 %", [](double m) { return m < 10.0; });
  if (!logging) return;
  std::printf("idle runs: %zu rows at a 50 ms period, largest lateness %.0f ms\n", rows, largest);
  bench::reportSpread("idle run: mean log row lateness", lateness, "ms", "<= 1 ms",
                      [](double m) { return m <= 1.0; });
}

// A window that notes the time at the top of every pass of the loop (the loop's RxFlag test,
// told apart from the display event's own tests by its timer running) and which buffer is
// active then.
class PassClock : public test::FakeSurface {
 public:
  explicit PassClock(const FormBG& engine) : engine_(engine) {}
  int16_t RxFlag() const override {
    if (engine_.TimerBackView.isActive() && excel_db_) {
      tops.push_back(Clock::now());
      buffers.push_back(excel_db_->Excel_DB_ArayyCh);
      // A buffer's first rows stand for the 16000 before them, so a run of seconds sees switches.
      if (excel_db_->Excel_DB_ArayyCounter == 1) excel_db_->Excel_DB_ArayyCounter = kSkippedRows;
    }
    return rxFlag;
  }
  void watch(Excel_OutputDB& db) { excel_db_ = &db; }
  static constexpr int32_t kSkippedRows = 16000;

  mutable std::vector<Clock::time_point> tops;
  mutable std::vector<int32_t> buffers;

 private:
  const FormBG& engine_;
  Excel_OutputDB* excel_db_ = nullptr;
};

// The longest gap between two rows around a buffer switch, in passes of the run's median length:
// every pass logs a row (period 0) with 16 devices that answer at once, so the passes are as
// short as they get. Each buffer holds its last 4001 rows only (the others are skipped), but
// the workbook is written whole.
void switchGap(int32_t format) {
  constexpr int kRunMs = 8000;
  std::vector<double> gaps;
  int switches = 0;
  for (int round = 0; round < kRounds; ++round) {
    test::SimulatedDevices sim(ioDevices(0));
    Bench bench(1);
    SpreadsheetApplication excel;
    PassClock clock(bench.engine);
    bench.engine.obj_Form = &clock;
    clock.excel = &excel;
    bench.device.t_LogSave_Enable = 1;
    bench.device.t_LogSampling = 0;
    bench.device.t_LogSaveFormat = format;
    bench.device.ExcelInstallCheck = 1;
    clock.watch(bench.engine.Excel_DB());
    clock.rxFlag = 1;
    QTimer::singleShot(kRunMs, [&] { clock.rxFlag = 0; });
    bench.engine.start_timer();

    std::vector<double> passes;
    for (std::size_t i = 1; i < clock.tops.size(); ++i)
      passes.push_back(
          std::chrono::duration<double, std::micro>(clock.tops[i] - clock.tops[i - 1]).count());
    if (passes.empty()) continue;
    const double median = bench::spreadOf(passes).median;
    double longest = 0.0;
    // The pass that switched ends at the first top that sees the other buffer active.
    for (std::size_t i = 1; i < clock.tops.size(); ++i) {
      if (clock.buffers[i] == clock.buffers[i - 1]) continue;
      ++switches;
      longest = std::max(longest, passes[i - 1] / median);
    }
    gaps.push_back(longest);
  }
  std::printf("%s, 16 devices, every pass logged: %d buffer switches in %d runs of %d ms\n",
              format == 1 ? "workbook" : "CSV", switches, kRounds, kRunMs);
  std::printf(
      "   (stand-in: 4001-row buffers, the first 16000 rows of each skipped;"
      " bench_end_to_end measures full 20001-row buffers)\n");
  bench::reportSpread(format == 1 ? "longest row gap at a buffer switch, workbook"
                                  : "longest row gap at a buffer switch, CSV",
                      gaps, "passes", "<= 2", [](double m) { return m <= 2.0; });
}

// Port reads of the healthy boards (all but "-io-2") in the trace so far.
long healthyReads(const test::SimulatedDevices& sim) {
  long reads = 0;
  for (const std::string& line : sim.trace())
    if (line.find(" 20 ") != std::string::npos && line.find("-io-2") == std::string::npos) ++reads;
  return reads;
}

// Port reads per second of each of two healthy boards over a run of `ms` milliseconds that
// follows a first run in which a silent third board (if any) was found lost.
double healthyRate(const std::vector<std::string>& devices, int ms) {
  test::SimulatedDevices sim(devices);
  Bench bench(1);
  bench.run(1500);
  const long before = healthyReads(sim);
  const double seconds = bench.run(ms);
  return static_cast<double>(healthyReads(sim) - before) / 2 / seconds;
}

// Two boards answering after 1 ms, alone and beside a third that falls silent at the start: once
// it is lost (three missed replies, 0.75 s) no pass waits for it.
void silentNeighbour() {
  constexpr int kRunMs = 3000;
  std::vector<double> shares;
  for (int round = 0; round < kRounds; ++round) {
    const double alone =
        healthyRate({"--delay", "1", "io:0,port=counter", "io:1,port=counter"}, kRunMs);
    // Two replies pass the search's check; then it never answers again.
    const double beside = healthyRate(
        {"--delay", "1", "io:0,port=counter", "io:1,port=counter", "io:2,silent=2"}, kRunMs);
    shares.push_back(100.0 * beside / alone);
  }
  bench::reportSpread("healthy boards' rate beside a lost silent one / alone", shares, "%",
                      ">= 90 %", [](double m) { return m >= 90.0; });
}

// Every board unplugged right after the search: the loop must sleep, not spin.
void everyDeviceGone() {
  constexpr int kRunMs = 3000;
  std::vector<double> shares;
  for (int round = 0; round < kRounds; ++round) {
    test::SimulatedDevices sim({"io:0,disconnect=3", "io:1,disconnect=3", "io:2,disconnect=3"});
    Bench bench(3);
    bench.device.t_LogSave_Enable = 1;
    bench.device.t_LogSampling = 100;
    const double cpuBefore = bench::processCpuSeconds();
    const double seconds = bench.run(kRunMs);
    shares.push_back(100.0 * (bench::processCpuSeconds() - cpuBefore) / seconds);
  }
  bench::reportSpread("CPU of a run whose every device is gone", shares, "% core", "< 5 %",
                      [](double m) { return m < 5.0; });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::reportLoadAverage("at start");
  setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  switchGap(2);
  switchGap(1);
  silentNeighbour();
  everyDeviceGone();
  idleRun(false);
  idleRun(true);
  bench::reportLoadAverage("at end");
  return 0;
}
