// One display refresh of the digital value window: the calls the engine's 30 ms timer makes for
// 16 open devices with analysis on (128 bit LEDs, 16 values and their 48 statistics), each
// changing every LED and every caption, with the window shown on the offscreen platform.
// Prints the median time of the calls alone and of the calls with the repaint that the next pass
// of the event loop makes of them.
#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "views/monitor_views.h"

namespace {

using namespace kestrine;

constexpr double kTargetMs = 3.0;
constexpr int kRefreshes = 400;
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  ELM327_Info device;
  device.Param_ALL_Clear();
  device.t_ViewCh = 3;
  for (int16_t i = 0; i < kChannels; ++i) device.usbio_analysis.set(i, 1);
  USB_IO_IF usbIo;
  usbIo.Param_ALL_Clear();
  ORV_USB_Probe probe;
  probe.Param_ALL_Clear();
  FormBG engine;
  NoCommands commands;
  auto window = createMonitorWindow(3, {&device, &usbIo, &probe, &engine}, commands);
  window->show();
  app.processEvents();

  std::vector<Captions> captions;
  for (int n = 0; n < kRefreshes; ++n) captions.push_back(captionsFor(n));

  std::vector<double> callsMs;
  std::vector<double> paintedMs;
  QElapsedTimer clock;
  for (int n = 0; n < kRefreshes; ++n) {
    clock.start();
    refresh(*window, n, captions[n], device.bit_LEDColor.get(0));
    callsMs.push_back(clock.nsecsElapsed() / 1e6);
    app.processEvents();
    paintedMs.push_back(clock.nsecsElapsed() / 1e6);
  }

  const double calls = median(callsMs);
  const double painted = median(paintedMs);
  std::printf(
      "figure: display refresh of FormView_Value1 (128 LEDs, 64 labels), calls only: "
      "median %.3f ms, p99 %.3f ms\n",
      calls, percentile99(callsMs));
  std::printf(
      "figure: display refresh of FormView_Value1 with its repaint: median %.3f ms, "
      "p99 %.3f ms  target: <= %.1f ms  %s\n",
      painted, percentile99(paintedMs), kTargetMs, painted <= kTargetMs ? "met" : "MISSED");
  return painted <= kTargetMs ? 0 : 1;
}
