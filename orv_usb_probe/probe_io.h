// Device operations of the analog probe library, one slot or channel at a time; the exports loop
// over the caller's arrays and call these.
#pragma once

#include <cstdint>
#include <optional>

#include "hid/hid.h"

namespace kestrine::usbprobe {

// Probes read per cycle at most, whatever count is passed: the caller's pin arrays hold 8 probes
// of 6 pins (and one spare element).
inline constexpr int32_t kReadChannels = 8;

// The probe number of an opened probe whose identify reply (tagged `tag`) carries
// `expected_status` and a probe number 0..8; nullopt for any other, one that does not answer
// included.
std::optional<int32_t> identified_probe_number(int32_t handle, int32_t in_len, int32_t out_len,
                                               uint8_t tag, int32_t expected_status);

// Identification of one opened slot: a probe whose reply carries `expected_status` and a probe
// number 0..8 becomes channel_map[number] = slot; any other, one that does not answer included,
// is closed and its slot set to -1.
void identify_slot(int32_t* handles, int32_t* channel_map, const int32_t* in_len,
                   const int32_t* out_len, int32_t slot, int32_t expected_status);

// Pin read of the probe in `slot`: on a reply with status 0x65, readings[0..pins - 1] (at most
// six) are written; otherwise they stay as they were. A reply with another status still counts
// as a reply: the probe is there and answers.
hid::ExchangeResult read_pins(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                              int32_t slot, uint8_t tag, int32_t* readings, int32_t pins);

}  // namespace kestrine::usbprobe
