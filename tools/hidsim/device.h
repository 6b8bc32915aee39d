// One simulated device: its state and the reports it answers with. No I/O here; the server
// carries the reports.
#pragma once

#include "device_spec.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace kestrine::hidsim {

using Clock = std::chrono::steady_clock;
using Report = std::vector<uint8_t>;  // report ID byte first
using Payload = std::array<uint8_t, 64>;

inline constexpr size_t kTagOffset = 63;

// The successive values of one port (8 bits) or pin (16 bits).
class ValueSource {
 public:
  ValueSource(Pattern pattern, int bits, Clock::time_point epoch);
  uint32_t next(Clock::time_point now);

 private:
  Pattern pattern_;
  int bits_;
  uint32_t max_;
  Clock::time_point epoch_;
  uint64_t count_ = 0;
  std::mt19937 random_;
};

class Device {
 public:
  Device(DeviceSpec spec, Clock::time_point epoch);

  const DeviceSpec& spec() const { return spec_; }
  int replies() const { return replies_; }

  // Vendor ID, product ID, input and output report length: little-endian 16-bit numbers.
  std::array<uint8_t, 8> attributeMessage() const;

  // The reports that answer one output report, in sending order (the stale ones first, the
  // reply last); none when the device stays silent.
  std::vector<Report> answer(std::span<const uint8_t> outputReport, Clock::time_point now);

 private:
  // False once silent, and during a pause.
  bool answers(Clock::time_point now) const;
  bool replyPayload(const Payload& request, Clock::time_point now, Payload& reply);
  Report inputReport(const Payload& payload) const;

  DeviceSpec spec_;
  std::array<uint8_t, 6> configuration_{};  // payload bytes 1..6 of a read configuration reply
  ValueSource port_;
  std::vector<ValueSource> pins_;
  int replies_ = 0;  // requests answered so far
  Clock::time_point pauseEnd_{};
};

// Payload bytes 0 and 63 of an output report (zero when the report is too short).
uint8_t commandOf(std::span<const uint8_t> outputReport);
uint8_t tagOf(std::span<const uint8_t> outputReport);

}  // namespace kestrine::hidsim
