#include "orv_usb_io/orv_usb_io.h"

#include <algorithm>
#include <cstring>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/digital_io.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/protocol.h"

namespace {

using namespace kestrine::usbio;

int32_t channels_to_visit(int32_t count) {
  return std::clamp(count, 0, kChannelSlots);
}

}  // namespace

extern "C" {

int32_t search_USBIO(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                     int32_t* out_len, int32_t mode) {
  if (handles == nullptr || channel_map == nullptr || in_len == nullptr || out_len == nullptr) {
    return 0;
  }
  const int32_t opened = open_devices(handles, n, int64_t{n} + 1, in_len, out_len, is_digital_io);
  if (mode == ORV_USBIO_VALIDATE) {
    for (int32_t slot = 0; slot < opened; ++slot) {
      validate_slot(handles, channel_map, in_len, out_len, slot);
    }
  }
  return opened;
}

int32_t recive_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                     const int32_t* in_len, const int32_t* out_len, int32_t* port_bytes,
                     int32_t* port_bits, const int32_t* start_bit, const int32_t* data_length,
                     int32_t* make_data, int32_t* make_bits, const int32_t* bit_reverse,
                     const int32_t* bit_turn) {
  if (handles == nullptr || channel_map == nullptr || in_len == nullptr || out_len == nullptr ||
      port_bytes == nullptr || port_bits == nullptr || start_bit == nullptr ||
      data_length == nullptr || make_data == nullptr || make_bits == nullptr ||
      bit_reverse == nullptr || bit_turn == nullptr) {
    return 0;
  }
  const int32_t channels = channels_to_visit(count);
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0) {
      read_port(handles, in_len, out_len, c, channel_map[c], port_bytes, port_bits);
    }
  }
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0) {
      make_data[c] = extract_field(c, {start_bit[c], data_length[c], bit_reverse[c], bit_turn[c]},
                                   port_bits, make_bits);
    }
  }
  return 0;
}

int32_t dataCalculation_USBIO(const int32_t* channel_map, int32_t count, double* value,
                              const double* multiply, const double* addition,
                              const int32_t* conversion, const int32_t* round_on,
                              const int32_t* round_value, const int32_t* make_data,
                              const int32_t* make_bits, const int32_t* start_bit,
                              const int32_t* data_length) {
  if (channel_map == nullptr || value == nullptr || multiply == nullptr || addition == nullptr ||
      conversion == nullptr || round_on == nullptr || round_value == nullptr ||
      make_data == nullptr || make_bits == nullptr || start_bit == nullptr ||
      data_length == nullptr) {
    return 0;
  }
  const int32_t channels = channels_to_visit(count);
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0) {
      value[c] = calculate_value(
          c, make_data[c], start_bit[c], data_length[c],
          {conversion[c], multiply[c], addition[c], round_on[c], round_value[c]}, make_bits);
    }
  }
  return 0;
}

int32_t setting_write_USBIO(const int32_t* handles, int32_t count, const int32_t* in_len,
                            const int32_t* out_len) {
  if (handles == nullptr || in_len == nullptr || out_len == nullptr) return 0;
  int32_t written = 0;
  for (int32_t slot = 0; slot < count; ++slot) {
    if (handles[slot] != kestrine::hid::kNoHandle &&
        write_configuration(handles, in_len, out_len, slot)) {
      ++written;
    }
  }
  return written;
}

int32_t close_USBIO(int32_t handle) {
  kestrine::hid::close_device(handle);
  return 0;
}

int32_t close_All_USBIO(int32_t* handles, int32_t count) {
  if (handles != nullptr) close_slots(handles, count);
  return 0;
}

double ov_usbio_Version(char* buffer) {
  static constexpr char kVersion[] = "Ver1.00";
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof(kVersion));
  return 0.0;
}

}  // extern "C"
