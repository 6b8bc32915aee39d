/*
 * Folds one value into a copy of the statistics; the caller must store the result, or the value is
 * lost.
 */
#include "statistics.h"

namespace kestrine {

Statistics nextStatistics(const Statistics& current, double value, AverageFunction average) {
  Statistics next = current;
  if (current.seeded != 1) {
    next.minimum = value;
    next.maximum = value;
    next.average = value;
    next.seeded = 1;
    return next;
  }
  if (value < current.minimum) {
    next.minimum = value;
  } else if (value > current.maximum) {
    next.maximum = value;
  }
  // Seeding skips this, so the second value passes count 1.
  next.count = current.count + 1;
  next.average = average(current.average, value, next.count, 3);
  return next;
}

}  // namespace kestrine
