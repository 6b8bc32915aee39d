#include "orv100/orv100.h"

#include <cstring>
#include <ctime>

extern "C" {

double ow_timeGetTime(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec / 1000000);
}

double ov_Version(char* buffer) {
  static constexpr char kVersion[] = "Ver1.21";
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof(kVersion));
  return 0.0;
}

double ov_Average(double previous, double value, int32_t count, int32_t /*mode*/) {
  // In double: count + 1 must not overflow at the top of the range.
  return count <= 0 ? value : previous + (value - previous) / (static_cast<double>(count) + 1.0);
}

}  // extern "C"
