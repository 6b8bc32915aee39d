#include "orv_usb_probe/probe_io.h"

#include <algorithm>

#include "orv_usb_io/device_table.h"
#include "orv_usb_probe/protocol.h"

namespace kestrine::usbprobe {

void identify_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot, int32_t expected_status) {
  Payload reply;
  if (usbio::exchange_on_slot(handles, in_len, out_len, slot, make_identify(usbio::tag_of(slot)),
                              reply) &&
      status(reply) == expected_status && probe_number(reply) <= kMaxProbeNumber) {
    channel_map[probe_number(reply)] = slot;
    return;
  }
  usbio::close_slot(handles, slot);
}

void read_pins(const int32_t* handles, const int32_t* in_len, const int32_t* out_len, int32_t slot,
               uint8_t tag, int32_t* readings, int32_t pins) {
  Payload reply;
  if (!usbio::exchange_on_slot(handles, in_len, out_len, slot, make_pin_read(tag), reply) ||
      status(reply) != kStatusOk) {
    return;
  }
  const int32_t pins_in_reply = std::clamp(pins, 0, kPinsPerProbe);
  for (int32_t pin = 0; pin < pins_in_reply; ++pin) readings[pin] = pin_reading(reply, pin);
}

}  // namespace kestrine::usbprobe
