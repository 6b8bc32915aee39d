/*
 * Identifies digital I/O devices and runs their read cycle on arrays that the caller owns.
 * Validation exchanges two requests with a device and turns its reported number into a channel map
 * entry that leads from channel to slot. The read cycle follows that map, stores each reply as a
 * byte and as bits, and then cuts the channels' fields out of the bits.
 */
#include "orv_usb_io/digital_io.h"

#include <algorithm>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/protocol.h"
#include "orv_usb_io/read_cycle.h"

namespace kestrine::usbio {

std::optional<int32_t> validated_device_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag) {
  Payload configuration;
  Payload port;
  // The conditions run in order and stop at the first failure, so the port read is sent only after
  // the configuration has matched, and the number is judged only from a reply that arrived.
  if (!hid::exchange(handle, make_request(kReadConfigurationHead, tag), in_len, out_len,
                     configuration) ||
      !has_required_configuration(configuration) ||
      !hid::exchange(handle, make_request(kPortReadHead, tag), in_len, out_len, port) ||
      device_number(port) > kMaxDeviceNumber) {
    return std::nullopt;
  }
  return device_number(port);
}

void validate_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot) {
  if (const auto number =
          validated_device_number(handles[slot], in_len[slot], out_len[slot], tag_of(slot))) {
    // When two devices report the same number, the later slot replaces the earlier one in the map.
    channel_map[*number] = slot;
    return;
  }
  close_slot(handles, slot);
}

int32_t read_cycle(const ReadCycleArrays& a, int32_t count, Exchanging how, CycleOptions options) {
  const int32_t channels = std::clamp(count, 0, kChannelSlots);
  const int32_t lost = read_channels(
      {a.handles, a.in_len, a.out_len}, a.channel_map, channels, a.failures, how,
      [](int32_t c) { return make_request(kPortReadHead, tag_of(c)); },
      [&](int32_t c, const Payload& reply) {
        store_port_byte(c, port_byte(reply), a.port_bytes, a.port_bits);
      },
      options);
  // Extraction waits until the reads are over because a field may reach into the next channels:
  // channel 0 with start bit 5 and length 8 covers bits 4..11, the last four from channel 1.
  for (int32_t c = 0; c < channels; ++c) {
    if (a.channel_map[c] < 0 || (a.failures != nullptr && is_lost(a.failures[c]))) continue;
    a.make_data[c] =
        extract_field(c, {a.start_bit[c], a.data_length[c], a.bit_reverse[c], a.bit_turn[c]},
                      a.port_bits, a.make_bits);
  }
  return lost;
}

void store_port_byte(int32_t channel, uint8_t port_byte, int32_t* port_bytes, int32_t* port_bits) {
  port_bytes[channel] = port_byte;
  for (int32_t k = 0; k < kBitsPerChannel; ++k) {
    const int32_t bit = channel * kBitsPerChannel + k;
    // Channel 16 would start at bit 128, so only its byte is stored. For channel 2, 0xA0 sets bits
    // 16 and 18 and clears the other six.
    if (bit < kInputBits) port_bits[bit] = (port_byte >> (kBitsPerChannel - 1 - k)) & 1;
  }
}

bool write_configuration(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                         int32_t slot) {
  Payload reply;
  return exchange_on_slot(handles, in_len, out_len, slot,
                          make_request(kWriteConfigurationHead, tag_of(slot)), reply);
}

}  // namespace kestrine::usbio
