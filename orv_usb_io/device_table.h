// Operations on the caller's handle table that both device libraries share: the search's
// opening step, the exchange on a slot and closing a slot.
#pragma once

#include <cstdint>

#include "hid/hid.h"

namespace kestrine::usbio {

using AcceptIdentity = bool (*)(uint16_t vendor_id, uint16_t product_id);

// Sets slots 0..n to -1 (the handles they held stay open: they belong to the caller), then opens
// the enumerated devices whose identity `accept` takes, in enumeration order, into slots 0, 1, ...
// until `limit` are open; each slot's report lengths go into in_len and out_len. A device whose
// reports are shorter than hid::kReportLength (or longer than hid::kMaxReportLength) is closed
// again and not counted. Returns the number opened; 0 when no interfaces can be listed.
int32_t open_devices(int32_t* handles, int32_t n, int64_t limit, int32_t* in_len, int32_t* out_len,
                     AcceptIdentity accept);

// One exchange with the device in `slot`; fails at once for a negative slot or an empty one.
bool exchange_on_slot(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                      int32_t slot, const hid::Payload& request, hid::Payload& reply);

// Closes the slot's handle and marks the slot empty.
void close_slot(int32_t* handles, int32_t slot);

// Closes every handle of slots 0..count - 1 that is not -1 and marks those slots empty.
void close_slots(int32_t* handles, int32_t count);

// The low byte of a slot or channel number, the tag of its requests.
inline uint8_t tag_of(int32_t number) {
  return static_cast<uint8_t>(number);
}

}  // namespace kestrine::usbio
