/*
 * Keeps open devices in arrays owned by the caller, where one slot number selects a handle and its
 * two report lengths. Opening fills the slots from 0 without gaps, exchanges read them, and
 * closing marks them with kNoHandle, which the other functions take as an empty slot.
 */
#include "orv_usb_io/device_table.h"

#include <utility>

#include "orv_usb_io/overlap.h"

namespace kestrine::usbio {
namespace {

bool has_usable_reports(const hid::DeviceInfo& device) {
  return hid::usable_report_length(device.input_report_length) &&
         hid::usable_report_length(device.output_report_length);
}

bool is_open(const int32_t* handles, int32_t n, const std::string& path) {
  for (int32_t slot = 0; slot < n; ++slot) {
    if (handles[slot] != hid::kNoHandle && hid::is_device_behind(handles[slot], path)) return true;
  }
  return false;
}

}  // namespace

std::optional<hid::DeviceInfo> open_accepted(const std::string& path,
                                             AcceptIdentity accept) noexcept {
  const auto device = hid::open_device(path);
  if (!device) return std::nullopt;
  // The identity is known only after opening, so a refused device has to be closed again here.
  if (!accept(device->vendor_id, device->product_id) || !has_usable_reports(*device)) {
    hid::close_device(device->handle);
    return std::nullopt;
  }
  // Done before the caller sees the handle: the kernel reuses descriptor numbers, so a new device
  // can get the number of one closed earlier.
  forget_device(device->handle);
  return device;
}

std::vector<std::string> paths_not_open(const int32_t* handles, int32_t n) noexcept {
  auto paths = hid::enumerate_devices();
  // A failed enumeration looks the same to the caller as having no unopened device.
  if (!paths) return {};
  std::erase_if(*paths, [&](const std::string& path) { return is_open(handles, n, path); });
  return std::move(*paths);
}

int32_t open_devices(int32_t* handles, int32_t n, int64_t limit, int32_t* in_len, int32_t* out_len,
                     AcceptIdentity accept) {
  // Includes slot n, so the array needs n + 1 elements. Handles already in it are overwritten, not
  // closed.
  for (int64_t slot = 0; slot <= n; ++slot) handles[slot] = hid::kNoHandle;
  const auto paths = hid::enumerate_devices();
  if (!paths) return 0;
  int32_t opened = 0;
  for (const std::string& path : *paths) {
    // A limit of 0 or less opens nothing.
    if (opened >= limit) break;
    const auto device = open_accepted(path, accept);
    // A refused path uses no slot: if the first of three is refused, the others get slots 0 and 1.
    if (!device) continue;
    handles[opened] = device->handle;
    in_len[opened] = device->input_report_length;
    out_len[opened] = device->output_report_length;
    ++opened;
  }
  return opened;
}

bool exchange_on_slot(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                      int32_t slot, const hid::Payload& request, hid::Payload& reply) {
  return exchange_result_on_slot(handles, in_len, out_len, slot, request, reply) ==
         hid::ExchangeResult::kReply;
}

hid::ExchangeResult exchange_result_on_slot(const int32_t* handles, const int32_t* in_len,
                                            const int32_t* out_len, int32_t slot,
                                            const hid::Payload& request, hid::Payload& reply) {
  // Only negative slots are caught here; the upper bound is the caller's to keep. An empty slot
  // also ends as kGone, because its handle is negative.
  if (slot < 0) return hid::ExchangeResult::kGone;
  return hid::exchange_result(handles[slot], request, in_len[slot], out_len[slot], reply);
}

void close_slot(int32_t* handles, int32_t slot) {
  close_handle(handles[slot]);
  // Marks the slot empty so that close_slots does not close the same number again.
  handles[slot] = hid::kNoHandle;
}

void close_slots(int32_t* handles, int32_t count) {
  for (int32_t slot = 0; slot < count; ++slot) {
    if (handles[slot] != hid::kNoHandle) close_slot(handles, slot);
  }
}

}  // namespace kestrine::usbio
