// Device operations of the analog probe library, one slot or channel at a time; the exports loop
// over the caller's arrays and call these.
#pragma once

#include <cstdint>
#include <optional>

#include "hid/hid.h"
#include "orv_usb_io/overlap.h"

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

// The read cycle of probe channels 0..count - 1 (at most kReadChannels), as usbio::read_channels
// runs it: the pin read of channel c is tagged c. A reply with status 0x65 sets
// raw[c * pins + j] for j = 0..pins - 1 (at most six); one with another status leaves them but
// still counts as a reply: the probe is there and answers. Returns the number of mapped probes
// lost, 0 without failures (nullptr: no watching).
int32_t read_probes(const usbio::DeviceTable& table, const int32_t* channel_map, int32_t count,
                    int32_t* raw, int32_t pins, int32_t* failures, usbio::Exchanging how,
                    usbio::CycleOptions options = {});

}  // namespace kestrine::usbprobe
