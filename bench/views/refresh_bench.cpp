// The display refresh of the digital value window, on the offscreen platform and (run again by
// itself) under Xvfb:
// - a full refresh: the calls the engine's 30 ms timer makes for 16 open devices with analysis on
//   (128 bit LEDs, 16 values and their 48 statistics), each changing every LED and caption, with
//   the repaint the next pass of the event loop makes of them;
// - the sampling loop's passes against 16 simulated devices: how much longer a pass that holds a
//   display refresh (its calls or its paint) takes than the other passes.
// Every figure is the spread of the medians of repeated runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "bench/support/xvfb.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "tests/support/simulated_devices.h"
#include "views/monitor_views.h"

namespace {

using namespace kestrine;

constexpr double kTargetMs = 1.0;
constexpr int kRuns = 9;
constexpr int kRefreshesPerRun = 200;
constexpr int kLoopRounds = 5;
constexpr int kLoopRoundMs = 1500;
constexpr int kRateRounds = 5;
constexpr int kRateRoundMs = 1000;
constexpr int kChannels = 16;
constexpr int kBits = 128;

class NoCommands : public MonitorCommands {
 public:
  void openCommonSetting(MonitorWindow&) override {}
  void openChannelSetting(MonitorWindow&) override {}
  void openFlashWrite(MonitorWindow&) override {}
  void openVersion(MonitorWindow&) override {}
  void unloadAll(MonitorWindow&) override {}
  MonitorWindow* monitorWindow(int) override { return nullptr; }
};

// Captions of one refresh: value, maximum, minimum, average per channel.
using Captions = std::array<std::array<QString, 4>, kChannels>;

Captions captionsFor(int refresh) {
  Captions captions;
  for (int i = 0; i < kChannels; ++i) {
    const double v = refresh * 0.125 + i;
    captions[i] = {QString::number(v), QString::number(v + 10.5), QString::number(v - 3.25),
                   QString::number(v + 1.0 / 3.0, 'g', 15)};
  }
  return captions;
}

void refresh(MonitorSurface& window, int n, const Captions& captions, int32_t bitColour) {
  for (int b = 0; b < kBits; ++b) window.setBitLedColor(b, (b + n) % 2 ? bitColour : 0x1E1E1E);
  for (int i = 0; i < kChannels; ++i) {
    window.setValueText(i, captions[i][0]);
    window.setStatisticsTexts(i, captions[i][1], captions[i][2], captions[i][3]);
  }
}

double msSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The value window of 16 channels with analysis on, shown.
struct ValueWindow {
  ValueWindow() {
    device.Param_ALL_Clear();
    device.t_ViewCh = 3;
    for (int16_t i = 0; i < kChannels; ++i) device.usbio_analysis.set(i, 1);
    usbIo.Param_ALL_Clear();
    probe.Param_ALL_Clear();
    window = createMonitorWindow(3, {&device, &usbIo, &probe, &engine}, commands);
    window->show();
    QApplication::processEvents();
  }

  ELM327_Info device;
  USB_IO_IF usbIo;
  ORV_USB_Probe probe;
  FormBG engine;
  NoCommands commands;
  std::unique_ptr<MonitorWindow> window;
};

void fullRefresh(const QByteArray& platform) {
  ValueWindow view;
  std::vector<Captions> captions;
  for (int n = 0; n < kRefreshesPerRun; ++n) captions.push_back(captionsFor(n));

  std::vector<double> medians;
  QElapsedTimer clock;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> painted;
    for (int n = 0; n < kRefreshesPerRun; ++n) {
      clock.start();
      refresh(*view.window, run + n, captions[n], view.device.bit_LEDColor.get(0));
      QApplication::processEvents();
      painted.push_back(msSince(clock));
    }
    medians.push_back(bench::spreadOf(painted).median);
  }
  const std::string figure = "full refresh with its repaint, value view, " + platform.toStdString();
  bench::reportSpread(figure.c_str(), medians, "ms", "<= 1 ms",
                      [](double m) { return m <= kTargetMs; });
}

// Passes on the engine's own monitor surface, the window, but with RxFlag held at 1 by the bench
// and a note of every refresh.
class WatchedSurface : public MonitorSurface {
 public:
  explicit WatchedSurface(MonitorSurface& window) : window_(window) {}

  bool refreshed = false;
  int16_t flag = 1;

  int16_t RxFlag() const override { return flag; }
  SpreadsheetApplication* objExcel() const override { return nullptr; }
  void setStatusText(const QString& text) override { window_.setStatusText(text); }
  void setBitLedColor(int bit, int32_t colour) override {
    refreshed = true;
    window_.setBitLedColor(bit, colour);
  }
  void setValueText(int index, const QString& text) override { window_.setValueText(index, text); }
  void setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                          const QString& average) override {
    window_.setStatisticsTexts(index, maximum, minimum, average);
  }
  void setDeviceLost(int index, bool lost) override { window_.setDeviceLost(index, lost); }

 private:
  MonitorSurface& window_;
};

