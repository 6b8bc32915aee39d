/*
 * Exports a function that doubles its argument, under an unmangled C name.
 */
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t fixture_twice(int32_t value) {
  return 2 * value;
}
