// The trend history: every minimum and maximum survives decimation at every span, recent rows
// keep their exact values, and the memory stays within its bound however long the run.
#include "trend/trend_history.h"

#include "trend/curve_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kestrine::trend {
namespace {

constexpr double kHour = 3600e3;

struct Spike {
  double time;
  double value;
};

// Noise between -1 and 1 on series 0 at one row per `step` ms for `length` ms, with spikes far
// outside it (up and down in turn) at random times a minute or more apart, so none hides
// another; series 1 is the same negated.
std::vector<Spike> fillWithSpikes(TrendHistory& history, double length, double step,
                                  int spikeCount) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const double spacing = length / spikeCount;
  std::uniform_real_distribution<double> jitter(-spacing / 4, spacing / 4);
  std::vector<Spike> spikes;
  for (int i = 0; i < spikeCount; ++i) {
    // A few in the last seconds and minutes, so the short spans have theirs too.
    const double time =
        i < 6 ? length - (i + 1) * std::pow(4.0, i) * 1000.0 : (i + 0.5) * spacing + jitter(random);
    spikes.push_back({std::round(time / step) * step, (i % 2 ? -1 : 1) * (10.0 + i)});
  }
  std::sort(spikes.begin(), spikes.end(), [](auto& a, auto& b) { return a.time < b.time; });
  auto next = spikes.begin();
  for (double t = 0; t < length; t += step) {
    double v = noise(random);
    if (next != spikes.end() && next->time == t) v = (next++)->value;
    const double row[] = {v, -v};
    EXPECT_TRUE(history.append(t, row));
  }
  return spikes;
}

struct SpanCase {
  const char* name;
  double span;  // ms shown, ending at the last row; 0 = the whole run
};

class EverySpan : public testing::TestWithParam<SpanCase> {};

