/*
 * Drives the capture plan and the pre-trigger ring together, as a sampling loop would, and
 * compares the captured rows with ranges written down per case. For a row the plan decides first;
 * the row then goes either into the open capture or into the ring, and a starting capture empties
 * the ring before it takes its own row. The later tests take the two apart: the plan's flags and
 * window limits, then the ring's capacity, order, overrun count and refusal of rows with another
 * cell count.
 */
#include "alarms/capture_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

// The defaulted equality lets whole captures be compared as vectors. Exact comparison of doubles
// holds because both sides come from the same arithmetic on whole milliseconds.
struct Row {
  double ms;
  LogCells cells;

  bool operator==(const Row&) const = default;
};

// Cells that tell each row apart, one of them absent as a lost device leaves it.
LogCells cellsOf(double ms) {
  // At 300 ms this gives 30, an absent 0 and -300, so a row stored with another row's cells fails
  // the comparison.
  return {{ms / 10.0, true}, {0.0, false}, {-ms, true}};
}

struct Flags {
  bool raised = false;
  bool cleared = false;
};

// Both bounds belong to the capture.
struct Capture {
  double firstMs;
  double lastMs;
};

struct PlanCase {
  const char* name;
  double preMs;
  double postMs;
  // Row time -> what the start alarm does on that row.
  std::map<double, Flags> alarm;
  std::vector<Capture> expected;
};

constexpr double kPeriodMs = 100.0;
// Whole numbers this small are exact in a double, so repeated addition lands on 9900 itself and
// the run has 100 rows.
constexpr double kRunEndMs = 9900.0;

Flags raise() {
  return {true, false};
}
Flags clear() {
  return {false, true};
}
Flags both() {
  return {true, true};
}

// Feeds a run of rows every kPeriodMs from 0 to kRunEndMs as the sampling thread would: rows
// outside captures go to the ring, a starting capture takes the ring's rows first.
std::vector<std::vector<Row>> runCaptures(const PlanCase& c, uint64_t& overruns) {
  CapturePlan plan(c.preMs, c.postMs);
  // Three cells match cellsOf; a ring built for another count refuses the rows.
  PreTriggerRing ring(c.preMs, kPeriodMs, 3);
  std::vector<std::vector<Row>> captures;
  for (double ms = 0.0; ms <= kRunEndMs; ms += kPeriodMs) {
    // An exact key lookup works because row times and map keys are the same whole numbers.
    const auto it = c.alarm.find(ms);
    const Flags flags = it == c.alarm.end() ? Flags{} : it->second;
    const LogCells cells = cellsOf(ms);
    // The decision has to come before the row is stored, since it says whether the row goes to the
    // capture or to the ring.
    const CapturePlan::Decision d = plan.onRow(ms, flags.raised, flags.cleared);
    if (d.endedBefore) {
      EXPECT_FALSE(captures.empty()) << ms;
    }
    if (d.starts) {
      EXPECT_TRUE(d.inCapture);
      EXPECT_DOUBLE_EQ(d.preFromMs, ms - c.preMs);
      captures.emplace_back();
      // The kept rows go in before the row that starts the capture, which keeps the capture in
      // time order.
      ring.takeFrom(d.preFromMs, [&](double kept, const LogCells& keptCells) {
        captures.back().push_back({kept, keptCells});
      });
    }
    if (d.inCapture) {
      EXPECT_FALSE(captures.empty()) << ms;
      // EXPECT does not stop the run, so the condition is repeated to keep back() off an empty
      // vector.
      if (!captures.empty()) captures.back().push_back({ms, cells});
    } else {
      // Captured rows bypass the ring, so a later capture cannot receive them again. With a
      // capture ending at 3000 and a raise at 3500, the ring holds 3100 to 3400 although the pre
      // window reaches back to 2500.
      EXPECT_TRUE(ring.push(ms, cells));
    }
    EXPECT_EQ(plan.capturing(), d.inCapture);
  }
  overruns = ring.overruns();
  return captures;
}

