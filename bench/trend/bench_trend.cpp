// The trend's goals: one hour of 64 series at 1 kHz in at most 64 MB; a frame of 64 series over a
// 10 min span in at most 5 ms (median) under Xvfb; and the sampling loop's pass rate with one
// trend window open at least 95 % of the rate without it. Runs itself under xvfb-run when it is
// not on an X display already.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "common/library_binding.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "sampling/monitor_surface.h"
#include "sampling/sample_sink.h"
#include "settings/elm327_info.h"
#include "tests/support/simulated_devices.h"
#include "trend/trend_history.h"
#include "trend/trend_plot.h"
#include "trend/trend_window.h"

namespace {

using namespace kestrine;
using namespace kestrine::trend;

constexpr int kSeries = 64;
constexpr double kHourMs = 3600e3;
constexpr int kFrames = 30;
// The trend window's frame interval while frames are quick.
constexpr double kFrameIntervalMs = 33.0;
constexpr int kRateRounds = 5;
constexpr int kRateWindowMs = 2000;

void fill(TrendHistory& history, double fromMs, double toMs) {
  std::vector<double> row(kSeries);
  for (double t = fromMs; t < toMs; t += 1.0) {
    for (int s = 0; s < kSeries; ++s)
      row[static_cast<std::size_t>(s)] = std::sin(t * 0.001 + s) * 40 + s + ((int(t) % 997) == s);
    history.append(t, row);
  }
}

void historyFigures() {
  TrendHistory history(kSeries);
  QElapsedTimer clock;
  clock.start();
  fill(history, 0, kHourMs);
  const double seconds = clock.nsecsElapsed() / 1e9;
  const double mb = history.allocatedBytes() / 1048576.0;
  kestrine::bench::reportSpread("history of 64 series, 1 h at 1 kHz: memory", {mb}, "MB", "<= 64",
                                [](double m) { return m <= 64.0; });
  std::printf("  (filling that hour took %.1f s, %.2f us a row)\n", seconds,
              seconds * 1e6 / kHourMs);
}

// On the shared axis, or each series in a band of its own (with its own range, name and scale).
void frameFigures(bool lanes) {
  TrendHistory history(kSeries);
  fill(history, 0, 15 * 60e3);
  PlotRequest request;
  request.size = QSize(1200, 700);
  request.mode = PlotRequest::Mode::Follow;
  request.spanMs = 600e3;
  request.runStart = QDateTime::currentDateTime();
  request.lanes = lanes;
  for (int s = 0; s < kSeries; ++s) {
    PlotSeries series;
    series.index = s;
    series.colour = QColor::fromHsv(s * 5, 200, 255);
    series.label = QString::number(s);
    request.series.push_back(series);
  }
  QImage image;
  // Kept between frames as the render thread keeps it.
  PlotScratch scratch;
  TrendPlot::render(image, history, request, &scratch);
  std::vector<double> ms;
  double now = 15 * 60e3;
  for (int i = 0; i < kFrames; ++i) {
    // Rows arrive between frames as they do live, so each frame shows a moved span with new data.
    fill(history, now, now + kFrameIntervalMs);
    now += kFrameIntervalMs;
    QElapsedTimer clock;
    clock.start();
    TrendPlot::render(image, history, request, &scratch);
    ms.push_back(clock.nsecsElapsed() / 1e6);
  }
  kestrine::bench::reportSpread(lanes ? "frame, 64 series in bands, 10 min span, 1200 x 700"
                                      : "frame, 64 series, 10 min span, 1200 x 700",
                                ms, "ms", "<= 5", [](double m) { return m <= 5.0; });
}

class Surface : public MonitorSurface {
 public:
  int16_t flag = 1;
  int16_t RxFlag() const override { return flag; }
  SpreadsheetApplication* objExcel() const override { return nullptr; }
  void setStatusText(const QString&) override {}
  void setBitLedColor(int, int32_t) override {}
  void setValueText(int, const QString&) override {}
  void setStatisticsTexts(int, const QString&, const QString&, const QString&) override {}
};

class PassCounter : public SampleSink {
 public:
  std::int64_t passes = 0;
  bool isOpen() const override { return true; }
  bool wantsChannelValues() const override { return false; }
  void runStarted(int) override {}
  void sampled(double, const USB_IO_IF&, const ORV_USB_Probe&) override { ++passes; }
  void runEnded() override {}
};

// Passes per second of a value-view run on 16 simulated devices, with or without a trend window
// following it with every series ticked.
double passRate(bool withTrend) {
  ELM327_Info device;
  device.Param_ALL_Clear();
  device.t_ViewCh = 3;
  USB_IO_IF io;
  io.Param_ALL_Clear();
  io.openDevice();
  ORV_USB_Probe probes;
  probes.Param_ALL_Clear();
  FormBG engine;
  Surface surface;
  engine.device = &device;
  engine.USB_IO = &io;
  engine.USB_Probe = &probes;
  engine.obj_Form = &surface;
  auto counter = std::make_shared<PassCounter>();
  engine.addSampleSink(counter);
  std::unique_ptr<TrendWindow> window;
  if (withTrend) {
    window = std::make_unique<TrendWindow>(TrendSources{&device, &io, &probes, &engine, 3});
    window->resize(1200, 700);
    window->show();
  }
  io.Data_ALL_Clear();
  io.Data_ALL_Set(device);
  QTimer::singleShot(kRateWindowMs, [&] { surface.flag = 0; });
  QElapsedTimer clock;
  clock.start();
  engine.start_timer();
  const double rate = counter->passes / (clock.nsecsElapsed() / 1e9);
  if (window && window->frames() < kRateWindowMs / 100)
    std::printf("  (the trend window drew only %d frames)\n", window->frames());
  window.reset();
  io.closeAllDevice();
  return rate;
}

// Real boards answer a request after a USB frame at least (1 ms): that rate carries the goal.
// Boards that answer at once make every pass pure processor work, the harshest case for anything
// else running in the program; it is reported beside it.
void passRateFigures(const char* delayMs, bool carriesGoal) {
  std::vector<std::string> devices{"--delay", delayMs};
  for (int i = 0; i < 16; ++i) devices.push_back("io:" + std::to_string(i) + ",port=counter");
  kestrine::test::SimulatedDevices sim(devices);
  std::vector<double> without;
  std::vector<double> with;
  std::vector<double> ratio;
  for (int round = 0; round < kRateRounds; ++round) {
    without.push_back(passRate(false));
    with.push_back(passRate(true));
    ratio.push_back(100.0 * with.back() / without.back());
  }
  const std::string boards =
      std::string(", 16 boards ") + (carriesGoal ? "at 1 ms" : "answering at once");
  std::printf(
      "   (stand-in: the engine in this process with a monitor surface that paints nothing;"
      " bench_end_to_end times the real program's window under Xvfb)\n");
  kestrine::bench::reportSpreadOnly(("passes/s, no trend window" + boards).c_str(), without, "1/s");
  kestrine::bench::reportSpreadOnly(("passes/s, one trend window" + boards).c_str(), with, "1/s");
  const std::string share = "rate with a trend window / without" + boards;
  if (carriesGoal) {
    kestrine::bench::reportSpread(share.c_str(), ratio, "%", ">= 95 %",
                                  [](double m) { return m >= 95.0; });
  } else {
    kestrine::bench::reportSpreadOnly(share.c_str(), ratio, "%");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Under Xvfb as the goal says; xvfb-run gives this process a display of its own.
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb") &&
      qEnvironmentVariableIsEmpty("KESTRINE_BENCH_IN_XVFB") &&
      access("/usr/bin/xvfb-run", X_OK) == 0) {
    setenv("KESTRINE_BENCH_IN_XVFB", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/usr/bin/xvfb-run", args.data());
    std::perror("xvfb-run");
  }
  QApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("platform %s, load average %.2f %.2f %.2f\n",
              qPrintable(QGuiApplication::platformName()), load[0], load[1], load[2]);
  // Figures may be named on the command line (history, frame, rate) to take only those, as when
  // profiling one of them.
  const QStringList chosen = app.arguments().mid(1);
  const auto wanted = [&](const char* name) {
    return chosen.isEmpty() || chosen.contains(QLatin1String(name));
  };
  if (wanted("history")) historyFigures();
  if (wanted("frame")) {
    frameFigures(false);
    frameFigures(true);
  }
  if (wanted("rate")) {
    passRateFigures("1", true);
    passRateFigures("0", false);
  }
  return 0;
}