std::vector<std::string> boardsAnswering(const char* delayMs) {
  std::vector<std::string> args{"--delay", delayMs};
  for (int n = 0; n < kChannels; ++n) args.push_back("io:" + std::to_string(n) + ",port=counter");
  return args;
}

// Sixteen simulated boards open in the shown value window, whose engine reports to `surface`.
struct BoardsInWindow {
  explicit BoardsInWindow(const char* delayMs) : sim(boardsAnswering(delayMs)) {
    view.usbIo.openDevice();
    view.usbIo.Data_ALL_Clear();
    view.usbIo.Data_ALL_Set(view.device);
    view.window->Set_FormView();
    view.engine.obj_Form = &surface;
  }

  test::SimulatedDevices sim;
  ValueWindow view;
  WatchedSurface surface{*view.window};
};

// Counts the paint events of every widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void loopPasses(const QByteArray& platform) {
  BoardsInWindow boards("0");
  USB_IO_IF& io = boards.view.usbIo;
  FormBG& engine = boards.view.engine;
  WatchedSurface& surface = boards.surface;
  PaintCounter counter;
  qApp->installEventFilter(&counter);

  // The refresh's calls run in one pass and the repaint they ask for in the next: each is compared
  // with the passes that hold neither.
  std::vector<double> callsExtra, paintExtra;
  QElapsedTimer clock;
  for (int round = 0; round < kLoopRounds; ++round) {
    std::vector<double> calls, paint, plain;
    engine.TimerBackView.start();
    QElapsedTimer roundClock;
    roundClock.start();
    // The digital loop of the value view without logging: read, compute, yield.
    while (roundClock.elapsed() < kLoopRoundMs) {
      surface.refreshed = false;
      const int paintsBefore = counter.paints;
      clock.start();
      io.ReciveData();
      io.DataCalculation();
      QApplication::processEvents();
      const double ms = msSince(clock);
      if (surface.refreshed)
        calls.push_back(ms);
      else if (counter.paints != paintsBefore)
        paint.push_back(ms);
      else
        plain.push_back(ms);
    }
    engine.TimerBackView.stop();
    if (plain.empty()) continue;
    const double plainMedian = bench::spreadOf(plain).median;
    if (!calls.empty()) callsExtra.push_back(bench::spreadOf(calls).median - plainMedian);
    if (!paint.empty()) paintExtra.push_back(bench::spreadOf(paint).median - plainMedian);
  }
  qApp->removeEventFilter(&counter);
  io.closeAllDevice();
  const std::string callsFigure = "pass with a refresh's calls, extra, " + platform.toStdString();
  bench::reportSpread(callsFigure.c_str(), callsExtra, "ms", "<= 1 ms",
                      [](double m) { return m <= kTargetMs; });
  const std::string paintFigure = "pass with a refresh's repaint, extra, " + platform.toStdString();
  bench::reportSpread(paintFigure.c_str(), paintExtra, "ms", "<= 1 ms",
                      [](double m) { return m <= kTargetMs; });
}

// Port reads the devices have answered so far, from the simulator's trace.
long portReads(const test::SimulatedDevices& sim) {
  const std::vector<std::string> lines = sim.trace();
  return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" 20 ") != std::string::npos;
  });
}

// The engine's run in the shown value window against the library's read cycle alone, in turns,
// so both see the same load of the machine.
void passRate(const QByteArray& platform) {
  BoardsInWindow boards("1");
  test::SimulatedDevices& sim = boards.sim;
  ValueWindow& view = boards.view;
  USB_IO_IF& io = view.usbIo;
  WatchedSurface& surface = boards.surface;

  std::vector<double> alone, engine, share;
  QElapsedTimer clock;
  for (int round = 0; round < kRateRounds; ++round) {
    long before = portReads(sim);
    clock.start();
    while (clock.elapsed() < kRateRoundMs) io.ReciveData();
    alone.push_back((portReads(sim) - before) / double{kChannels} / (msSince(clock) / 1e3));

    before = portReads(sim);
    surface.flag = 1;
    QTimer::singleShot(kRateRoundMs, [&surface] { surface.flag = 0; });
    clock.start();
    view.engine.start_timer();
    engine.push_back((portReads(sim) - before) / double{kChannels} / (msSince(clock) / 1e3));
    share.push_back(100.0 * engine.back() / alone.back());
  }
  io.closeAllDevice();
  const std::string suffix = ", 16 at 1 ms, " + platform.toStdString();
  bench::reportSpread(("value window run / read cycle alone" + suffix).c_str(), share, "%",
                      ">= 95 %", [](double m) { return m >= 95.0; });
  bench::reportSpreadOnly(("passes/s, value window run" + suffix).c_str(), engine, "1/s");
  bench::reportSpreadOnly(("passes/s, read cycle alone" + suffix).c_str(), alone, "1/s");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QByteArray platform = bench::platformName();
  int status = 0;
  {
    QApplication app(argc, argv);
    bench::reportLoadAverage(("before the refresh figures, " + platform).constData());
    fullRefresh(platform);
    loopPasses(platform);
    passRate(platform);
    bench::reportLoadAverage(("after the refresh figures, " + platform).constData());
  }
  return bench::runAgainUnderXvfb(argc, argv, status);
}
