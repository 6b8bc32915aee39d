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
// Running mean when `value` joins `count` values whose mean is `previous`:
// previous + (value - previous) / (count + 1). The statistics seed the average with their first
// value without counting it, then pass the count of the values after it, so the result is the
// mean of every value taken, the seed included. A count of 0 or below means no earlier value to
// weigh against: the result is `value`. `mode` is reserved: callers always pass 3, and it has no
// effect.
double ov_Average(double previous, double value, int32_t count, int32_t mode);

#ifdef __cplusplus
}
#endif