// At each span every spike in view is the extreme of the column that holds its time (or of a
// neighbour, the buckets being up to two columns wide) and no column reaches beyond the data.
TEST_P(EverySpan, DecimationKeepsEveryMinimumAndMaximum) {
  TrendHistory history(2);
  const double length = 2 * kHour;
  const std::vector<Spike> spikes = fillWithSpikes(history, length, 10.0, 60);
  const double t1 = history.lastTime();
  const double t0 = GetParam().span > 0 ? t1 - GetParam().span : history.firstTime();
  constexpr int kColumns = 800;
  std::vector<Envelope> up(kColumns);
  std::vector<Envelope> down(kColumns);
  history.envelope(0, t0, t1, up);
  history.envelope(1, t0, t1, down);
  const double step = (t1 - t0) / kColumns;
  int seen = 0;
  for (const Spike& spike : spikes) {
    if (spike.time < t0 || spike.time >= t1) continue;
    ++seen;
    const int column = static_cast<int>((spike.time - t0) / step);
    bool found = false;
    for (int c = std::max(0, column - 2); c <= std::min(kColumns - 1, column + 2); ++c) {
      const double extreme = spike.value > 0 ? up[c].max : up[c].min;
      const double mirrored = spike.value > 0 ? down[c].min : down[c].max;
      found = found || (extreme == spike.value && mirrored == -spike.value);
    }
    EXPECT_TRUE(found) << "spike " << spike.value << " at " << spike.time << " ms";
  }
  EXPECT_GT(seen, 0);
  for (const Envelope& e : up) {
    ASSERT_FALSE(e.empty());
    EXPECT_GE(e.min, -70.0);
    EXPECT_LE(e.max, 70.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, EverySpan,
                         testing::Values(SpanCase{"ten_seconds", 10e3},
                                         SpanCase{"one_minute", 60e3},
                                         SpanCase{"ten_minutes", 600e3},
                                         SpanCase{"one_hour", kHour}, SpanCase{"whole_run", 0.0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TrendHistory, MemoryIsFixedAtMakingAndWithinItsBoundForAnHourOf64SeriesAt1kHz) {
  constexpr int kSeries = 64;
  TrendHistory history(kSeries);
  const std::size_t made = history.allocatedBytes();
  EXPECT_LE(made, std::size_t{64} << 20);
  std::vector<double> row(kSeries);
  // An hour at 1 kHz in rows of 40 ms: the buckets fill and the whole-run level widens as it
  // would, at a twenty-fifth of the work.
  for (double t = 0; t < kHour; t += 40.0) {
    for (int s = 0; s < kSeries; ++s) row[static_cast<std::size_t>(s)] = std::sin(t / 1000.0 + s);
    ASSERT_TRUE(history.append(t, row));
  }
  EXPECT_EQ(history.allocatedBytes(), made);
  // A run far longer than the whole-run level's first width still fits in it.
  for (double t = kHour; t < 30 * kHour; t += 5000.0) ASSERT_TRUE(history.append(t, row));
  EXPECT_EQ(history.allocatedBytes(), made);
  std::vector<Envelope> whole(800);
  history.envelope(0, history.firstTime(), history.lastTime(), whole);
  EXPECT_FALSE(whole.front().empty());
  EXPECT_FALSE(whole.back().empty());
}

TEST(TrendHistory, RecentRowsKeepTheirExactValuesAndOlderOnesTheirBucketsRange) {
  TrendHistory history(1, {100, 64});
  for (int i = 0; i < 1000; ++i) {
    const double row[] = {i * 0.1};
    history.append(i * 2.0, row);
  }
  // The last 100 rows are kept whole: a time between two rows reads the earlier one.
  EXPECT_EQ(history.valueAt(0, 1998.0).min, 99.9);
  EXPECT_EQ(history.valueAt(0, 1999.5).max, 99.9);
  EXPECT_DOUBLE_EQ(history.valueAt(0, 1801.0).min, 90.0);
  // Older times read the range of the finest bucket that still holds them.
  const Envelope old = history.valueAt(0, 1701.0);
  ASSERT_FALSE(old.empty());
  EXPECT_LE(old.min, 85.05);
  EXPECT_GE(old.max, 85.05);
  EXPECT_LT(old.max - old.min, 2.0);
  EXPECT_TRUE(history.valueAt(0, -1.0).empty());
}

TEST(TrendHistory, ColumnsFinerThanTheRowsDrawFromTheRowsThemselves) {
  TrendHistory history(1);
  for (int i = 0; i < 20; ++i) {
    const double row[] = {static_cast<double>(i % 2)};
    history.append(i * 1.0, row);
  }
  std::vector<Envelope> columns(40);
  history.envelope(0, 0.0, 20.0, columns);
  for (int c = 0; c < 40; ++c) {
    if (c % 2) {
      EXPECT_TRUE(columns[c].empty()) << c;
    } else {
      EXPECT_EQ(columns[c].min, (c / 2) % 2) << c;
      EXPECT_EQ(columns[c].max, (c / 2) % 2) << c;
    }
  }
}

TEST(TrendHistory, LostValuesLeaveAGapAndRowsOutOfOrderAreRefused) {
  TrendHistory history(2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 3000; ++i) {
    const double row[] = {i >= 1000 && i < 2000 ? nan : 5.0, 1.0};
    ASSERT_TRUE(history.append(i * 10.0, row));
  }
  const double back[] = {1.0, 1.0};
  EXPECT_FALSE(history.append(5.0, back));
  const double tooShort[] = {1.0};
  EXPECT_FALSE(history.append(40000.0, tooShort));
  // A time no bucket can hold (a damaged log) is refused too.
  for (const double far : {std::numeric_limits<double>::infinity(), 1e300, -1e300})
    EXPECT_FALSE(history.append(far, back)) << far;
  EXPECT_EQ(history.rowCount(), 3000);

  std::vector<Envelope> columns(30);
  history.envelope(0, 0.0, 30000.0, columns);
  for (int c = 0; c < 30; ++c) {
    if (c >= 11 && c < 19) {
      EXPECT_TRUE(columns[c].empty()) << c;
      EXPECT_TRUE(columns[c].gap) << c;
    } else if (c < 9 || c > 20) {
      EXPECT_EQ(columns[c].max, 5.0) << c;
      EXPECT_FALSE(columns[c].gap) << c;
    }
  }
  history.clear();
  EXPECT_TRUE(history.isEmpty());
  history.envelope(1, 0.0, 30000.0, columns);
  EXPECT_TRUE(std::all_of(columns.begin(), columns.end(), [](auto& e) { return e.empty(); }));
}

// Lost rows close to the present are still whole rows: the gap shows at full resolution too.
TEST(TrendHistory, LostValuesInTheRecentRowsMarkTheirColumnsAsAGap) {
  TrendHistory history(1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 100; ++i) {
    const double row[] = {i >= 40 && i < 60 ? nan : 1.0};
    history.append(i * 1.0, row);
  }
  std::vector<Envelope> columns(200);
  history.envelope(0, 0.0, 100.0, columns);
  for (int c = 0; c < 200; ++c) {
    SCOPED_TRACE(c);
    const bool row = c % 2 == 0;
    const bool lost = c >= 80 && c < 120;
    EXPECT_EQ(columns[c].empty(), !row || lost);
    EXPECT_EQ(columns[c].gap, row && lost);
  }
}

// Several series asked at once read the same as each asked alone, over spans served by rows,
// fine buckets and the whole-run level.
TEST(TrendHistory, SeveralSeriesAtOnceReadAsEachAlone) {
  TrendHistory history(3, {512, 64});
  std::mt19937 random(3);
  std::uniform_real_distribution<double> noise(-5.0, 5.0);
  for (int i = 0; i < 60000; ++i) {
    const double row[] = {noise(random), i % 500 < 30 ? std::nan("") : noise(random), i * 0.5};
    ASSERT_TRUE(history.append(i * 2.0, row));
  }
  const int asked[] = {2, 0, 7, 1};
  constexpr std::size_t kColumns = 300;
  for (const auto& [t0, t1] :
       {std::pair{119000.0, 119998.0}, std::pair{100000.0, 119998.0}, std::pair{0.0, 119998.0}}) {
    SCOPED_TRACE(t0);
    std::vector<Envelope> together(std::size(asked) * kColumns);
    history.envelopes(asked, t0, t1, kColumns, together);
    for (std::size_t i = 0; i < std::size(asked); ++i) {
      std::vector<Envelope> alone(kColumns);
      history.envelope(asked[i], t0, t1, alone);
      for (std::size_t c = 0; c < kColumns; ++c) {
        const Envelope& e = together[i * kColumns + c];
        EXPECT_EQ(e.empty(), alone[c].empty()) << i << " " << c;
        if (!e.empty()) {
          EXPECT_EQ(e.min, alone[c].min) << i << " " << c;
          EXPECT_EQ(e.max, alone[c].max) << i << " " << c;
        }
        EXPECT_EQ(e.gap, alone[c].gap) << i << " " << c;
      }
    }
    // The series the history lacks (7) reads empty; the others read something.
    EXPECT_TRUE(std::all_of(together.begin() + 2 * kColumns, together.begin() + 3 * kColumns,
                            [](const Envelope& e) { return e.empty(); }));
    EXPECT_FALSE(together.front().empty());
  }
}

// Rows every `period` ms from 0 to `length`, none strictly between holeStart and holeEnd: 0
// before the hole, 100 from its end on.
void fillAroundHole(TrendHistory& history, double period, double length, double holeStart,
                    double holeEnd) {
  for (double t = 0; t < length; t += period) {
    if (t > holeStart && t < holeEnd) t = holeEnd;
    const double row[] = {t < holeEnd ? 0.0 : 100.0};
    ASSERT_TRUE(history.append(t, row));
  }
}

struct HoleCase {
  const char* name;
  HistoryCapacity capacity;
  double period;
  double length;
  double holeStart;
  double holeEnd;
  // The stretch drawn, in `columns` columns.
  double t0;
  double t1;
  int columns;
  // Columns at each edge of the hole that may still show the bucket holding that edge.
  int margin;
};

class AcrossAHole : public testing::TestWithParam<HoleCase> {};

// However the columns are served (rows, ring buckets, the whole-run level), no column inside the
// hole is painted: the step from 0 to 100 is not drawn as a line across it. Before and after it
// the curve stays whole.
TEST_P(AcrossAHole, TheCurveBreaksAndIsWholeOnEitherSide) {
  const HoleCase& k = GetParam();
  TrendHistory history(1, k.capacity);
  history.setRowPeriod(k.period);
  fillAroundHole(history, k.period, k.length, k.holeStart, k.holeEnd);
  std::vector<Envelope> columns(static_cast<std::size_t>(k.columns));
  history.envelope(0, k.t0, k.t1, columns);
  CurveLayer layer(0, k.columns, QRect(0, 0, k.columns, 101));
  layer.add(columns, 0.0, 100.0, 0.0, 100.0, qRgb(255, 0, 0));

  const double step = (k.t1 - k.t0) / k.columns;
  const auto columnOf = [&](double t) { return static_cast<int>(std::floor((t - k.t0) / step)); };
  const int holeFirst = columnOf(k.holeStart) + k.margin;
  const int holeLast = columnOf(k.holeEnd) - k.margin;
  const int lastRow = columnOf(history.lastTime());
  ASSERT_GT(holeLast - holeFirst, 10) << "the hole spans columns";
  for (int c = 0; c < k.columns; ++c) {
    SCOPED_TRACE(c);
    const auto [first, last] = layer.rows(0, c);
    if (c >= holeFirst && c <= holeLast) {
      EXPECT_GT(first, last) << "painted inside the hole";
    } else if (c < columnOf(k.holeStart) || (c > columnOf(k.holeEnd) + k.margin && c < lastRow)) {
      EXPECT_LE(first, last) << "a column with rows is painted";
      // Nothing of the step shows outside the hole's edges.
      EXPECT_TRUE(last <= 2 || first >= 98) << first << ".." << last;
    }
  }
  // The cursor finds no value inside the hole and the rows' values on either side.
  EXPECT_TRUE(history.valueAt(0, (k.holeStart + k.holeEnd) / 2).empty());
  EXPECT_EQ(history.valueAt(0, k.holeEnd).max, 100.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AcrossAHole,
    testing::Values(
        // 1 ms passes with a 9.5 s stop, drawn from the rows themselves (8 ms columns).
        HoleCase{"rows", {}, 1.0, 20000.0, 5000.0, 14500.0, 4000.0, 16000.0, 1500, 2},
        // The same drawn whole from ring buckets.
        HoleCase{"ring_buckets", {}, 1.0, 20000.0, 5000.0, 14500.0, 0.0, 20000.0, 800, 2},
        // A 300 ms log with its 9.5 s hole.
        HoleCase{"log_rows", {}, 300.0, 60000.0, 20100.0, 29600.0, 0.0, 60000.0, 1200, 2},
        // A long run whose start only the whole-run level still holds, after it has widened
        // to buckets of about 15 columns.
        HoleCase{"whole_run", {256, 64}, 1000.0, 7200e3, 1800e3, 4200e3, 0.0, 7200e3, 800, 16}),
    [](const auto& param) { return std::string(param.param.name); });

// A hole is a spacing of more than three periods: the set period or the recent rows' own
// median spacing, whichever is larger, and never less than the 1 ms of the elapsed times.
TEST(TrendHistory, AHoleIsMoreThanThreePeriodsOfTheRowsOrOfTheLoggingPeriod) {
  struct Case {
    const char* name;
    double setPeriod;
    double pace;
    double spacing;
    bool hole;
  } cases[] = {
      {"logging 300 ms, passes at 1 ms, 0.9 s", 300.0, 1.0, 900.0, false},
      {"logging 300 ms, passes at 1 ms, 0.95 s", 300.0, 1.0, 950.0, true},
      {"logging 300 ms, passes at 1 ms, 9.5 s", 300.0, 1.0, 9500.0, true},
      {"logging 1 ms, passes at 5 ms, 14 ms", 1.0, 5.0, 14.0, false},
      {"logging 1 ms, passes at 5 ms, 16 ms", 1.0, 5.0, 16.0, true},
      {"no logging, passes at 2 ms, 5 ms", 0.0, 2.0, 5.0, false},
      {"no logging, passes at 2 ms, 7 ms", 0.0, 2.0, 7.0, true},
      {"no logging, passes within the same ms, 3 ms", 0.0, 0.0, 3.0, false},
      {"no logging, passes within the same ms, 4 ms", 0.0, 0.0, 4.0, true},
      {"a log's median of 1 s, 2.5 s", 1000.0, 1000.0, 2500.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrendHistory history(1);
    history.setRowPeriod(c.setPeriod);
    const double one[] = {1.0};
    double t = 0;
    for (int i = 0; i < 40; ++i, t += c.pace) ASSERT_TRUE(history.append(t, one));
    t += c.spacing - c.pace;
    const double two[] = {2.0};
    ASSERT_TRUE(history.append(t, two));
    // At 1 ms columns the row after a hole opens a column that does not join the one before.
    std::vector<Envelope> columns(100);
    history.envelope(0, t - 50.0, t + 50.0, columns);
    EXPECT_EQ(columns[50].breakBefore, c.hole);
    EXPECT_EQ(columns[50].max, 2.0);
  }
  // Without a period set, too few rows tell none: no row is taken for a hole.
  TrendHistory fresh(1);
  const double one[] = {1.0};
  fresh.append(0.0, one);
  fresh.append(1.0, one);
  EXPECT_EQ(fresh.holeThreshold(), std::numeric_limits<double>::infinity());
  fresh.append(5000.0, one);
  std::vector<Envelope> columns(100);
  fresh.envelope(0, 4950.0, 5050.0, columns);
  EXPECT_FALSE(columns[50].breakBefore);
}

TEST(TrendHistory, MedianSpacingIsALogsOwnPeriod) {
  const double none[] = {5.0};
  EXPECT_EQ(medianSpacing(none), 0.0);
  // Late rows and one hole do not move it.
  const double times[] = {0, 300, 600, 902, 1200, 1500, 11000, 11300, 11601, 11900};
  EXPECT_EQ(medianSpacing(times), 300.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double damaged[] = {0, 300, nan, 900, 1200, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(medianSpacing(damaged), 300.0);
}

}  // namespace
}  // namespace kestrine::trend
