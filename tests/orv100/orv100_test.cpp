#include "orv100/orv100.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

TEST(TimeGetTime, WholeMillisecondsThatNeverGoBack) {
  double previous = ow_timeGetTime();
  for (int i = 0; i < 10'000; ++i) {
    const double now = ow_timeGetTime();
    ASSERT_EQ(now, std::floor(now));
    ASSERT_GE(now, previous);
    previous = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Whole milliseconds: 20 ms of sleep show as at least 19.
  EXPECT_GE(ow_timeGetTime() - previous, 19.0);
}

// The statistics seed the average with their first value uncounted and pass the count of the
// values after it: every value, the seed included, weighs the same.
TEST(Average, MeanOfTheSeedAndEveryCountedValue) {
  struct Case {
    double previous, value;
    int32_t count;
    double expected;
  };
  const Case cases[] = {
      {10.0, 20.0, 1, 15.0},  // seed 10, then 20
      {15.0, 30.0, 2, 20.0},  // 10, 20, then 30
      {6.0, 0.0, 3, 4.5},     // four values of mean 4.5
      {-3.0, 5.0, 1, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ov_Average(c.previous, c.value, c.count, 3), c.expected)
        << c.previous << " " << c.value << " " << c.count;

  double average = 1.0;  // the seed
  for (int32_t value = 2; value <= 10; ++value) average = ov_Average(average, value, value - 1, 3);
  EXPECT_DOUBLE_EQ(average, 5.5);
}

TEST(Average, CountBelowOneGivesTheValueAndModeChangesNothing) {
  EXPECT_EQ(ov_Average(10.0, 4.0, 0, 3), 4.0);
  EXPECT_EQ(ov_Average(10.0, 4.0, -1, 3), 4.0);
  EXPECT_EQ(ov_Average(10.0, 4.0, -2, 3), 4.0);
  EXPECT_EQ(ov_Average(10.0, 4.0, 2, 0), ov_Average(10.0, 4.0, 2, 3));
}

TEST(Average, HighestCountStillWeighsTheValue) {
  const double average = ov_Average(0.0, 4294967296.0, INT32_MAX, 3);
  EXPECT_DOUBLE_EQ(average, 2.0);
}

}  // namespace
