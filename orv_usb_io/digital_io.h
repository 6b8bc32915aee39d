// Device operations of the digital I/O library, one slot or channel at a time; the exports loop
// over the caller's arrays and call these.
#pragma once

#include <cstdint>
#include <optional>

#include "hid/hid.h"

namespace kestrine::usbio {

// The device number of an opened device that shows the required configuration and then reports
// a number 0..15 (both requests tagged `tag`); nullopt for any other, one that does not answer
// included.
std::optional<int32_t> validated_device_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag);

// Validation and channel assignment of one opened slot: a device that shows the required
// configuration and reports a device number 0..15 becomes channel_map[number] = slot; any other
// device, one that does not answer included, is closed and its slot set to -1.
void validate_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot);

// Port read of one channel from its slot. On a reply, port_bytes[channel] and the channel's eight
// port bits are written (bits beyond 127 never); without one both stay as they were.
hid::ExchangeResult read_port(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                              int32_t channel, int32_t slot, int32_t* port_bytes,
                              int32_t* port_bits);

// Stores a port byte as eight bits, most significant first.
void store_port_byte(int32_t channel, uint8_t port_byte, int32_t* port_bytes, int32_t* port_bits);

// Writes the configuration block into the device in `slot`; true once its reply has arrived.
bool write_configuration(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                         int32_t slot);

}  // namespace kestrine::usbio
