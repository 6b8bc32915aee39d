/*
 * Implements the C exports as thin wrappers: they check the caller's pointers, bound the channel
 * counts and pass the arrays on to the device, pipe and field functions. A search fills the handle
 * table and, when validating, the channel map, which the read, pipe and calculation calls then use
 * to choose channels. Blocking reads extract fields themselves, whereas pipelined callers send,
 * wait, take and then extract in separate calls. Value calculation comes last, since it works on
 * what an extraction left behind.
 */
#include "orv_usb_io/orv_usb_io.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/digital_io.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/overlap.h"
#include "orv_usb_io/pipe.h"
#include "orv_usb_io/protocol.h"
#include "orv_usb_io/watch.h"

namespace {

using namespace kestrine::usbio;

// The public header is plain C and repeats the limit as a macro; the build stops if it drifts from
// the constant the watching code uses.
static_assert(ORV_USBIO_LOST_AFTER == kLostAfter);

// A negative count visits nothing and a larger one stops at 17, which also keeps the indexes
// inside the fixed local arrays of the pipe exports.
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
  // The limit is widened before adding one, so the largest n cannot overflow. With n = 3, up to
  // four devices go into slots 0..3.
  const int32_t opened = open_devices(handles, n, int64_t{n} + 1, in_len, out_len, is_digital_io);
  if (mode == ORV_USBIO_VALIDATE) {
    // Validation may empty slots in the middle of the table without moving later ones down, so the
    // slots below the returned count can include -1 entries.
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
  if (any_missing(handles, channel_map, in_len, out_len, port_bytes, port_bits, start_bit,
                  data_length, make_data, make_bits, bit_reverse, bit_turn)) {
    return 0;
  }
  // The null failure array selects the cycle without health tracking: no channel is skipped as
  // lost, and the loss count is dropped.
  read_cycle({handles, channel_map, in_len, out_len, port_bytes, port_bits, start_bit, data_length,
              make_data, make_bits, bit_reverse, bit_turn, nullptr},
             count, Exchanging::kOverlapped);
  return 0;
}

int32_t recive_watch_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, int32_t* port_bytes,
                           int32_t* port_bits, const int32_t* start_bit, const int32_t* data_length,
                           int32_t* make_data, int32_t* make_bits, const int32_t* bit_reverse,
                           const int32_t* bit_turn, int32_t* failures) {
  if (any_missing(handles, channel_map, in_len, out_len, port_bytes, port_bits, start_bit,
                  data_length, make_data, make_bits, bit_reverse, bit_turn, failures)) {
    return 0;
  }
  return read_cycle({handles, channel_map, in_len, out_len, port_bytes, port_bits, start_bit,
                     data_length, make_data, make_bits, bit_reverse, bit_turn, failures},
                    count, Exchanging::kOverlapped);
}

int32_t pipe_send_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, const int32_t* tags,
                        int32_t* results) {
  if (any_missing(handles, channel_map, in_len, out_len, tags, results)) return 0;
  const int32_t channels = channels_to_visit(count);
  std::array<Payload, kChannelSlots> requests{};
  std::array<int32_t, kChannelSlots> send{};
  for (int32_t c = 0; c < channels; ++c) {
    // Tags outside one byte are held back rather than narrowed, because 256 would become 0 and its
    // reply could not be told from that of tag 0.
    send[c] = tags[c] >= 0 && tags[c] <= 255 ? 1 : 0;
    if (send[c] != 0) requests[c] = make_request(kPortReadHead, static_cast<uint8_t>(tags[c]));
  }
  return pipe_send({handles, in_len, out_len}, channel_map, channels, requests.data(), send.data(),
                   results);
}

int32_t pipe_wait_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        int32_t timeout_us, int32_t drain_us) {
  if (any_missing(handles, channel_map)) return 0;
  // The wait is given only handles, no report lengths. Negative times count as zero.
  return pipe_wait({handles, nullptr, nullptr}, channel_map, channels_to_visit(count),
                   std::chrono::microseconds(std::max(0, timeout_us)),
                   std::chrono::microseconds(std::max(0, drain_us)))
             ? 1
             : 0;
}

int32_t pipe_take_USBIO(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, int32_t* tags,
                        int32_t* port_bytes) {
  if (any_missing(handles, channel_map, in_len, out_len, tags, port_bytes)) return 0;
  const int32_t channels = channels_to_visit(count);
  std::array<Payload, kChannelSlots> replies{};
  const int32_t taken =
      pipe_take({handles, in_len, out_len}, channel_map, channels, tags, replies.data());
  // This must follow the take, which fills the tags. A negative tag means no reply, so the
  // channel's previous byte stays; the map check keeps an unmapped channel's old tag from passing
  // for a new reply.
  for (int32_t c = 0; c < channels; ++c)
    if (channel_map[c] >= 0 && tags[c] >= 0) port_bytes[c] = port_byte(replies[c]);
  return taken;
}

