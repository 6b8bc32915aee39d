/*
 * Checks the alarm judge by feeding it rows of log cells and comparing the events it appends with
 * a list of known rows. The layout helpers describe which cell belongs to which device, a Pattern
 * supplies one column's signal over time, run() plays it through a judge with a single alarm, and
 * expectEvents() turns row numbers into complete events. Further tests cover how channel names map
 * to columns, the notes about alarms that cannot be judged, rows that are too short and the number
 * of events per row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "alarms/alarm_judge.h"

namespace kestrine::alarms {
namespace {

using Kind = AlarmEvent::Kind;

// Each board takes eight neighbouring cells in list order, so with devices {1, 3} bit 0 of board 3
// is column 8.
LogLayout bitLayout(QList<int32_t> devices) {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Bit;
  layout.groupWidth = 8;
  layout.cells = 8 * static_cast<int32_t>(devices.size());
  layout.devices = devices;
  return layout;
}

// One cell per listed channel, so groupWidth keeps its default. The column is the position in the
// list, not the channel number.
LogLayout channelLayout(QList<int32_t> devices) {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Channel;
  layout.cells = static_cast<int32_t>(devices.size());
  layout.devices = devices;
  return layout;
}

// Each probe takes `inputs` cells: devices {2, 5} with 6 inputs give 12 cells, and probe 5 starts
// at column 6.
LogLayout analogLayout(QList<int32_t> devices, int inputs) {
  LogLayout layout;
  layout.kind = LogLayout::Kind::Analog;
  layout.groupWidth = inputs;
  layout.cells = inputs * static_cast<int32_t>(devices.size());
  layout.devices = devices;
  return layout;
}

AlarmRule rule(QString channel, When when, double level = 0, double hysteresis = 0,
               int holdMs = 0) {
  AlarmRule r;
  r.name = QStringLiteral("a");
  r.channel = channel;
  r.when = when;
  r.level = level;
  r.hysteresis = hysteresis;
  r.holdMs = holdMs;
  return r;
}

// A simulated signal: row k's time and value, or nullopt for an empty cell.
struct Pattern {
  double periodMs;
  int rows;
  std::function<std::optional<double>(int)> value;
  // Also selects the layout in the table test: -1 means an analog signal.
  int bit = -1;  // a counter's: the bit it shows
};

// A counter counting up one a row: bit `bit` of it.
Pattern counterBit(int bit) {
  // For bit 1, row 6 gives (6 >> 1) & 1 = 1 and row 8 gives 0. The 16 rows cover two full periods
  // of bit 2, the slowest one used.
  return {10.0, 16, [bit](int k) { return std::optional<double>((k >> bit) & 1); }, bit};
}
// 0, 10, … 100, 90, … 0: through a level of 50 and back.
Pattern ramp() {
  // Row 10 is the peak at 100; row 12 is back at 10 * (20 - 12) = 80. Level 50 is met exactly on
  // rows 5 and 15, which shows whether a comparison is strict.
  return {100.0, 21, [](int k) { return std::optional<double>(10.0 * (k <= 10 ? k : 20 - k)); }};
}

struct Expected {
  Kind kind;
  int row;
};

// Runs one alarm on `column` of `layout` over the pattern, the rest of each row present and 0.
std::vector<AlarmEvent> run(const AlarmRule& r, const LogLayout& layout, int column,
                            const Pattern& pattern) {
  AlarmJudge judge({r}, layout);
  EXPECT_EQ(judge.column(0), column);
  std::vector<AlarmEvent> events;
  // The other cells are present and 0, so a judge reading the wrong column would see a constant
  // signal instead of the pattern.
  LogCells cells(static_cast<std::size_t>(layout.cells), LogCell{0.0, true});
  for (int k = 0; k < pattern.rows; ++k) {
    const auto value = pattern.value(k);
    // The vector is reused from row to row, so an empty value has to overwrite the cell, or the
    // previous row's value would be judged again.
    cells[static_cast<std::size_t>(column)] = value ? LogCell{*value, true} : LogCell{};
    // events grows over the whole run; only a larger size shows that this row added something and
    // that back() belongs to it.
    const std::size_t before = events.size();
    judge.judge(pattern.periodMs * k, cells, events);
    // active() follows the events.
    if (events.size() > before) {
      EXPECT_EQ(judge.active(0), events.back().kind == Kind::Raised);
    }
  }
  return events;
}

void expectEvents(const std::vector<AlarmEvent>& events, const std::vector<Expected>& expected,
                  const Pattern& pattern) {
  std::vector<AlarmEvent> want;
  // Time and value are derived from the row, so an event on the right row with a wrong time or
  // value fails as well. The -1 stands in where the pattern has no value; no listed case expects
  // an event on such a row.
  for (const Expected& e : expected)
    want.push_back({e.kind, 0, pattern.periodMs * e.row, pattern.value(e.row).value_or(-1)});
  EXPECT_EQ(events, want);
}

struct JudgeCase {
  const char* name;
  Pattern pattern;
  When when;
  double level;
  double hysteresis;
  int holdMs;
  std::vector<Expected> expected;
};

// Levels compare strictly: the ramp raises `above 50` on row 6 (60) and clears it on row 15, where
// the value is exactly 50. With hysteresis 25 it stays raised until row 18, where 20 lies below 50
// - 25. A `below` alarm mirrors this and clears on row 8, where 80 lies above 75. An edge alarm
// clears on the row after it was raised.
TEST(AlarmJudge, RaisesAndClearsOnTheKnownRows) {
  const auto R = Kind::Raised;
  const auto C = Kind::Cleared;
  // A hold counts from the row on which the condition starts. Above 50 starts at row 6, or 600 ms:
  // held 800 ms it is due at 1400 ms, row 14, the last row above the level, while 900 ms would
  // fall on row 15 and never raises. Bit 1 stays high for two rows, 10 ms apart, so a hold of 20
  // ms cannot complete. Bit 2 falls on row 8 and, held 20 ms, raises on row 10.
  const std::vector<JudgeCase> cases = {
      // bit 1 of a counter: 0 0 1 1 0 0 1 1 …, a row every 10 ms
      {"rises",
       counterBit(1),
       When::Rises,
       0,
       0,
       0,
       {{R, 2}, {C, 3}, {R, 6}, {C, 7}, {R, 10}, {C, 11}, {R, 14}, {C, 15}}},
      {"falls",
       counterBit(1),
       When::Falls,
       0,
       0,
       0,
       {{R, 4}, {C, 5}, {R, 8}, {C, 9}, {R, 12}, {C, 13}}},
      {"high",
       counterBit(1),
       When::High,
       0,
       0,
       0,
       {{R, 2}, {C, 4}, {R, 6}, {C, 8}, {R, 10}, {C, 12}, {R, 14}}},
      {"low (the first row counts)",
       counterBit(1),
       When::Low,
       0,
       0,
       0,
       {{R, 0}, {C, 2}, {R, 4}, {C, 6}, {R, 8}, {C, 10}, {R, 12}, {C, 14}}},
      {"high held 10 ms",
       counterBit(1),
       When::High,
       0,
       0,
       10,
       {{R, 3}, {C, 4}, {R, 7}, {C, 8}, {R, 11}, {C, 12}, {R, 15}}},
      {"high held 20 ms: never long enough", counterBit(1), When::High, 0, 0, 20, {}},
      {"rises held 10 ms",
       counterBit(1),
       When::Rises,
       0,
       0,
       10,
       {{R, 3}, {C, 4}, {R, 7}, {C, 8}, {R, 11}, {C, 12}, {R, 15}}},
      {"rises held 20 ms: never long enough", counterBit(1), When::Rises, 0, 0, 20, {}},
      {"falls held 20 ms (bit 2)", counterBit(2), When::Falls, 0, 0, 20, {{R, 10}, {C, 11}}},
      {"high: hysteresis has no part",
       counterBit(2),
       When::High,
       0,
       5,
       0,
       {{R, 4}, {C, 8}, {R, 12}}},
      // a ramp 0, 10 … 100 … 0, a row every 100 ms, through a level of 50
      {"above", ramp(), When::Above, 50, 0, 0, {{R, 6}, {C, 15}}},
      {"above, hysteresis 25", ramp(), When::Above, 50, 25, 0, {{R, 6}, {C, 18}}},
      {"above, hysteresis 25, held 200 ms", ramp(), When::Above, 50, 25, 200, {{R, 8}, {C, 18}}},
      {"above, held 800 ms: due on its last row",
       ramp(),
       When::Above,
       50,
       0,
       800,
       {{R, 14}, {C, 15}}},
      {"above, held 900 ms: never", ramp(), When::Above, 50, 0, 900, {}},
      {"below", ramp(), When::Below, 50, 0, 0, {{R, 0}, {C, 5}, {R, 16}}},
      {"below, hysteresis 25", ramp(), When::Below, 50, 25, 0, {{R, 0}, {C, 8}, {R, 16}}},
      {"below, hysteresis 25, held 300 ms",
       ramp(),
       When::Below,
       50,
       25,
       300,
       {{R, 3}, {C, 8}, {R, 19}}},
      {"above a level the ramp never passes", ramp(), When::Above, 100, 0, 0, {}},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Board 3 is second in {1, 3}, hence column 8 + bit. Probe inputs count from 1, so in3 of the
    // only probe is column 2.
    if (const int bit = c.pattern.bit; bit >= 0) {
      const auto events =
          run(rule(QStringLiteral("io3.b%1").arg(bit), c.when, c.level, c.hysteresis, c.holdMs),
              bitLayout({1, 3}), 8 + bit, c.pattern);
      expectEvents(events, c.expected, c.pattern);
    } else {
      const auto events =
          run(rule(QStringLiteral("probe2.in3"), c.when, c.level, c.hysteresis, c.holdMs),
              analogLayout({2}, 6), 2, c.pattern);
      expectEvents(events, c.expected, c.pattern);
    }
  }
}

// A gap ends a running hold but neither clears a raised alarm nor forgets the last judged value.
// In the first case the hold would be due on row 2, which is empty; it starts again on row 3 and
// completes 20 ms later on row 5.
TEST(AlarmJudge, EmptyCellsJudgeNothingAndBreakAHold) {
  const auto R = Kind::Raised;
  const auto C = Kind::Cleared;
  const auto with = [](std::vector<std::optional<double>> values) {
    // The inner lambda copies values, because the parameter is gone by the time the pattern is
    // played.
    return Pattern{10.0, static_cast<int>(values.size()),
                   [values](int k) { return values[static_cast<std::size_t>(k)]; }};
  };
  const auto none = std::nullopt;
  const std::vector<JudgeCase> cases = {
      {"a gap restarts a hold", with({1, 1, none, 1, 1, 1}), When::High, 0, 0, 20, {{R, 5}}},
      {"a raised alarm stays raised through a gap",
       with({1, none, none, 0}),
       When::High,
       0,
       0,
       0,
       {{R, 0}, {C, 3}}},
      {"an edge across a gap", with({0, none, 1, 1}), When::Rises, 0, 0, 0, {{R, 2}, {C, 3}}},
      {"an edge cleared on the next judged row",
       with({0, 1, none, 1}),
       When::Rises,
       0,
       0,
       0,
       {{R, 1}, {C, 3}}},
      {"no edge from nothing", with({none, 1, 1}), When::Rises, 0, 0, 0, {}},
      {"a value that is no number is a gap",
       with({0, std::nan(""), 0, 60}),
       When::Above,
       50,
       0,
       0,
       {{R, 3}}},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = run(rule(QStringLiteral("ch4"), c.when, c.level, c.hysteresis, c.holdMs),
                            channelLayout({0, 4}), 1, c.pattern);
    expectEvents(events, c.expected, c.pattern);
  }
}

// A column is the device's position times the group width plus the bit or input: io4.b3 on boards
// {1, 4} is 8 + 3 = 11, and probe5.in4 with four inputs is 4 + 3 = 7. A device not in the layout,
// an input beyond its width or a name of another layout's kind gives -1.
TEST(AlarmJudge, ResolvesChannelsInEachLayout) {
  struct Case {
    const char* channel;
    LogLayout layout;
    int column;
  };
  const std::vector<Case> cases = {
      {"io1.b0", bitLayout({1, 4}), 0},
      {"io4.b3", bitLayout({1, 4}), 11},
      {"io4.b7", bitLayout({1, 4}), 15},
      {"io2.b0", bitLayout({1, 4}), -1},  // a board this run did not find
      {"ch1", bitLayout({1, 4}), -1},
      {"probe1.in1", bitLayout({1, 4}), -1},
      {"ch7", channelLayout({0, 3, 7}), 2},
      {"ch0", channelLayout({0, 3, 7}), 0},
      {"ch5", channelLayout({0, 3, 7}), -1},
      {"io3.b0", channelLayout({0, 3, 7}), -1},
      {"probe2.in3", analogLayout({2, 5}, 6), 2},
      {"probe5.in1", analogLayout({2, 5}, 6), 6},
      {"probe5.in6", analogLayout({2, 5}, 6), 11},
      {"probe0.in1", analogLayout({2, 5}, 6), -1},
      {"probe5.in5", analogLayout({2, 5}, 4), -1},  // a probe of four inputs
      {"probe5.in4", analogLayout({2, 5}, 4), 7},
      {"ch2", analogLayout({2, 5}, 6), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    AlarmJudge judge({rule(QString::fromLatin1(c.channel), When::High)}, c.layout);
    EXPECT_EQ(judge.column(0), c.column);
    // Each alarm without a column leaves exactly one note, and a resolved one leaves none.
    EXPECT_EQ(judge.notes().size(), c.column < 0 ? 1 : 0);
    // A row of ones raises the alarm only where its channel is logged.
    std::vector<AlarmEvent> events;
    judge.judge(0.0, LogCells(static_cast<std::size_t>(c.layout.cells), LogCell{1.0, true}),
                events);
    EXPECT_EQ(events.size(), c.column < 0 ? 0u : 1u);
  }
}

TEST(AlarmJudge, NamesTheAlarmsThisRunCannotJudge) {
  AlarmRule door = rule(QStringLiteral("io9.b1"), When::Rises);
  door.name = QStringLiteral("door");
  AlarmRule fan = rule(QStringLiteral("io1.b1"), When::High);
  fan.name = QStringLiteral("fan");
  // The judge is const and gets no row, so the notes must be complete after construction.
  const AlarmJudge judge({door, fan}, bitLayout({1}));
  ASSERT_EQ(judge.notes().size(), 1);
  EXPECT_TRUE(judge.notes()[0].contains(QStringLiteral("door")));
  EXPECT_TRUE(judge.notes()[0].contains(QStringLiteral("io9.b1")));
}

// Bit 7 needs column 7, but the row ends at column 3. The judge has to check the row's size
// itself, since the layout promised eight cells.
TEST(AlarmJudge, ARowShortOfTheColumnJudgesNothing) {
  AlarmJudge judge({rule(QStringLiteral("io1.b7"), When::High)}, bitLayout({1}));
  std::vector<AlarmEvent> events;
  judge.judge(0.0, LogCells(4, LogCell{1.0, true}), events);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(judge.active(0));
}

TEST(AlarmJudge, AnEventPerAlarmAtMostSoAReservedVectorNeverGrows) {
  // Every alarm raises or clears on every row.
  std::vector<AlarmRule> rules;
  for (int bit = 0; bit < 8; ++bit)
    for (When when : {When::Rises, When::Falls, When::High, When::Low})
      rules.push_back(rule(QStringLiteral("io0.b%1").arg(bit), when));
  AlarmJudge judge(rules, bitLayout({0}));
  std::vector<AlarmEvent> events;
  // One slot for each of the 32 alarms, eight bits by four conditions. clear() keeps the capacity,
  // so a change below would mean that one row appended more events than there are alarms.
  events.reserve(static_cast<std::size_t>(judge.alarmCount()));
  const auto capacity = events.capacity();
  for (int k = 0; k < 64; ++k) {
    events.clear();
    // All bits flip together on each row, which makes edges and levels change as often as
    // possible.
    LogCells cells(8, LogCell{k % 2 ? 1.0 : 0.0, true});
    judge.judge(10.0 * k, cells, events);
    EXPECT_EQ(events.capacity(), capacity);
  }
}

}  // namespace
}  // namespace kestrine::alarms
