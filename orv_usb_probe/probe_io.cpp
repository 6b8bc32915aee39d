#include "orv_usb_probe/probe_io.h"

#include <algorithm>

#include "orv_usb_io/device_table.h"
#include "orv_usb_probe/protocol.h"

namespace kestrine::usbprobe {

std::optional<int32_t> identified_probe_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag, int32_t expected_status) {
  Payload reply;
  if (!hid::exchange(handle, make_identify(tag), in_len, out_len, reply) ||
      status(reply) != expected_status || probe_number(reply) > kMaxProbeNumber) {
    return std::nullopt;
  }
  return probe_number(reply);
}

void identify_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot, int32_t expected_status) {
  if (const auto number = identified_probe_number(handles[slot], in_len[slot], out_len[slot],
                                                  usbio::tag_of(slot), expected_status)) {
    channel_map[*number] = slot;
    return;
  }
  usbio::close_slot(handles, slot);
}

hid::ExchangeResult read_pins(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                              int32_t slot, uint8_t tag, int32_t* readings, int32_t pins) {
  Payload reply;
  const hid::ExchangeResult result =
      usbio::exchange_result_on_slot(handles, in_len, out_len, slot, make_pin_read(tag), reply);
  if (result != hid::ExchangeResult::kReply || status(reply) != kStatusOk) return result;
  const int32_t pins_in_reply = std::clamp(pins, 0, kPinsPerProbe);
  for (int32_t pin = 0; pin < pins_in_reply; ++pin) readings[pin] = pin_reading(reply, pin);
  return result;
}

}  // namespace kestrine::usbprobe
