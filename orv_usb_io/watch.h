// The watching read cycle that both device libraries share: counting each channel's consecutive
// failed exchanges in the caller's array, skipping lost channels. Pure rules; the exchange itself
// is the caller's.
#pragma once

#include <cstdint>

#include "hid/hid.h"

namespace kestrine::usbio {

// Consecutive failed exchanges after which a channel is lost (the exports' *_LOST_AFTER).
inline constexpr int32_t kLostAfter = 3;

inline bool is_lost(int32_t failures) {
  return failures >= kLostAfter;
}

// A channel's failure count after one exchange: a reply clears it, no reply adds one, and a gone
// device is lost at once. A request still on its way from a missed deadline was counted when it
// missed: the count stays, and is at least one, so the channel reads as not answered this time.
inline int32_t failures_after(hid::ExchangeResult result, int32_t failures) {
  switch (result) {
    case hid::ExchangeResult::kReply:
      return 0;
    case hid::ExchangeResult::kNoReply:
      return is_lost(failures) ? failures : failures + 1;
    case hid::ExchangeResult::kPending:
      return failures == 0 ? 1 : failures;
    case hid::ExchangeResult::kGone:
      break;
  }
  return kLostAfter;
}

// For every channel 0..channels - 1 that is mapped (channel_map[c] >= 0) and not lost, in order:
// failures[c] follows read(c, channel_map[c]), which exchanges with the device and returns how
// that ended. Lost channels get no call. Returns the number of mapped channels lost afterwards.
template <typename Read>
int32_t watch_channels(const int32_t* channel_map, int32_t channels, int32_t* failures, Read read) {
  int32_t lost = 0;
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] < 0) continue;
    if (!is_lost(failures[c])) failures[c] = failures_after(read(c, channel_map[c]), failures[c]);
    if (is_lost(failures[c])) ++lost;
  }
  return lost;
}

}  // namespace kestrine::usbio
