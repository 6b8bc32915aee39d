#include "orv_usb_io/digital_io.h"

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/protocol.h"

namespace kestrine::usbio {

void validate_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot) {
  Payload configuration;
  Payload port;
  const bool configured =
      exchange_on_slot(handles, in_len, out_len, slot,
                       make_request(kReadConfigurationHead, tag_of(slot)), configuration) &&
      has_required_configuration(configuration);
  if (configured && exchange_on_slot(handles, in_len, out_len, slot,
                                     make_request(kPortReadHead, tag_of(slot)), port)) {
    const int32_t number = device_number(port);
    if (number <= kMaxDeviceNumber) {
      channel_map[number] = slot;
      return;
    }
  }
  close_slot(handles, slot);
}

void read_port(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
               int32_t channel, int32_t slot, int32_t* port_bytes, int32_t* port_bits) {
  Payload reply;
  if (exchange_on_slot(handles, in_len, out_len, slot, make_request(kPortReadHead, tag_of(channel)),
                       reply)) {
    store_port_byte(channel, port_byte(reply), port_bytes, port_bits);
  }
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
