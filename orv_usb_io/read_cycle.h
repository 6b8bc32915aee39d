// The read cycle that both device libraries share: every channel's request is exchanged first
// (overlapped or in turn), then the replies are taken in channel order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "orv_usb_io/field.h"
#include "orv_usb_io/overlap.h"
#include "orv_usb_io/watch.h"

namespace kestrine::usbio {

// Channels one read cycle covers at most: the digital library's channel-map entries.
inline constexpr int32_t kCycleChannels = kChannelSlots;

// For channels 0..channels - 1 (at most kCycleChannels) with channel_map[c] >= 0 that are not
// lost: request(c) is exchanged with slot channel_map[c] as `how` says. Then, in channel order,
// store(c, reply) takes every reply. With failures (nullptr: no watching) each count follows its
// exchange and lost channels are neither asked nor stored, as watch_channels says; the number of
// mapped channels lost is returned, 0 without failures.
template <typename Request, typename Store>
int32_t read_channels(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
                      int32_t* failures, Exchanging how, Request request, Store store,
                      CycleOptions options = {}) {
  channels = std::clamp(channels, 0, kCycleChannels);
  std::array<CycleExchange, kCycleChannels> by_channel{};
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0 && (failures == nullptr || !is_lost(failures[c]))) {
      by_channel[c].slot = channel_map[c];
      by_channel[c].request = request(c);
    }
  }
  exchange_all(table, {by_channel.data(), static_cast<std::size_t>(channels)}, how, options);

  const auto take = [&](int32_t c) {
    const CycleExchange& exchange = by_channel[c];
    if (exchange.result == hid::ExchangeResult::kReply) store(c, exchange.reply);
    return exchange.result;
  };
  if (failures != nullptr) {
    return watch_channels(channel_map, channels, failures,
                          [&](int32_t c, int32_t /*slot*/) { return take(c); });
  }
  for (int32_t c = 0; c < channels; ++c) {
    if (channel_map[c] >= 0) take(c);
  }
  return 0;
}

}  // namespace kestrine::usbio
