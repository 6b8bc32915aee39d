// Device operations of the digital I/O library, one slot or channel at a time; the exports loop
// over the caller's arrays and call these.
#pragma once

#include <cstdint>
#include <optional>

#include "hid/hid.h"
#include "orv_usb_io/overlap.h"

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

// The caller's arrays of recive_USBIO, and recive_watch_USBIO's failure counts (nullptr for the
// cycle that does not watch).
struct ReadCycleArrays {
  const int32_t* handles;
  const int32_t* channel_map;
  const int32_t* in_len;
  const int32_t* out_len;
  int32_t* port_bytes;
  int32_t* port_bits;
  const int32_t* start_bit;
  const int32_t* data_length;
  int32_t* make_data;
  int32_t* make_bits;
  const int32_t* bit_reverse;
  const int32_t* bit_turn;
  int32_t* failures;
};

// The read cycle of channels 0..count - 1 (at most 17), as read_channels runs it: the port read
// of channel c is tagged c; a reply's port byte is stored as store_port_byte does (without one the
// channel's port byte and bits stay); then the bit field of every mapped channel that is not lost
// is extracted. Returns the number of mapped channels lost, 0 without failures.
int32_t read_cycle(const ReadCycleArrays& a, int32_t count, Exchanging how,
                   CycleOptions options = {});

// Stores a port byte as eight bits, most significant first.
void store_port_byte(int32_t channel, uint8_t port_byte, int32_t* port_bytes, int32_t* port_bits);

// Writes the configuration block into the device in `slot`; true once its reply has arrived.
bool write_configuration(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                         int32_t slot);

}  // namespace kestrine::usbio
