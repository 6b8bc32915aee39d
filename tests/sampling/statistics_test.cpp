/*
 * Checks nextStatistics, which takes the statistics so far and one new value and returns the
 * updated ones. The averaging function is passed in as a pointer, so the tests hand it
 * recordingMean, which logs its arguments in averageCalls and then lets the real ov_Average
 * compute. One suite compares the end result of whole sequences, the other looks at the logged
 * arguments.
 */
#include "sampling/statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/maker_library.h"

namespace kestrine {
namespace {

struct AverageCall {
  double previous;
  double value;
  int32_t count;
  int32_t mode;
};

// Shared by both suites, and the sequence cases add to it too, so a test that reads it must clear
// it first.
std::vector<AverageCall> averageCalls;

// The engine's average, liborv100's, with every call recorded.
double recordingMean(double previous, double value, int32_t count, int32_t mode) {
  averageCalls.push_back({previous, value, count, mode});
  return orv100::ov_Average(previous, value, count, mode);
}

struct Case {
  const char* name;
  std::vector<double> values;
  Statistics expected;
};

class StatisticsRule : public testing::TestWithParam<Case> {};

TEST_P(StatisticsRule, FeedsTheValuesInTurn) {
  Statistics s;
  // The returned value is the only state carried from step to step. An empty list leaves a fresh
  // Statistics, which the "nothing" case expects to be all zero.
  for (double v : GetParam().values) s = nextStatistics(s, v, &recordingMean);
  const Statistics& e = GetParam().expected;
  EXPECT_EQ(s.minimum, e.minimum);
  EXPECT_EQ(s.maximum, e.maximum);
  EXPECT_DOUBLE_EQ(s.average, e.average);
  EXPECT_EQ(s.count, e.count);
  EXPECT_EQ(s.seeded, e.seeded);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, StatisticsRule,
    testing::Values(Case{"nothing", {}, {0, 0, 0, 0, 0}},
                    Case{"seeding_is_not_counted", {7}, {7, 7, 7, 0, 1}},
                    Case{"zeros_are_remembered", {0, 0, 5}, {0, 5, 5.0 / 3, 2, 1}},
                    Case{"value_staying_zero", {0, 0, 0}, {0, 0, 0, 2, 1}},
                    Case{"unchanged_value_is_counted", {4, 4}, {4, 4, 4, 1, 1}},
                    Case{"new_minimum", {5, 2}, {2, 5, 3.5, 1, 1}},
                    Case{"new_maximum", {5, 9, 1}, {1, 9, 5, 2, 1}},
                    Case{"seed_weighs_like_the_rest", {10, 20, 30}, {10, 30, 20, 2, 1}},
                    Case{"negative_values", {-3, -1, -6}, {-6, -1, -10.0 / 3, 2, 1}}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(StatisticsRule, AverageGetsTheIncrementedCountAndModeThree) {
  averageCalls.clear();
  Statistics s;
  s = nextStatistics(s, 10, &recordingMean);
  // The first value only seeds the statistics and does not reach the averaging function.
  EXPECT_TRUE(averageCalls.empty());
  s = nextStatistics(s, 20, &recordingMean);
  s = nextStatistics(s, 30, &recordingMean);
  ASSERT_EQ(averageCalls.size(), 2u);
  EXPECT_EQ(averageCalls[0].previous, 10);
  EXPECT_EQ(averageCalls[0].value, 20);
  EXPECT_EQ(averageCalls[0].count, 1);
  EXPECT_EQ(averageCalls[0].mode, 3);
  // The average so far is passed on: 10 and 20 gave 15, and 30 then arrives with count 2.
  EXPECT_EQ(averageCalls[1].previous, 15);
  EXPECT_EQ(averageCalls[1].count, 2);
}

}  // namespace
}  // namespace kestrine