int32_t extract_USBIO(const int32_t* channel_map, int32_t count, const int32_t* read,
                      int32_t* port_bytes, int32_t* port_bits, const int32_t* start_bit,
                      const int32_t* data_length, int32_t* make_data, int32_t* make_bits,
                      const int32_t* bit_reverse, const int32_t* bit_turn) {
  if (any_missing(channel_map, read, port_bytes, port_bits, start_bit, data_length, make_data,
                  make_bits, bit_reverse, bit_turn)) {
    return 0;
  }
  const int32_t channels = channels_to_visit(count);
  // The bits of all fresh channels are stored before the first extraction, since a field can
  // continue into the bits of higher channels.
  for (int32_t c = 0; c < channels; ++c) {
    // Only the low byte counts, and storing writes it back: a port byte of 0x1FF becomes 255 in
    // the caller's array.
    if (channel_map[c] >= 0 && read[c] != 0)
      store_port_byte(c, static_cast<uint8_t>(port_bytes[c]), port_bytes, port_bits);
  }
  for (int32_t c = 0; c < channels; ++c) {
    // A mapped channel without a new read is still extracted, from the bits it already had,
    // because its settings or a neighbour's bits may have changed.
    if (channel_map[c] < 0) continue;
    make_data[c] = extract_field(c, {start_bit[c], data_length[c], bit_reverse[c], bit_turn[c]},
                                 port_bits, make_bits);
  }
  return 0;
}

int32_t attach_USBIO(int32_t number, const int32_t* handles, int32_t n, int32_t* handle,
                     int32_t* in_len, int32_t* out_len) {
  // No device reports another number: nothing needs opening.
  if (number < 0 || number > kMaxDeviceNumber) return 0;
  // The search keeps the first device whose validated number equals the wanted one. A device that
  // fails validation yields an empty optional, which equals no number, so it is closed like one
  // with a different number. The requests are tagged with the wanted number, as the device has no
  // slot yet.
  return attach_device(
      number, handles, n, is_digital_io,
      [number](const kestrine::hid::DeviceInfo& d) {
        return validated_device_number(d.handle, d.input_report_length, d.output_report_length,
                                       tag_of(number));
      },
      handle, in_len, out_len);
}

int32_t dataCalculation_USBIO(const int32_t* channel_map, int32_t count, double* value,
                              const double* multiply, const double* addition,
                              const int32_t* conversion, const int32_t* round_on,
                              const int32_t* round_value, const int32_t* make_data,
                              const int32_t* make_bits, const int32_t* start_bit,
                              const int32_t* data_length) {
  if (any_missing(channel_map, value, multiply, addition, conversion, round_on, round_value,
                  make_data, make_bits, start_bit, data_length)) {
    return 0;
  }
  const int32_t channels = channels_to_visit(count);
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0) {
      // Start bit and length must be those of the last extraction: the sign and the count of
      // one-bits are read from the made bits at the position they give.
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
  // This loop runs over slots, not channels, so the count is not cut to 17 and the three arrays
  // must hold that many elements. A failed write does not stop the later slots.
  for (int32_t slot = 0; slot < count; ++slot) {
    if (handles[slot] != kestrine::hid::kNoHandle &&
        write_configuration(handles, in_len, out_len, slot)) {
      ++written;
    }
  }
  return written;
}

// The handle comes by value, so the caller's table still holds the old number afterwards and the
// caller has to mark that slot empty. Closing the whole table does this itself.
int32_t close_USBIO(int32_t handle) {
  close_handle(handle);
  return 0;
}

double reply_time_USBIO(int32_t handle) {
  return typical_reply_ms(handle);
}

int32_t close_All_USBIO(int32_t* handles, int32_t count) {
  if (handles != nullptr) close_slots(handles, count);
  return 0;
}

double ov_usbio_Version(char* buffer) {
  static constexpr char kVersion[] = "Ver1.00";
  // The size includes the terminating zero, so the buffer needs room for 8 bytes; a null buffer is
  // skipped.
  if (buffer != nullptr) std::memcpy(buffer, kVersion, sizeof(kVersion));
  return 0.0;
}

}  // extern "C"
