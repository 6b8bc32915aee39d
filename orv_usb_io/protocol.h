// Report layout of the digital I/O devices: request building and reply parsing, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hid/hid.h"

namespace kestrine::usbio {

using hid::Payload;

inline constexpr uint16_t kVendorId = 0x1352;
inline constexpr std::array<uint16_t, 2> kProductIds{0x0120, 0x0121};

inline constexpr uint8_t kReadConfiguration = 0xF8;
inline constexpr uint8_t kWriteConfiguration = 0xF9;
inline constexpr uint8_t kPortRead = 0x20;

// Leading payload bytes of each request; the bytes up to the tag stay 0.
inline constexpr std::array<uint8_t, 1> kReadConfigurationHead{kReadConfiguration};
inline constexpr std::array<uint8_t, 7> kWriteConfigurationHead{
    kWriteConfiguration, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F};
inline constexpr std::array<uint8_t, 5> kPortReadHead{kPortRead, 0x01, 0x00, 0x02, 0x00};

// Port-read reply.
inline constexpr std::size_t kPortByteOffset = 1;
inline constexpr std::size_t kDeviceNumberOffset = 2;
inline constexpr int32_t kMaxDeviceNumber = 15;

// A configuration-read reply shows the configuration this system writes when every rule holds.
struct ByteRule {
  std::size_t offset;
  uint8_t mask;
  uint8_t value;
};
inline constexpr std::array<ByteRule, 3> kRequiredConfiguration{{
    {2, 0xFF, 0x01},
    {5, 0xFF, 0xFF},
    {6, 0x0F, 0x0F},
}};

template <std::size_t N>
constexpr bool satisfies(const std::array<uint8_t, N>& bytes) {
  for (const ByteRule& rule : kRequiredConfiguration) {
    if (rule.offset >= N || (bytes[rule.offset] & rule.mask) != rule.value) return false;
  }
  return true;
}
static_assert(satisfies(kWriteConfigurationHead),
              "a written configuration must pass the configuration check");

bool is_digital_io(uint16_t vendor_id, uint16_t product_id);

// Request payload: `head`, zeros, and the tag in byte 63.
template <std::size_t N>
constexpr Payload make_request(const std::array<uint8_t, N>& head, uint8_t tag) {
  static_assert(N <= hid::kTagOffset, "a request head must leave room for the tag");
  Payload payload{};
  for (std::size_t i = 0; i < N; ++i) payload[i] = head[i];
  payload[hid::kTagOffset] = tag;
  return payload;
}

bool has_required_configuration(const Payload& reply);
inline uint8_t port_byte(const Payload& reply) {
  return reply[kPortByteOffset];
}
inline uint8_t device_number(const Payload& reply) {
  return reply[kDeviceNumberOffset];
}

}  // namespace kestrine::usbio
