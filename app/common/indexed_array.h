// Fixed-size array with the indexed-property semantics of the settings and device objects: a
// 16-bit index, and an access outside the bounds is rejected without effect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrine {

template <typename T, std::size_t N>
class IndexedArray {
 public:
  static constexpr int16_t kLast = static_cast<int16_t>(N - 1);

  static constexpr bool valid(int16_t i) { return i >= 0 && static_cast<std::size_t>(i) < N; }

  // Out of bounds: the element type's zero value.
  T get(int16_t i) const { return valid(i) ? items_[static_cast<std::size_t>(i)] : T{}; }
  // Out of bounds: nothing changes.
  void set(int16_t i, const T& value) {
    if (valid(i)) items_[static_cast<std::size_t>(i)] = value;
  }
  // Elements 0..last (clamped to the array) become value.
  void fill(int16_t last, const T& value) {
    for (int16_t i = 0; i <= last && valid(i); ++i) items_[static_cast<std::size_t>(i)] = value;
  }

  // Element 0, for the device libraries that work on the arrays in place.
  T* data() { return items_.data(); }
  const T* data() const { return items_.data(); }
  static constexpr std::size_t size() { return N; }

  bool operator==(const IndexedArray&) const = default;

 private:
  std::array<T, N> items_{};
};

}  // namespace kestrine
