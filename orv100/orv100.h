// Exports of liborv100.so, our substitute for the maker's support library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whole milliseconds of CLOCK_MONOTONIC (origin: an arbitrary point such as the boot); never goes
// backwards, so the difference of two results is an elapsed time in whole milliseconds.
double ow_timeGetTime(void);
// Writes the 7 characters "Ver1.21" and a zero byte into buffer (at least 8 bytes); bytes 8 and
// beyond are left as they are. Returns 0.
double ov_Version(char* buffer);
// Running mean after `count` samples: previous + (value - previous) / count, so that feeding
// every sample with its 1-based count yields their arithmetic mean. A count of 0 or below means
// no earlier sample to weigh against: the result is `value`, and no division by zero happens.
// `mode` is reserved: callers always pass 3, and it has no effect.
double ov_Average(double previous, double value, int32_t count, int32_t mode);

#ifdef __cplusplus
}
#endif
