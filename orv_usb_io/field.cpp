#include "orv_usb_io/field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace kestrine::usbio {
namespace {

constexpr std::array<double, 23> kExactPowersOfTen{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double power_of_ten(int64_t exponent) {
  return exponent < static_cast<int64_t>(kExactPowersOfTen.size())
             ? kExactPowersOfTen[static_cast<std::size_t>(exponent)]
             : std::pow(10.0, static_cast<double>(exponent));
}

bool is_flag(int32_t value) {
  return value == 0 || value == 1;
}

}  // namespace

int32_t extract_field(int32_t channel, const FieldSettings& settings, const int32_t* port_bits,
                      int32_t* made_bits) {
  if (!is_flag(settings.bit_reverse) || !is_flag(settings.bit_turn)) return 0;
  const FieldGeometry field = field_geometry(channel, settings.start_bit, settings.data_length);
  if (field.width == 0) return 0;
  const int32_t* in = port_bits + field.position;
  int32_t* out = made_bits + field.position;
  const int32_t last = field.width - 1;
  const auto invert = static_cast<int32_t>(settings.bit_turn);
  // Made bits run from the value's most significant bit in either order, so the value is read
  // back from them; independent shifts instead of a shift chain keep the loops vectorizable.
  if (settings.bit_reverse == 0) {
    for (int32_t k = 0; k <= last; ++k) out[k] = (in[k] != 0) ^ invert;
  } else {
    for (int32_t k = 0; k <= last; ++k) out[last - k] = (in[k] != 0) ^ invert;
  }
  uint32_t value = 0;
  for (int32_t k = 0; k <= last; ++k) value |= static_cast<uint32_t>(out[k]) << (last - k);
  return static_cast<int32_t>(value);
}

double calculate_value(int32_t channel, int32_t field_value, int32_t start_bit, int32_t data_length,
                       const ValueSettings& settings, const int32_t* made_bits) {
  const FieldGeometry field = field_geometry(channel, start_bit, data_length);
  const bool negative = field.width > 0 && made_bits[field.position] == 1;
  const auto bits = static_cast<uint32_t>(field_value);
  int64_t v = field_value;
  switch (settings.conversion) {
    case kConversionLeadingSign:
      if (negative) v = -int64_t{bits & ((uint32_t{1} << (field.width - 1)) - 1)};
      break;
    case kConversionTwosComplement:
      // A 32-bit field already reads as two's complement.
      if (negative && field.width < kMaxFieldWidth) {
        v = int64_t{bits & ((uint32_t{1} << field.width) - 1)} - (int64_t{1} << field.width);
      }
      break;
    case kConversionOneBitCount:
      v = field.count_width > 0 ? std::count(made_bits + field.position,
                                             made_bits + field.position + field.count_width, 1)
                                : 0;
      break;
    default:
      break;
  }
  return scale_value(static_cast<double>(v), settings.multiply, settings.addition,
                     settings.round_on, settings.round_value);
}

double round_at_position(double x, int32_t position) {
  // Scaling by an exact power of ten, multiplying or dividing, gives the double nearest the
  // decimal result; the factor 10^(1 - n) itself would be inexact for n > 1.
  const int64_t decimals = int64_t{position} - 1;
  const double magnitude = std::fabs(x);
  const double scaled =
      decimals >= 0 ? magnitude * power_of_ten(decimals) : magnitude / power_of_ten(-decimals);
  double rounded = x;  // more decimals than a double holds: nothing to round
  if (std::isfinite(scaled)) {
    // Truncating in double matches a 32-bit truncation wherever that fits and cannot overflow.
    const double units = std::trunc(scaled + 0.5);
    rounded = units == 0      ? 0.0
              : decimals >= 0 ? units / power_of_ten(decimals)
                              : units * power_of_ten(-decimals);
    if (x < 0) rounded = -rounded;
  }
  return rounded == 0 ? 0.0 : rounded;
}

double scale_value(double raw, double multiply, double addition, int32_t round_on,
                   int32_t round_value) {
  const double x = raw * multiply + addition;
  return round_on == 1 ? round_at_position(x, round_value) : x;
}

}  // namespace kestrine::usbio
