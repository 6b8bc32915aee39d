// The pipelined read cycle of both device libraries: a caller keeps more than one request per
// device on its way and matches each reply to its request by the tag the device echoes. Sending
// and taking never wait for a device; only pipe_wait waits, for the first reply of any device and
// then a short while for the others, so a burst of replies costs one wake-up.
//
// Writes: a socket (a simulated device) takes its request from the calling thread without
// waiting; other descriptors (hidraw, whose write lasts the whole USB transfer) get their writes
// through one io_uring submission per call, and a device whose last write has not ended is sent
// nothing new until it has. Where the kernel refuses io_uring the write is made by the calling
// thread.
//
// State kept by handle value (under a mutex, so any thread may call): the send time of each tag
// on its way, for the device's reply times (typical_reply_ms), and a write under way.
// forget_device() and close_handle() drop it.
#pragma once

#include <chrono>
#include <cstdint>

#include "hid/hid.h"
#include "orv_usb_io/overlap.h"

namespace kestrine::usbio {

// How a request of pipe_send went: sent; not sent now (no room, or its device's previous write
// has not ended), to be tried again; or the device is gone for good.
inline constexpr int32_t kPipeNotNow = 0;
inline constexpr int32_t kPipeSent = 1;
inline constexpr int32_t kPipeGone = -1;

// What pipe_take says of a channel: no reply there now, or the device is gone. A reply gives its
// tag (0..255) instead.
inline constexpr int32_t kPipeNothing = -1;
inline constexpr int32_t kPipeDeviceGone = -2;

// Sends requests[c] to the device of every channel c < channels with channel_map[c] >= 0 and
// send[c] != 0; results[c] tells how (the others are left as they were). Returns the number sent.
int32_t pipe_send(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
                  const hid::Payload* requests, const int32_t* send, int32_t* results) noexcept;

// Waits until a report can be read from the device of any mapped channel or `timeout` has
// passed; once one can, waits `drain` more (never past the timeout) so the replies of the other
// devices that come meanwhile are read in the same wake-up. True when a report is there.
bool pipe_wait(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
               std::chrono::microseconds timeout, std::chrono::microseconds drain) noexcept;

// Takes the next reply of the device of every mapped channel without waiting: tags[c] is its tag
// and replies[c] the payload, else kPipeNothing or kPipeDeviceGone. Returns the replies taken.
int32_t pipe_take(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
                  int32_t* tags, hid::Payload* replies) noexcept;

// Drops what the pipelined cycle kept about the handle.
void pipe_forget(int32_t handle) noexcept;

}  // namespace kestrine::usbio
