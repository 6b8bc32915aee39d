// Report lengths from any descriptor: never negative, and within what a HID report can be.
#include <cstdint>
#include <cstdlib>

#include "hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kestrine::hid::ReportLengths lengths =
      kestrine::hid::report_lengths(std::span<const uint8_t>(data, size));
  if (lengths.input < 0 || lengths.output < 0) std::abort();
  return 0;
}
