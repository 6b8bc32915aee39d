// Report layout of the analog probes: request building and reply parsing, no I/O. The report
// framing and the tag are those of the digital I/O devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "orv_usb_io/protocol.h"
#include "orv_usb_probe/orv_usb_probe.h"

namespace kestrine::usbprobe {

using hid::Payload;

inline constexpr uint16_t kVendorId = 0x04D8;
inline constexpr uint16_t kProductId = 0x0000;

inline constexpr std::array<uint8_t, 1> kIdentifyHead{0x14};
inline constexpr std::array<uint8_t, 1> kPinReadHead{0x15};

inline constexpr std::size_t kStatusOffset = 1;
inline constexpr std::size_t kProbeNumberOffset = 2;
inline constexpr std::size_t kFirstPinOffset = 3;
inline constexpr uint8_t kStatusOk = ORV_USBPROBE_STATUS_OK;
inline constexpr int32_t kMaxProbeNumber = 8;
inline constexpr int32_t kPinsPerProbe = 6;
static_assert(kFirstPinOffset + 2 * kPinsPerProbe <= hid::kTagOffset,
              "pin readings must lie before the tag");

bool is_probe(uint16_t vendor_id, uint16_t product_id);

inline Payload make_identify(uint8_t tag) {
  return usbio::make_request(kIdentifyHead, tag);
}
inline Payload make_pin_read(uint8_t tag) {
  return usbio::make_request(kPinReadHead, tag);
}

inline uint8_t status(const Payload& reply) {
  return reply[kStatusOffset];
}
inline uint8_t probe_number(const Payload& reply) {
  return reply[kProbeNumberOffset];
}

// Pin `pin` (0..5) of a pin-read reply: unsigned 16 bits, low byte first.
uint16_t pin_reading(const Payload& reply, int32_t pin);

}  // namespace kestrine::usbprobe
