// The slots of a device object: HidHandle(s) is the handle open in slot s, -1 when none is;
// HidCh(i) is the slot of channel or probe i, and -1 (any negative value) while none is connected.
#pragma once

#include <cstdint>

namespace kestrine {

// Calls f(i) for every connected i below max_device (and within the array), ascending.
template <typename Slots, typename F>
void forEachConnected(const Slots& HidCh, int32_t max_device, F&& f) {
  for (int16_t i = 0; i < max_device && HidCh.valid(i); ++i)
    if (HidCh.get(i) >= 0) f(i);
}

// After a watching read cycle: read(i) = 1 for every connected i below max_device whose exchange
// got its reply in that cycle (the cycle sets its failure count to 0 then), 0 for every other i.
template <typename Slots, typename Counts, typename Flags>
void markRead(const Slots& HidCh, const Counts& HidFail, int32_t max_device, Flags& read) {
  for (int16_t i = 0; read.valid(i); ++i) {
    const bool answered = i < max_device && HidCh.valid(i) && HidCh.get(i) >= 0 &&
                          HidFail.valid(i) && HidFail.get(i) == 0;
    read.set(i, answered ? 1 : 0);
  }
}

// Closes every open handle through the library's close export (while it is bound) and marks
// its slot empty.
template <typename Handles, typename CloseExport>
void closeEachHandle(Handles& HidHandle, CloseExport& close) {
  for (int16_t slot = 0; slot <= Handles::kLast; ++slot) {
    const int32_t handle = HidHandle.get(slot);
    if (handle == -1) continue;
    if (auto* fn = close.get()) fn(handle);
    HidHandle.set(slot, -1);
  }
}

// The handle open for channel or probe i; -1 when it has none.
template <typename Slots, typename Handles>
int32_t handleOf(const Slots& HidCh, const Handles& HidHandle, int16_t i) {
  const int32_t slot = HidCh.valid(i) ? HidCh.get(i) : -1;
  return slot >= 0 && HidHandle.valid(static_cast<int16_t>(slot))
             ? HidHandle.get(static_cast<int16_t>(slot))
             : -1;
}

// The typical reply time (ms) the library's export tells for the handle of channel or probe i;
// -1 when i has no open handle or the export is missing.
template <typename Slots, typename Handles, typename ReplyTimeExport>
double replyTimeOf(const Slots& HidCh, const Handles& HidHandle, int16_t i,
                   ReplyTimeExport& replyTime) {
  const int32_t handle = handleOf(HidCh, HidHandle, i);
  auto* fn = replyTime.get();
  return handle < 0 || !fn ? -1.0 : fn(handle);
}

}  // namespace kestrine
