// Report lengths from a HID report descriptor, counted the way the Windows HID capabilities
// count them, so the device libraries see the same lengths on every platform.
#pragma once

#include <cstdint>
#include <span>

namespace kestrine::hid {

struct ReportLengths {
  int32_t input = 0;
  int32_t output = 0;
};

// Longest input and longest output report in bytes, plus one byte for the report ID (present
// even for devices without numbered reports); 0 for a direction that has no report. A truncated
// or malformed descriptor yields the lengths of the items read before the fault.
ReportLengths report_lengths(std::span<const uint8_t> descriptor) noexcept;

}  // namespace kestrine::hid
