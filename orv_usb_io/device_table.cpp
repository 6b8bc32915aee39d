#include "orv_usb_io/device_table.h"

namespace kestrine::usbio {
namespace {

bool has_usable_reports(const hid::DeviceInfo& device) {
  return hid::usable_report_length(device.input_report_length) &&
         hid::usable_report_length(device.output_report_length);
}

}  // namespace

int32_t open_devices(int32_t* handles, int32_t n, int64_t limit, int32_t* in_len, int32_t* out_len,
                     AcceptIdentity accept) {
  for (int64_t slot = 0; slot <= n; ++slot) handles[slot] = hid::kNoHandle;
  const auto paths = hid::enumerate_devices();
  if (!paths) return 0;
  int32_t opened = 0;
  for (const std::string& path : *paths) {
    if (opened >= limit) break;
    const auto device = hid::open_device(path);
    if (!device) continue;
    if (!accept(device->vendor_id, device->product_id) || !has_usable_reports(*device)) {
      hid::close_device(device->handle);
      continue;
    }
    handles[opened] = device->handle;
    in_len[opened] = device->input_report_length;
    out_len[opened] = device->output_report_length;
    ++opened;
  }
  return opened;
}

bool exchange_on_slot(const int32_t* handles, const int32_t* in_len, const int32_t* out_len,
                      int32_t slot, const hid::Payload& request, hid::Payload& reply) {
  return slot >= 0 && hid::exchange(handles[slot], request, in_len[slot], out_len[slot], reply);
}

void close_slot(int32_t* handles, int32_t slot) {
  hid::close_device(handles[slot]);
  handles[slot] = hid::kNoHandle;
}

void close_slots(int32_t* handles, int32_t count) {
  for (int32_t slot = 0; slot < count; ++slot) {
    if (handles[slot] != hid::kNoHandle) close_slot(handles, slot);
  }
}

}  // namespace kestrine::usbio
