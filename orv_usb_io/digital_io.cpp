#include "orv_usb_io/digital_io.h"

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/protocol.h"

namespace kestrine::usbio {

std::optional<int32_t> validated_device_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag) {
  Payload configuration;
  Payload port;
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
    channel_map[*number] = slot;
    return;
  }
  close_slot(handles, slot);
}

hid::ExchangeResult read_port(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                              int32_t channel, int32_t slot, int32_t* port_bytes,
                              int32_t* port_bits) {
  Payload reply;
  const hid::ExchangeResult result = exchange_result_on_slot(
      handles, in_len, out_len, slot, make_request(kPortReadHead, tag_of(channel)), reply);
  if (result == hid::ExchangeResult::kReply) {
    store_port_byte(channel, port_byte(reply), port_bytes, port_bits);
  }
  return result;
}

void store_port_byte(int32_t channel, uint8_t port_byte, int32_t* port_bytes, int32_t* port_bits) {
  port_bytes[channel] = port_byte;
  for (int32_t k = 0; k < kBitsPerChannel; ++k) {
    const int32_t bit = channel * kBitsPerChannel + k;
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
