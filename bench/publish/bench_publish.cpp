// Cost of publishing: the CPU that publishing 16 digital devices (bit log, 128 cells) at a row
// every millisecond adds to the process beside the journal, and how fast a backlog left by an
// outage drains, against a Mosquitto started here on a free loopback port.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "bench/support/mosquitto.h"
#include "logging/run_journal.h"
#include "logging/segment_hold.h"
#include "publish/mqtt_publisher.h"
#include "tests/publish/publish_fixture.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepeats = 3;
constexpr int kPacedSeconds = 5;
// The outage whose rows are drained: a minute of rows at 1 ms.
constexpr int kOutageRows = 60000;

LogCells bitRow(int i) {
  LogCells cells(128);
  for (int k = 0; k < 128; ++k)
    cells[static_cast<std::size_t>(k)] = {((k * 7 + i) / 3) % 2 * 1.0, true};
  return cells;
}

LogLayout bitLayout() {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Bit;
  layout.cells = 128;
  layout.groupWidth = 8;
  layout.titles = {QStringLiteral("経過時間 [ms]")};
  for (int d = 0; d < 16; ++d) {
    layout.devices.append(d);
    for (int k = 0; k < 8; ++k) layout.titles.append(QStringLiteral("b%1").arg(k));
  }
  test::matchHeads(layout);
  return layout;
}

publish::PublishSettings settingsFor(int port) {
  publish::PublishSettings settings;
  settings.url = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
  settings.station = QStringLiteral("bench");
  return settings;
}

// Process CPU in percent of one core while rows come every millisecond, with or without the
// publisher beside the journal.
double pacedCpuPercent(int port, bool publishing) {
  QTemporaryDir folder;
  const QString journalFolder = folder.filePath(QStringLiteral("journal"));
  std::unique_ptr<publish::MqttPublisher> publisher;
  if (publishing) {
    publisher = std::make_unique<publish::MqttPublisher>(settingsFor(port), journalFolder,
                                                         folder.filePath(QStringLiteral("ledger")));
    publisher->start();
  }
  RunJournal journal(journalFolder);
  journal.startRun(bitLayout(), folder.path());
  const LogCells cells = bitRow(1);
  const double cpuBefore = bench::processCpuSeconds();
  const Clock::time_point start = Clock::now();
  for (int i = 0; Clock::now() - start < std::chrono::seconds(kPacedSeconds); ++i) {
    journal.appendRow(i, cells);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(i + 1));
  }
  const double cpu = bench::processCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  journal.endRun();
  publisher.reset();
  setSegmentHold(nullptr);
  return 100.0 * cpu / wall;
}

// Real seconds of rows drained per second: a minute of rows left by an outage.
double drainSpeed(int port) {
  QTemporaryDir folder;
  const QString journalFolder = folder.filePath(QStringLiteral("journal"));
  auto publisher = std::make_unique<publish::MqttPublisher>(
      settingsFor(port), journalFolder, folder.filePath(QStringLiteral("ledger")));
  {
    RunJournal journal(journalFolder);
    journal.startRun(bitLayout(), folder.path());
    for (int i = 0; i < kOutageRows; ++i) {
      journal.appendRow(i, bitRow(i));
      if ((i + 1) % 20001 == 0) journal.release(journal.endSegment());
    }
    journal.release(journal.endRun());
  }
  const Clock::time_point start = Clock::now();
  publisher->start();
  while (!journalSegments(journalFolder).isEmpty() &&
         Clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  publisher.reset();
  setSegmentHold(nullptr);
  return (kOutageRows / 1000.0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::reportLoadAverage("before");
  QTemporaryDir folder;
  bench::Mosquitto broker(folder.path());
  if (!broker.up()) {
    std::printf("!! mosquitto did not start: no publishing figures\n");
    return 1;
  }
  std::vector<double> cost;
  for (int r = 0; r < kRepeats; ++r)
    cost.push_back(pacedCpuPercent(broker.port(), true) - pacedCpuPercent(broker.port(), false));
  std::printf("16 devices, bit log, a row every 1 ms for %d s; with minus without publishing\n",
              kPacedSeconds);
  bench::reportSpread("publishing CPU beside sampling, % of a core", cost, "%", "<= 5 %",
                      [](double m) { return m <= 5.0; });
  std::vector<double> drain;
  for (int r = 0; r < kRepeats; ++r) drain.push_back(drainSpeed(broker.port()));
  std::printf("backlog of %d rows (16 devices, bit log) drained after an outage\n", kOutageRows);
  bench::reportSpread("backlog drain, times real time", drain, "x", ">= 20 x",
                      [](double m) { return m >= 20.0; });
  bench::reportLoadAverage("after");
  return 0;
}
