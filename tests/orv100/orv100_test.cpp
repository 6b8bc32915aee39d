#include "orv100/orv100.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

TEST(Average, RunningMeanOfTheSamples) {
  double average = 0;
  for (int32_t count = 1; count <= 10; ++count) {
    average = ov_Average(average, count, count, 3);
  }
  EXPECT_DOUBLE_EQ(average, 5.5);
  EXPECT_EQ(ov_Average(6.0, 0.0, 3, 3), 4.0);
}

TEST(Average, CountBelowOneGivesTheValueAndModeChangesNothing) {
  EXPECT_EQ(ov_Average(10.0, 4.0, 0, 3), 4.0);
  EXPECT_EQ(ov_Average(10.0, 4.0, -2, 3), 4.0);
  EXPECT_EQ(ov_Average(10.0, 4.0, 2, 0), ov_Average(10.0, 4.0, 2, 3));
}

}  // namespace
