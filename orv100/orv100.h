// Exports of liborv100.so, our substitute for the maker's support library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whole milliseconds of a monotonic clock; never goes backwards.
double ow_timeGetTime(void);
// Writes "Ver1.21" and a zero byte into buffer (at least 8 bytes); returns 0.
double ov_Version(char* buffer);
// Running mean after `count` samples: previous + (value - previous) / count.
double ov_Average(double previous, double value, int32_t count, int32_t mode);

#ifdef __cplusplus
}
#endif