TEST(CapturePlan, EachCaptureHoldsExactlyTheRunsRowsFromPreBeforeItsRaiseToPostAfterItsClear) {
  // Off the grid, a raise at 3000 with 250 of pre reaches back to 2750, so 2800 is the first row
  // in; a clear at 3500 reaches 3750, so 3700 is the last.
  const PlanCase cases[] = {
      {"raise earlier than pre after the run's start",
       1000,
       500,
       {{300, raise()}, {600, clear()}},
       {{0, 1100}}},
      {"row exactly pre before and exactly post after are in",
       1000,
       500,
       {{3000, raise()}, {3500, clear()}},
       {{2000, 4000}}},
      {"windows off the row grid", 250, 250, {{3000, raise()}, {3500, clear()}}, {{2800, 3700}}},
      {"no windows", 0, 0, {{3000, raise()}, {3300, clear()}}, {{3000, 3300}}},
      {"retrigger within post extends one capture",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {2900, raise()}, {3200, clear()}},
       {{1000, 3700}}},
      {"raise on the post window's last row still extends",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {3000, raise()}, {3100, clear()}},
       {{1000, 3600}}},
      {"two separate captures",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {6000, raise()}, {6200, clear()}},
       {{1000, 3000}, {5000, 6700}}},
      {"raise one row after the end: its pre rows stay with the capture before",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {3100, raise()}, {3200, clear()}},
       {{1000, 3000}, {3100, 3700}}},
      {"raise soon after the end: pre takes only rows no capture holds",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {3500, raise()}, {3600, clear()}},
       {{1000, 3000}, {3100, 4100}}},
      {"clear and raise on one row keep the alarm up",
       1000,
       500,
       {{2000, raise()}, {2500, both()}, {2800, clear()}},
       {{1000, 3300}}},
      {"clear, then raise on the next row",
       1000,
       500,
       {{2000, raise()}, {2500, clear()}, {2600, raise()}, {2700, clear()}},
       {{1000, 3200}}},
      {"raise and clear on one row while down: that row, pre and post",
       1000,
       500,
       {{5000, both()}},
       {{4000, 5500}}},
      {"stray clear and repeated raise change nothing",
       1000,
       500,
       {{1500, clear()}, {3000, raise()}, {3200, raise()}, {3500, clear()}, {3700, clear()}},
       {{2000, 4000}}},
      {"still up at the run's end", 1000, 500, {{9500, raise()}}, {{8500, kRunEndMs}}},
      {"post reaching past the run's end",
       1000,
       500,
       {{9000, raise()}, {9700, clear()}},
       {{8000, kRunEndMs}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t overruns = 0;
    const std::vector<std::vector<Row>> captures = runCaptures(c, overruns);
    EXPECT_EQ(overruns, 0u);
    // The loop below indexes both lists together, so a differing count has to stop the test here.
    ASSERT_EQ(captures.size(), c.expected.size());
    for (std::size_t i = 0; i < captures.size(); ++i) {
      std::vector<Row> want;
      for (double ms = 0.0; ms <= kRunEndMs; ms += kPeriodMs) {
        if (ms >= c.expected[i].firstMs && ms <= c.expected[i].lastMs)
          want.push_back({ms, cellsOf(ms)});
      }
      EXPECT_EQ(captures[i], want) << "capture " << i;
    }
  }
}

// The row at 0 raises and clears, so with 500 of post the capture runs to 500 inclusive. The raise
// at 600 then sets both flags in one decision, which a caller has to handle as end first, start
// second.
TEST(CapturePlan, SaysWhenACaptureEndedAndWhenTheNextStartsOnTheSameRow) {
  CapturePlan plan(1000, 500);
  EXPECT_TRUE(plan.onRow(0, true, true).starts);
  EXPECT_TRUE(plan.onRow(500, false, false).inCapture);
  const CapturePlan::Decision after = plan.onRow(600, true, false);
  EXPECT_TRUE(after.endedBefore);
  EXPECT_TRUE(after.starts);
  EXPECT_TRUE(after.inCapture);
  // 600 - 1000: the start is not clamped to zero.
  EXPECT_DOUBLE_EQ(after.preFromMs, -400);
  const CapturePlan::Decision next = plan.onRow(700, false, false);
  // Both flags mark a single row; on the following one they are down again although the alarm is
  // still up.
  EXPECT_FALSE(next.endedBefore);
  EXPECT_FALSE(next.starts);
}

