// Operations on the caller's handle table that both device libraries share: the search's
// opening step, attaching one device again, the exchange on a slot and closing a slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid.h"

namespace kestrine::usbio {

using AcceptIdentity = bool (*)(uint16_t vendor_id, uint16_t product_id);

// Opens the interface when `accept` takes its identity and its report lengths are usable
// (hid::usable_report_length); otherwise nothing is left open.
std::optional<hid::DeviceInfo> open_accepted(const std::string& path,
                                             AcceptIdentity accept) noexcept;

// The enumerated interfaces that are the device behind none of handles[0..n - 1] (-1 entries
// ignored), in enumeration order; none when no interfaces can be listed.
std::vector<std::string> paths_not_open(const int32_t* handles, int32_t n) noexcept;

// The exports' argument check: true when any of the caller's arrays is missing.
template <typename... Arrays>
bool any_missing(const Arrays*... arrays) {
  return ((arrays == nullptr) || ...);
}

// The attach exports: opens, one after another, the devices of paths_not_open() that `accept`
// takes; the first for which identify(device) (a std::optional<int32_t>) gives `number` stays
// open, its handle and report lengths go to *handle, *in_len and *out_len, and 1 is returned.
// Every other device is closed again; 0 with the outputs untouched when none is found.
template <typename Identify>
int32_t attach_device(int32_t number, const int32_t* handles, int32_t n, AcceptIdentity accept,
                      Identify identify, int32_t* handle, int32_t* in_len, int32_t* out_len) {
  if (any_missing(handles, handle, in_len, out_len)) return 0;
  for (const std::string& path : paths_not_open(handles, n)) {
    const std::optional<hid::DeviceInfo> device = open_accepted(path, accept);
    if (!device) continue;
    if (identify(*device) == number) {
      *handle = device->handle;
      *in_len = device->input_report_length;
      *out_len = device->output_report_length;
      return 1;
    }
    hid::close_device(device->handle);
  }
  return 0;
}

// Sets slots 0..n to -1 (the handles they held stay open: they belong to the caller), then opens
// the enumerated devices whose identity `accept` takes, in enumeration order, into slots 0, 1, ...
// until `limit` are open; each slot's report lengths go into in_len and out_len. A device whose
// reports are shorter than hid::kReportLength (or longer than hid::kMaxReportLength) is closed
// again and not counted. Returns the number opened; 0 when no interfaces can be listed.
int32_t open_devices(int32_t* handles, int32_t n, int64_t limit, int32_t* in_len, int32_t* out_len,
                     AcceptIdentity accept);

// One exchange with the device in `slot`; fails at once for a negative slot or an empty one.
bool exchange_on_slot(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                      int32_t slot, const hid::Payload& request, hid::Payload& reply);
// The same, telling how it ended; a negative or empty slot is a gone device.
hid::ExchangeResult exchange_result_on_slot(const int32_t* handles, const int32_t* in_len,
                                            const int32_t* out_len, int32_t slot,
                                            const hid::Payload& request, hid::Payload& reply);

// Closes the slot's handle (and ends its writer, see overlap.h) and marks the slot empty.
void close_slot(int32_t* handles, int32_t slot);

// Closes every handle of slots 0..count - 1 that is not -1 and marks those slots empty.
void close_slots(int32_t* handles, int32_t count);

// The low byte of a slot or channel number, the tag of its requests.
inline uint8_t tag_of(int32_t number) {
  return static_cast<uint8_t>(number);
}

}  // namespace kestrine::usbio
