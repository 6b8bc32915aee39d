// The connected entries of a device object: HidCh(i) is the slot of channel or probe i, and -1
// (any negative value) while none is connected.
#pragma once

#include <cstdint>

namespace kestrine {

// Calls f(i) for every connected i below max_device (and within the array), ascending.
template <typename Slots, typename F>
void forEachConnected(const Slots& HidCh, int32_t max_device, F&& f) {
  for (int16_t i = 0; i < max_device && HidCh.valid(i); ++i)
    if (HidCh.get(i) >= 0) f(i);
}

template <typename Slots>
bool anyConnected(const Slots& HidCh, int32_t max_device) {
  for (int16_t i = 0; i < max_device && HidCh.valid(i); ++i)
    if (HidCh.get(i) >= 0) return true;
  return false;
}

}  // namespace kestrine
