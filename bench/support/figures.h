// One line per benchmark figure: the minimum, median and maximum of its repeated measurements
// beside its target, judged by the median.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrine::bench {

struct Spread {
  double min = 0.0;
  double median = 0.0;
  double max = 0.0;
};

inline Spread spreadOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2], samples.back()};
}

template <typename Meets>
void reportSpread(const char* figure, const std::vector<double>& samples, const char* unit,
                  const char* target, Meets meets) {
  const Spread s = spreadOf(samples);
  std::printf("figure %-58s %10.3f / %10.3f / %10.3f %-7s target %-10s %s\n", figure, s.min,
              s.median, s.max, unit, target, meets(s.median) ? "met" : "MISSED");
}

// The machine's load average over 1, 5 and 15 minutes: figures taken on a busy machine read
// slower than on an idle one.
inline void reportLoadAverage(const char* when) {
  double load[3] = {0.0, 0.0, 0.0};
  if (getloadavg(load, 3) != 3) return;
  std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// CPU time of every thread of this process; a simulator or other child is not counted.
inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A figure without a target, reported beside those that have one.
inline void reportSpreadOnly(const char* figure, const std::vector<double>& samples,
                             const char* unit) {
  const Spread s = spreadOf(samples);
  std::printf("figure %-58s %10.3f / %10.3f / %10.3f %-7s (no target)\n", figure, s.min, s.median,
              s.max, unit);
}

}  // namespace kestrine::bench
