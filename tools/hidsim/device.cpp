/*
 * Turns an output report from a client into the input reports a simulated device sends back.
 * Device::answer first applies the silence faults, then strips the report ID, has replyPayload
 * fill a 64-byte payload for the device kind and command, and wraps the result with inputReport.
 * Port and pin values come from ValueSource objects that advance with every read, so all clients
 * of a device share one sequence. The caller passes in the time, and the count of replies decides
 * when the silent and pause faults begin.
 */
#include "device.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrine::hidsim {
namespace {

constexpr uint8_t kReadConfiguration = 0xF8;
constexpr uint8_t kWriteConfiguration = 0xF9;
constexpr uint8_t kPortRead = 0x20;
constexpr uint8_t kIdentify = 0x14;
constexpr uint8_t kPinRead = 0x15;

// What write configuration stores, as read configuration shows it.
constexpr std::array<uint8_t, 6> kConfiguredBlock = {0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F};

}  // namespace

ValueSource::ValueSource(Pattern pattern, int bits, Clock::time_point epoch)
    : pattern_(pattern),
      bits_(bits),
      max_((1u << bits) - 1),
      epoch_(epoch),
      random_(pattern.parameter) {}

uint32_t ValueSource::next(Clock::time_point now) {
  const uint64_t n = count_++;
  switch (pattern_.type) {
    case Pattern::Type::fixed:
      return pattern_.parameter;
    case Pattern::Type::counter:
      return static_cast<uint32_t>(n & max_);
    case Pattern::Type::ramp:
      // The mask wraps the ramp: with step 64 on a pin, read 1023 gives 65472 and read 1024 gives
      // 65536 & 65535 = 0.
      return static_cast<uint32_t>((n * pattern_.parameter) & max_);
    case Pattern::Type::walk:
      // On a port, n = 7 gives 0x80 and n = 8 starts again at 0x01.
      return 1u << (n % static_cast<uint64_t>(bits_));
    case Pattern::Type::random:
      return static_cast<uint32_t>(random_() & max_);
    case Pattern::Type::sine:
      break;
  }
  const double ms = std::chrono::duration<double, std::milli>(now - epoch_).count();
  const double half = max_ / 2.0;
  // The value depends on time, not on the count. With a period of 2000 ms a pin starts at
  // mid-scale, 32768 after rounding, and reaches 65535 at 500 ms. The period is a divisor, so it
  // must not be zero.
  const double x = half + half * std::sin(2 * std::numbers::pi * ms / pattern_.parameter);
  return static_cast<uint32_t>(std::clamp(std::lround(x), 0L, static_cast<long>(max_)));
}

Device::Device(DeviceSpec spec, Clock::time_point epoch)
    : spec_(std::move(spec)), port_(spec_.port, 8, epoch) {
  if (spec_.configured) configuration_ = kConfiguredBlock;
  for (const Pattern& pin : spec_.pins) pins_.emplace_back(pin, 16, epoch);
}

std::array<uint8_t, 8> Device::attributeMessage() const {
  std::array<uint8_t, 8> message{};
  const uint16_t fields[] = {spec_.vendorId, spec_.productId, spec_.inputLength,
                             spec_.outputLength};
  for (size_t i = 0; i < std::size(fields); ++i) {
    message[2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
    message[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
  }
  return message;
}

std::vector<Report> Device::answer(std::span<const uint8_t> outputReport, Clock::time_point now) {
  std::vector<Report> reports;
  // This comes before any state changes: an ignored request advances no pattern, stores no
  // configuration and is not counted.
  if (spec_.noReply || !answers(now)) return reports;
  Payload request{};
  if (!outputReport.empty()) {
    // Byte 0 is the report ID. A short report leaves the rest of the request zero, and bytes
    // beyond 64 are dropped.
    const auto payload = outputReport.subspan(1);
    std::copy_n(payload.begin(), std::min(payload.size(), request.size()), request.begin());
  }
  Payload reply{};
  if (!replyPayload(request, now, reply)) return reports;
  reply[0] = request[0];
  reply[kTagOffset] = request[kTagOffset];
  ++replies_;
  // Equality makes the pause happen once. The reply that reaches the count still goes out; the
  // silence starts with the next request.
  if (spec_.pause && replies_ == spec_.pause->after) {
    pauseEnd_ = now + std::chrono::milliseconds(spec_.pause->ms);
  }

  // A stale report is what an earlier request left behind: another tag, and contents that no
  // client should take for the reply (every data byte inverted).
  Payload stale = reply;
  std::transform(stale.begin() + 1, stale.begin() + kTagOffset, stale.begin() + 1,
                 [](uint8_t b) { return static_cast<uint8_t>(~b); });
  for (int i = 0; i < spec_.staleReplies; ++i) {
    // i % 255 keeps the distance from the real tag within 1..255, so no stale tag equals it modulo
    // 256. For tag 5 the stale ones run 4, 3, 2, 1, 0, 255 and so on.
    stale[kTagOffset] = static_cast<uint8_t>(reply[kTagOffset] - 1 - i % 255);
    reports.push_back(inputReport(stale));
  }
  reports.push_back(inputReport(reply));
  return reports;
}

bool Device::answers(Clock::time_point now) const {
  // pauseEnd_ starts at the clock's epoch, so it blocks nothing until a pause has been set.
  return (!spec_.silentAfter || replies_ < *spec_.silentAfter) && now >= pauseEnd_;
}

// False means the device does not know the command, and answer then sends nothing, not even stale
// reports.
bool Device::replyPayload(const Payload& request, Clock::time_point now, Payload& reply) {
  const uint8_t command = request[0];
  switch (spec_.kind) {
    case DeviceKind::io:
      if (command == kReadConfiguration) {
        std::copy(configuration_.begin(), configuration_.end(), reply.begin() + 1);
      } else if (command == kWriteConfiguration) {
        std::copy_n(request.begin() + 1, configuration_.size(), configuration_.begin());
        reply = request;
      } else if (command == kPortRead) {
        reply[1] = static_cast<uint8_t>(port_.next(now));
        reply[2] = static_cast<uint8_t>(spec_.number);
      } else {
        return false;
      }
      return true;
    case DeviceKind::probe:
      if (command != kIdentify && command != kPinRead) return false;
      reply[1] = spec_.status;
      reply[2] = static_cast<uint8_t>(spec_.number);
      if (command == kPinRead) {
        // One pin read advances all pins together. Pin 5 lands in payload bytes 13 and 14.
        for (size_t j = 0; j < pins_.size(); ++j) {
          const uint32_t value = pins_[j].next(now);
          reply[3 + 2 * j] = static_cast<uint8_t>(value & 0xFF);
          reply[4 + 2 * j] = static_cast<uint8_t>(value >> 8);
        }
      }
      return true;
    case DeviceKind::hid:
      break;
  }
  return false;
}

Report Device::inputReport(const Payload& payload) const {
  // The report has exactly the announced length: 65 holds the ID and the whole payload, less cuts
  // the end off, more stays zero. The length must be at least 1, since size() - 1 is unsigned.
  Report report(spec_.inputLength, 0);
  std::copy_n(payload.begin(), std::min(payload.size(), report.size() - 1), report.begin() + 1);
  return report;
}

uint8_t commandOf(std::span<const uint8_t> outputReport) {
  return outputReport.size() > 1 ? outputReport[1] : 0;
}

uint8_t tagOf(std::span<const uint8_t> outputReport) {
  return outputReport.size() > 1 + kTagOffset ? outputReport[1 + kTagOffset] : 0;
}

}  // namespace kestrine::hidsim
