/*
 * Checks device identity against the known vendor and product numbers, and configuration replies
 * against the rules in kRequiredConfiguration.
 */
#include "orv_usb_io/protocol.h"

#include <algorithm>

namespace kestrine::usbio {

bool is_digital_io(uint16_t vendor_id, uint16_t product_id) {
  return vendor_id == kVendorId &&
         std::find(kProductIds.begin(), kProductIds.end(), product_id) != kProductIds.end();
}

bool has_required_configuration(const Payload& reply) {
  return satisfies(reply);
}

}  // namespace kestrine::usbio
