// A stand-in for liborv_usb_probe.so with one probe (number 2) whose replies alternate: a good
// pin reply (pins 1000 + pass, ...), then a reply whose status is not the expected one, which
// counts as an answer but leaves the pins, as the real library does.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int32_t kProbe = 2;
constexpr int32_t kHandle = 100;
int32_t passes = 0;
}  // namespace

EXPORT int32_t search_USBProbe(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                               int32_t* out_len, int32_t) {
  for (int32_t slot = 0; slot <= n; ++slot) handles[slot] = -1;
  handles[0] = kHandle;
  in_len[0] = 65;
  out_len[0] = 65;
  channel_map[kProbe] = 0;
  return 1;
}

EXPORT int32_t recive_watch_USBProbe(const int32_t*, const int32_t* channel_map, int32_t,
                                     const int32_t*, const int32_t*, int32_t* raw, int32_t,
                                     int32_t pins, int32_t* failures) {
  if (channel_map[kProbe] < 0) return 0;
  failures[kProbe] = 0;
  if (passes % 2 == 0) {
    for (int32_t j = 0; j < pins; ++j) raw[kProbe * pins + j] = 1000 + passes + j;
  }
  ++passes;
  return 0;
}

EXPORT int32_t dataCalculation_USBProbe(const int32_t* channel_map, int32_t count, double* values,
                                        const double*, const double*, const int32_t*,
                                        const int32_t*, const int32_t* raw, int32_t, int32_t pins) {
  for (int32_t c = 0; c < count; ++c) {
    if (channel_map[c] < 0) continue;
    for (int32_t j = 0; j < pins; ++j) values[c * pins + j] = raw[c * pins + j];
  }
  return 0;
}

EXPORT int32_t close_USBProbe(int32_t) {
  return 0;
}

EXPORT int32_t close_All_USBProbe(int32_t* handles, int32_t count) {
  for (int32_t slot = 0; slot < count; ++slot) handles[slot] = -1;
  return 0;
}
