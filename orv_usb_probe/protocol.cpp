/*
 * Recognises probes by their USB ids and decodes pin readings from replies.
 */
#include "orv_usb_probe/protocol.h"

namespace kestrine::usbprobe {

bool is_probe(uint16_t vendor_id, uint16_t product_id) {
  return vendor_id == kVendorId && product_id == kProductId;
}

uint16_t pin_reading(const Payload& reply, int32_t pin) {
  // Pin 2 starts at 3 + 2 * 2 = 7.
  const std::size_t low = kFirstPinOffset + 2 * static_cast<std::size_t>(pin);
  return static_cast<uint16_t>(reply[low] | (reply[low + 1] << 8));
}

}  // namespace kestrine::usbprobe
