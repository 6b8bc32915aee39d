/*
 * Gives C callers access to the analog probes through arrays that the caller owns. A search fills
 * the handles, report lengths and channel map, which the reads, the pipe calls and the scaling
 * then take as input. A read runs either in one call or split into send, wait and take, with one
 * tag per channel linking a request to its reply. Raw readings and scaled values share the index c
 * * pins + pin, so both arrays must be laid out with the same pins.
 */
#include "orv_usb_probe/orv_usb_probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/overlap.h"
#include "orv_usb_io/pipe.h"
#include "orv_usb_io/watch.h"
#include "orv_usb_probe/probe_io.h"
#include "orv_usb_probe/protocol.h"

namespace {

using namespace kestrine::usbprobe;

// The C header can only publish the threshold as a macro, so the build stops here if it ever
// differs from the constant in usbio.
static_assert(ORV_USBPROBE_LOST_AFTER == kestrine::usbio::kLostAfter);

// A negative count gives 0 and the loops do nothing; 12 gives 8, which keeps c inside the
// kReadChannels-sized arrays of the pipe calls.
int32_t channels_to_visit(int32_t count) {
  return std::clamp(count, 0, kReadChannels);
}
// Limits how many pins are copied, not the distance between channels: with pins = 10, six readings
// are copied per channel but the rows still start 10 elements apart.
int32_t pins_to_visit(int32_t pins) {
  return std::clamp(pins, 0, kPinsPerProbe);
}

}  // namespace

extern "C" {

int32_t search_USBProbe(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                        int32_t* out_len, int32_t expected_status) {
  if (handles == nullptr || channel_map == nullptr || in_len == nullptr || out_len == nullptr) {
    return 0;
  }
  const int32_t opened = kestrine::usbio::open_devices(handles, n, n, in_len, out_len, is_probe);
  // Only identified probes write to channel_map, which is not reset here. The caller sets it to -1
  // beforehand and gives it nine entries, for probe numbers 0..8.
  for (int32_t slot = 0; slot < opened; ++slot) {
    identify_slot(handles, channel_map, in_len, out_len, slot, expected_status);
  }
  return opened;
}

int32_t recive_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, int32_t* raw,
                        int32_t /*max_pin*/, int32_t pins) {
  // With no pins to store, the call ends before any request goes out.
  if (kestrine::usbio::any_missing(handles, channel_map, in_len, out_len, raw) ||
      pins_to_visit(pins) == 0) {
    return 0;
  }
  // The null failures switches health watching off, so the result carries nothing and is dropped.
  read_probes({handles, in_len, out_len}, channel_map, count, raw, pins, nullptr,
              kestrine::usbio::Exchanging::kOverlapped);
  return 0;
}

int32_t recive_watch_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                              const int32_t* in_len, const int32_t* out_len, int32_t* raw,
                              int32_t /*max_pin*/, int32_t pins, int32_t* failures) {
  // This early return also leaves failures as it was, and its 0 does not mean that the probes were
  // checked.
  if (kestrine::usbio::any_missing(handles, channel_map, in_len, out_len, raw, failures) ||
      pins_to_visit(pins) == 0) {
    return 0;
  }
  return read_probes({handles, in_len, out_len}, channel_map, count, raw, pins, failures,
                     kestrine::usbio::Exchanging::kOverlapped);
}

int32_t pipe_send_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, const int32_t* tags,
                           int32_t* results) {
  if (kestrine::usbio::any_missing(handles, channel_map, in_len, out_len, tags, results)) return 0;
  const int32_t channels = channels_to_visit(count);
  std::array<Payload, kReadChannels> requests{};
  std::array<int32_t, kReadChannels> send{};
  for (int32_t c = 0; c < channels; ++c) {
    // The tag travels as one byte. Without this check the cast below would turn 256 into 0; a
    // channel with a tag out of range gets send = 0 and its request stays zeroed.
    send[c] = tags[c] >= 0 && tags[c] <= 255 ? 1 : 0;
    if (send[c] != 0) requests[c] = make_pin_read(static_cast<uint8_t>(tags[c]));
  }
  return kestrine::usbio::pipe_send({handles, in_len, out_len}, channel_map, channels,
                                    requests.data(), send.data(), results);
}

