// The maker support library liborv100.so, bound by name from the library folder at the first
// call of each export.
#pragma once

#include <cstdint>

#include "common/library_binding.h"

namespace kestrine::orv100 {

// The binding itself, for the start-up check (file present, exports found).
LibraryBinding& library();

// Milliseconds of a clock that never goes backwards.
double ow_timeGetTime();
// Writes the library's version text into buffer (16 bytes, zero on entry).
double ov_Version(char* buffer);
// The average of count + 1 values: previous is that of the first count, value the last one;
// mode is always 3.
double ov_Average(double previous, double value, int32_t count, int32_t mode);

}  // namespace kestrine::orv100
