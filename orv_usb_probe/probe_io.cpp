/*
 * Runs the identify and pin-read exchanges and sorts their replies into the caller's arrays.
 * Identification keeps or closes a freshly opened slot; the read cycle is left to
 * usbio::read_channels, which gets one callback to build a request and one to store a reply.
 */
#include "orv_usb_probe/probe_io.h"

#include <algorithm>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/read_cycle.h"
#include "orv_usb_probe/protocol.h"

namespace kestrine::usbprobe {

std::optional<int32_t> identified_probe_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag, int32_t expected_status) {
  Payload reply;
  // The order matters: reply has no defined content until the exchange succeeds. The probe number
  // is unsigned, so the upper bound is enough.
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

int32_t read_probes(const usbio::DeviceTable& table, const int32_t* channel_map, int32_t count,
                    int32_t* raw, int32_t pins, int32_t* failures, usbio::Exchanging how,
                    usbio::CycleOptions options) {
  const int32_t pins_in_reply = std::clamp(pins, 0, kPinsPerProbe);
  return usbio::read_channels(
      table, channel_map, std::clamp(count, 0, kReadChannels), failures, how,
      [](int32_t c) { return make_pin_read(usbio::tag_of(c)); },
      [&](int32_t c, const Payload& reply) {
        // Returning here only skips the copy; the callback has no way to report a failure.
        if (status(reply) != kStatusOk) return;
        for (int32_t pin = 0; pin < pins_in_reply; ++pin) {
          raw[c * pins + pin] = pin_reading(reply, pin);
        }
      },
      options);
}

}  // namespace kestrine::usbprobe
