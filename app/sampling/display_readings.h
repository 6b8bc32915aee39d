// What a display refresh paints: the readings the last pass left in the device objects, copied
// by the sampling thread after each pass, so the window thread never reads the device objects
// while a run writes them.
#pragma once

#include <array>
#include <cstdint>

#include "common/indexed_array.h"

namespace kestrine {

class USB_IO_IF;
class ORV_USB_Probe;

struct DisplayReadings {
  // Digital channels: the slots of HidCh, the port bits and the channel values.
  int32_t ioDevices = 0;
  IndexedArray<int32_t, 17> ioSlots;
  IndexedArray<int32_t, 129> bits;
  IndexedArray<double, 17> values;
  std::array<bool, 17> ioLost{};
  // The channel's value was read in the pass (every board under its field answered).
  std::array<bool, 17> valueRead{};
  // Each device's typical reply time (ms), -1 while the library has none for it.
  std::array<float, 17> ioReplyMs{};
  // Probes and their pins.
  int32_t probeDevices = 0;
  int32_t probeInputs = 0;
  IndexedArray<int32_t, 9> probeSlots;
  IndexedArray<double, 49> pinValues;
  std::array<bool, 9> probeLost{};
  std::array<bool, 9> probeRead{};
  std::array<float, 9> probeReplyMs{};

  // replyTimes: the reply times too (they ask the library); else they keep the last ones taken.
  void takeDigital(const USB_IO_IF& USB_IO, bool replyTimes);
  void takeProbes(const ORV_USB_Probe& USB_Probe, bool replyTimes);
};

}  // namespace kestrine
