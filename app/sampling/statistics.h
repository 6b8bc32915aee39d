// Minimum, maximum and running average of a channel or pin, fed once per display refresh.
#pragma once

#include <cstdint>

namespace kestrine {

struct Statistics {
  double minimum = 0.0;
  double maximum = 0.0;
  double average = 0.0;
  int32_t count = 0;
  // 0 until the first value seeded the statistics. Minimum and maximum both 0 cannot mean
  // "nothing seen yet": a run whose first values are 0 would forget them.
  int32_t seeded = 0;
};

using AverageFunction = double (*)(double previous, double value, int32_t count, int32_t mode);

// The first value seeds minimum, maximum and average without being counted; every later value
// is counted and fed to the average, which weighs it against the count plus the seed, so the
// average is the mean of every value taken.
Statistics nextStatistics(const Statistics& current, double value, AverageFunction average);

}  // namespace kestrine
