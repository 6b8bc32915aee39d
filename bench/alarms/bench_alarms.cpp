// The alarm judge on the sampling thread: 64 alarms of every kind on rows of 128 cells (a bit log
// of 16 boards), the rows changing as counters do so that alarms raise and clear all along.
#include <chrono>
#include <cstdio>
#include <random>

#include "alarms/alarm_judge.h"
#include "bench/support/figures.h"

using namespace kestrine;
using namespace kestrine::alarms;

int main() {
  bench::reportLoadAverage("before");
  LogLayout layout;
  layout.kind = LogLayout::Kind::Bit;
  layout.groupWidth = 8;
  layout.cells = 128;
  for (int board = 0; board < 16; ++board) layout.devices.append(board);

  constexpr When kinds[] = {When::Rises, When::Falls, When::High,
                            When::Low,   When::Above, When::Below};
  std::vector<AlarmRule> rules;
  for (int i = 0; i < 64; ++i) {
    AlarmRule rule;
    rule.name = QStringLiteral("a%1").arg(i);
    rule.channel = QStringLiteral("io%1.b%2").arg(i % 16).arg((i * 3) % 8);
    rule.when = kinds[i % 6];
    rule.level = 0.5;
    rule.hysteresis = 0.25;
    rule.holdMs = (i % 4) * 5;
    rules.push_back(rule);
  }

  // Each board's bits count up at its own pace, with some noise.
  constexpr int kRows = 4096;
  std::mt19937 random(7);
  std::vector<LogCells> rows(kRows, LogCells(128));
  for (int k = 0; k < kRows; ++k)
    for (int board = 0; board < 16; ++board) {
      const int count = k / (1 + board % 3) ^ static_cast<int>(random() % 4 == 0);
      for (int bit = 0; bit < 8; ++bit)
        rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(board * 8 + bit)] = {
            static_cast<double>((count >> bit) & 1), true};
    }

  AlarmJudge judge(rules, layout);
  std::vector<AlarmEvent> events;
  events.reserve(static_cast<std::size_t>(judge.alarmCount()));
  std::vector<double> perRow;
  std::size_t raised = 0;
  double elapsed = 0.0;
  for (int round = 0; round < 21; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 25; ++pass)
      for (const LogCells& row : rows) {
        events.clear();
        judge.judge(elapsed, row, events);
        raised += events.size();
        elapsed += 1.0;
      }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    perRow.push_back(took.count() / (25.0 * kRows));
  }
  std::printf("events judged: %zu\n", raised);
  bench::reportSpread("alarm judge, 64 alarms on 128 cells, us per row", perRow, "us", "<= 1 us",
                      [](double median) { return median <= 1.0; });
  bench::reportLoadAverage("after");
  return 0;
}
