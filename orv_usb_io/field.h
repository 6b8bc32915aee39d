// Bit-field extraction and value calculation of the digital channels, and the rounding that both
// device libraries share. Pure arithmetic over caller-owned arrays; no allocation.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrine::usbio {

inline constexpr int32_t kInputBits = 128;
inline constexpr int32_t kBitsPerChannel = 8;
inline constexpr int32_t kMaxFieldWidth = 32;
// Channels 0..15 and the spare top element of the caller's per-channel arrays; no loop goes
// further, whatever count it is given.
inline constexpr int32_t kChannelSlots = 17;

enum Conversion : int32_t {
  kConversionNone = 0,
  kConversionLeadingSign = 1,
  kConversionTwosComplement = 2,
  kConversionOneBitCount = 3,
};

struct FieldSettings {
  int32_t start_bit;    // 1..8, 1 = port bit 7 of the channel
  int32_t data_length;  // requested length in bits
  int32_t bit_reverse;  // 0 = first bit most significant, 1 = least significant
  int32_t bit_turn;     // 1 = every bit inverted
};

struct ValueSettings {
  int32_t conversion;
  double multiply;
  double addition;
  int32_t round_on;
  int32_t round_value;
};

// Where a channel's field lies in the input bits: first bit `position`, `width` bits of value
// (at most 32) and `count_width` bits for the count of one-bits. A start bit outside 1..8, a
// channel outside the slots or a field past bit 127 is empty (both widths 0), so no bit outside
// 0..127 is ever touched.
struct FieldGeometry {
  int32_t position = 0;
  int32_t width = 0;
  int32_t count_width = 0;
};
inline FieldGeometry field_geometry(int32_t channel, int32_t start_bit, int32_t data_length) {
  if (start_bit < 1 || start_bit > kBitsPerChannel || channel < 0 || channel >= kChannelSlots) {
    return {};
  }
  const int32_t position = channel * kBitsPerChannel + start_bit - 1;
  const int32_t bits_left = kInputBits - position;
  if (bits_left <= 0 || data_length <= 0) return {position, 0, 0};
  const int32_t length = std::min(data_length, bits_left);
  return {position, std::min(length, kMaxFieldWidth), length};
}

// Cuts the channel's field out of port_bits[0..127], writes it most significant bit first into
// made_bits at the field's position and returns it as a 32-bit signed value. An empty field or a
// bit order or inversion other than 0/1 returns 0 and writes no made bit.
int32_t extract_field(int32_t channel, const FieldSettings& settings, const int32_t* port_bits,
                      int32_t* made_bits);

// Engineering value of a channel from its field value and the made bits that the last
// extraction left.
double calculate_value(int32_t channel, int32_t field_value, int32_t start_bit, int32_t data_length,
                       const ValueSettings& settings, const int32_t* made_bits);

// x rounded half away from zero to position - 1 decimals (position 0: tens). Values whose scaled
// magnitude exceeds a 32-bit integer are rounded the same way in double arithmetic; a result of
// negative zero is 0.
double round_at_position(double x, int32_t position);

// raw * multiply + addition, then rounded when round_on is 1.
double scale_value(double raw, double multiply, double addition, int32_t round_on,
                   int32_t round_value);

}  // namespace kestrine::usbio