// Negative, NaN and infinite windows act as zero: the capture starts on the raise row at 100,
// still holds the clear row at 200, and has ended by 300.
TEST(CapturePlan, UnusableWindowsCountAsNone) {
  for (double bad : {-5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    CapturePlan plan(bad, bad);
    EXPECT_EQ(plan.preMs(), 0.0);
    EXPECT_EQ(plan.postMs(), 0.0);
    EXPECT_DOUBLE_EQ(plan.onRow(100, true, false).preFromMs, 100);
    EXPECT_TRUE(plan.onRow(200, false, true).inCapture);
    EXPECT_TRUE(plan.onRow(300, false, false).endedBefore);
  }
}

// The expected counts are the whole periods in the window plus one, as both ends count: 1000 / 100
// gives 10 + 1, 250 / 100 gives 2 + 1. Zero cells per row count as one against the cap, so 1e300
// is held to kMaxCells rows.
TEST(PreTriggerRing, HoldsAPreWindowOfRowsWithinItsCellCap) {
  struct Case {
    double preMs;
    double periodMs;
    std::size_t cells;
    std::size_t capacity;
  } const cases[] = {
      {1000, 100, 3, 11},
      {300, 100, 3, 4},
      {0.3, 0.1, 3, 1},  // a period under 1 ms counts as 1 ms
      {250, 100, 3, 3},
      {0, 100, 3, 1},
      {std::nan(""), 100, 3, 1},
      {10, 0, 3, 11},
      {1e12, 1, 128, PreTriggerRing::kMaxCells / 128},
      {std::numeric_limits<double>::infinity(), 1, 0, 1},
      {1e300, 1, 0, PreTriggerRing::kMaxCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.preMs << " / " << c.periodMs << " x " << c.cells);
    EXPECT_EQ(PreTriggerRing::capacityFor(c.preMs, c.periodMs, c.cells), c.capacity);
  }
}

std::vector<Row> take(PreTriggerRing& ring, double fromMs) {
  std::vector<Row> rows;
  ring.takeFrom(fromMs, [&](double ms, const LogCells& cells) { rows.push_back({ms, cells}); });
  return rows;
}

std::vector<Row> rowsBetween(int first, int last) {
  std::vector<Row> rows;
  for (int i = first; i <= last; ++i) rows.push_back({i * 100.0, cellsOf(i * 100.0)});
  return rows;
}

TEST(PreTriggerRing, HandsOverItsRowsInOrderFullAndWrappedAround) {
  PreTriggerRing ring(1000, 100, 3);
  ASSERT_EQ(ring.capacity(), 11u);
  // No row lies before minus infinity, so a take from here hands over the whole ring.
  const double all = -std::numeric_limits<double>::infinity();

  for (int i = 0; i <= 10; ++i) ASSERT_TRUE(ring.push(i * 100.0, cellsOf(i * 100.0)));
  EXPECT_EQ(ring.size(), 11u);
  EXPECT_EQ(take(ring, all), rowsBetween(0, 10));
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(take(ring, all).empty());

  // Wrapped: 25 rows through 11 slots leave the last 11, oldest first.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(ring.push(i * 100.0, cellsOf(i * 100.0)));
  EXPECT_EQ(ring.size(), 11u);
  // A row pushed out here is 1100 ms older than the one replacing it, outside the 1000 ms window,
  // so its loss is not an overrun.
  EXPECT_EQ(ring.overruns(), 0u);
  EXPECT_EQ(take(ring, 1400.0), rowsBetween(14, 24));

  // Times start from 0 again, which works because the take emptied the ring. Rows 4 to 14 remain,
  // and a start of 1050 between two rows makes 1100 the first.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(ring.push(i * 100.0, cellsOf(i * 100.0)));
  EXPECT_EQ(take(ring, 1050.0), rowsBetween(11, 14));
}

TEST(PreTriggerRing, CountsRowsDroppedWithinThePreWindowAndRefusesAForeignRowShape) {
  PreTriggerRing ring(1000, 100, 3);
  // Twice the rows the period promised: half of the window's rows do not fit.
  for (int i = 0; i <= 20; ++i) ASSERT_TRUE(ring.push(i * 50.0, cellsOf(i * 50.0)));
  // 21 rows meet 11 slots. The row at 550 pushes out the one at 0, and so on until 1000 pushes out
  // 450; these ten were still within 1000 ms of the newest.
  EXPECT_EQ(ring.overruns(), 10u);

  EXPECT_FALSE(ring.push(2000, {{1.0, true}}));
  EXPECT_FALSE(ring.push(2000, LogCells(4, {1.0, true})));
  // The refused rows must leave the ring as it was: 11 rows from 500 to 1000.
  const std::vector<Row> kept = take(ring, 0);
  ASSERT_EQ(kept.size(), 11u);
  EXPECT_EQ(kept.back(), (Row{1000.0, cellsOf(1000.0)}));
}

}  // namespace
}  // namespace kestrine