int32_t pipe_wait_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           int32_t timeout_us, int32_t drain_us) {
  if (kestrine::usbio::any_missing(handles, channel_map)) return 0;
  // Waiting needs no report lengths, hence the two null pointers. Negative times count as 0.
  return kestrine::usbio::pipe_wait({handles, nullptr, nullptr}, channel_map,
                                    channels_to_visit(count),
                                    std::chrono::microseconds(std::max(0, timeout_us)),
                                    std::chrono::microseconds(std::max(0, drain_us)))
             ? 1
             : 0;
}

int32_t pipe_take_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, int32_t* tags,
                           int32_t* raw, int32_t pins) {
  if (kestrine::usbio::any_missing(handles, channel_map, in_len, out_len, tags, raw)) return 0;
  const int32_t channels = channels_to_visit(count);
  const int32_t pins_in_reply = pins_to_visit(pins);
  std::array<Payload, kReadChannels> replies{};
  // Runs even when pins is 0: replies are still taken, only no reading is copied.
  const int32_t taken = kestrine::usbio::pipe_take({handles, in_len, out_len}, channel_map,
                                                   channels, tags, replies.data());
  for (int32_t c = 0; c < channels; ++c) {
    // The tag is looked at after pipe_take has had the array. A reply with another status is
    // skipped here but stays in the returned count.
    if (channel_map[c] < 0 || tags[c] < 0 || status(replies[c]) != kStatusOk) continue;
    for (int32_t pin = 0; pin < pins_in_reply; ++pin)
      raw[c * pins + pin] = pin_reading(replies[c], pin);
  }
  return taken;
}

int32_t attach_USBProbe(int32_t number, const int32_t* handles, int32_t n, int32_t expected_status,
                        int32_t* handle, int32_t* in_len, int32_t* out_len) {
  // No probe reports another number: nothing needs opening.
  if (number < 0 || number > kMaxProbeNumber) return 0;
  // The callback returns the number the candidate reports, or nullopt, and leaves the comparison
  // to attach_device; the wanted number serves here only to make the tag.
  return kestrine::usbio::attach_device(
      number, handles, n, is_probe,
      [&](const kestrine::hid::DeviceInfo& d) {
        return identified_probe_number(d.handle, d.input_report_length, d.output_report_length,
                                       kestrine::usbio::tag_of(number), expected_status);
      },
      handle, in_len, out_len);
}

int32_t dataCalculation_USBProbe(const int32_t* channel_map, int32_t count, double* values,
                                 const double* multiply, const double* addition,
                                 const int32_t* round_on, const int32_t* round_value,
                                 const int32_t* raw, int32_t /*max_pin*/, int32_t pins) {
  if (channel_map == nullptr || values == nullptr || multiply == nullptr || addition == nullptr ||
      round_on == nullptr || round_value == nullptr || raw == nullptr) {
    return 0;
  }
  const int32_t channels = channels_to_visit(count);
  const int32_t pins_per_channel = pins_to_visit(pins);
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] < 0) continue;
    // With pins = 8, channel 1 covers k = 8..13, and elements 14 and 15 keep their values, as do
    // those of unmapped channels.
    for (int32_t k = c * pins; k < c * pins + pins_per_channel; ++k) {
      values[k] = kestrine::usbio::scale_value(raw[k], multiply[k], addition[k], round_on[k],
                                               round_value[k]);
    }
  }
  return 0;
}

int32_t close_USBProbe(int32_t handle) {
  kestrine::usbio::close_handle(handle);
  return 0;
}

double reply_time_USBProbe(int32_t handle) {
  return kestrine::usbio::typical_reply_ms(handle);
}

int32_t close_All_USBProbe(int32_t* handles, int32_t count) {
  if (handles != nullptr) kestrine::usbio::close_slots(handles, count);
  return 0;
}

double ov_usbprobe_Version(char* buffer) {
  static constexpr char kVersion[] = "Ver1.00";
  // sizeof counts the terminating zero, so 7 characters and the zero are copied.
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof(kVersion));
  return 0.0;
}

}  // extern "C"
