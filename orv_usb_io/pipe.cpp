/*
 * Keeps the state of pipelined requests in one Pipe object and wraps it in the namespace's
 * noexcept functions. send() and take() both begin by reaping finished ring writes; send() then
 * writes requests and marks their tags as out, and take() reads at most one reply per channel and
 * clears its tag, which yields a reply time. Both hold the same mutex, while pipe_wait polls the
 * handles without it, so a waiting thread does not hold up a sender. A device that a write found
 * gone stays so until forget() drops its entry.
 */
#include "orv_usb_io/pipe.h"

#include <liburing.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv_usb_io/field.h"

namespace kestrine::usbio {
namespace {

using Clock = std::chrono::steady_clock;

// Writes on their way in the ring at once: two per device is what the caller keeps out.
constexpr std::size_t kRingSlots = 64;

// What is kept under one handle value. sent[tag] has meaning only while that tag is set in out;
// sending the same tag again before its reply overwrites the time.
struct PipeDevice {
  bool socket = false;
  std::bitset<256> out;  // tags sent and not yet answered
  std::array<Clock::time_point, 256> sent{};
  bool writing = false;  // its last write is still in the ring
  bool gone = false;     // a write found it gone
};

// Everything the pipelined cycle keeps, guarded by mutex_.
class Pipe {
 public:
  // The body runs before the members are destroyed, so the ring is closed while the report buffers
  // in slots_ still exist.
  ~Pipe() {
    if (ring_ready_) io_uring_queue_exit(&ring_);
  }

  int32_t send(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
               const hid::Payload* requests, const int32_t* send, int32_t* results) {
    const std::lock_guard lock(mutex_);
    // Clears the writing flag of devices whose write has ended, so this same call can send to them
    // again.
    reap();
    int32_t sent = 0;
    int32_t queued = 0;
    for (int32_t c = 0; c < channels; ++c) {
      const int32_t slot = channel_map[c];
      if (slot < 0 || send[c] == 0) continue;
      const int32_t handle = table.handles[slot];
      const int32_t out_len = table.out_len[slot];
      // A handle or report length that cannot be used is told as gone before device_of() would
      // make an entry for it.
      if (handle < 0 || !hid::usable_report_length(out_len) ||
          !hid::usable_report_length(table.in_len[slot])) {
        results[c] = kPipeGone;
        continue;
      }
      PipeDevice& device = device_of(handle);
      if (device.gone) {
        results[c] = kPipeGone;
        continue;
      }
      // This also holds within one call: when two channels map to the same ring-written device,
      // the second gets kPipeNotNow.
      if (device.writing) {
        results[c] = kPipeNotNow;
        continue;
      }
      const hid::Payload& request = requests[c];
      // Taken before the write, so the time a blocking write lasts counts towards the reply time.
      const Clock::time_point now = Clock::now();
      results[c] = write(device, handle, request, out_len, queued);
      if (results[c] != kPipeSent) continue;
      const uint8_t tag = request[hid::kTagOffset];
      device.out.set(tag);
      device.sent[tag] = now;
      ++sent;
    }
    // The ring writes prepared in the loop start only here, with one submission for all devices.
    if (queued > 0) io_uring_submit(&ring_);
    return sent;
  }

  int32_t take(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
               int32_t* tags, hid::Payload* replies,
               std::vector<std::pair<int32_t, Clock::duration>>& times) {
    const std::lock_guard lock(mutex_);
    reap();
    int32_t taken = 0;
    for (int32_t c = 0; c < channels; ++c) {
      const int32_t slot = channel_map[c];
      if (slot < 0) continue;
      tags[c] = kPipeNothing;
      const int32_t handle = table.handles[slot];
      if (handle < 0) {
        tags[c] = kPipeDeviceGone;
        continue;
      }
      PipeDevice& device = device_of(handle);
      // A short report is skipped; a device sending nothing else ends the loop at once.
      for (int other = 0; other <= hid::kMaxStaleReplies; ++other) {
        const hid::ReplyStep step = hid::take_any_reply(handle, replies[c]);
        if (step == hid::ReplyStep::kOther) continue;
        // Replies still waiting are taken first: a device marked gone by a write is told as gone
        // only once nothing is left to read.
        if (step == hid::ReplyStep::kGone || (step == hid::ReplyStep::kNothing && device.gone)) {
          tags[c] = kPipeDeviceGone;
        } else if (step == hid::ReplyStep::kReply) {
          const uint8_t tag = replies[c][hid::kTagOffset];
          tags[c] = tag;
          ++taken;
          // A reply whose tag is not out, for example because forget() dropped the entry
          // meanwhile, still goes to the caller but gives no reply time.
          if (device.out.test(tag)) {
            device.out.reset(tag);
            times.emplace_back(handle, Clock::now() - device.sent[tag]);
          }
        }
        break;
      }
    }
    return taken;
  }

  void forget(int32_t handle) {
    const std::lock_guard lock(mutex_);
    devices_.erase(handle);
    // A write of that handle still in the ring ends without a device to tell.
    for (RingSlot& slot : slots_)
      if (slot.handle == handle) slot.handle = hid::kNoHandle;
  }

 private:
  // forget() clears handle but leaves busy set until the write completes, because the kernel may
  // still be reading report.
  struct RingSlot {
    bool busy = false;
    int32_t handle = hid::kNoHandle;
    std::vector<uint8_t> report;
  };

  PipeDevice& device_of(int32_t handle) {
    const auto [found, added] = devices_.try_emplace(handle);
    // The kind of descriptor is asked once per entry, so a handle number used again for another
    // device needs forget() first.
    if (added) found->second.socket = hid::is_socket(handle);
    return found->second;
  }

  // For a ring write kPipeSent means queued, not finished; its failure shows only in a later
  // reap(). queued counts these writes alone, so send() submits only when there are some.
  int32_t write(PipeDevice& device, int32_t handle, const hid::Payload& request, int32_t out_len,
                int32_t& queued) {
    if (device.socket) {
      switch (hid::send_request_now(handle, request, out_len)) {
        case hid::SendStep::kSent:
          return kPipeSent;
        case hid::SendStep::kWouldBlock:
        case hid::SendStep::kNoReply:
          return kPipeNotNow;
        case hid::SendStep::kGone:
          device.gone = true;
          return kPipeGone;
      }
    }
    if (ring()) {
      const auto free = std::find_if(slots_.begin(), slots_.end(),
                                     [](const RingSlot& slot) { return !slot.busy; });
      io_uring_sqe* sqe = free == slots_.end() ? nullptr : io_uring_get_sqe(&ring_);
      if (sqe == nullptr) return kPipeNotNow;
      try {
        free->report.resize(static_cast<std::size_t>(out_len));
      } catch (...) {
        return kPipeNotNow;
      }
      const std::size_t length = hid::fill_output_report(request, out_len, free->report);
      // Offset -1 makes the ring write at the current file position, as write() does.
      io_uring_prep_write(sqe, handle, free->report.data(), static_cast<unsigned>(length),
                          static_cast<uint64_t>(-1));
      // The slot's index travels with the write: slot 5 comes back as 5, and reap() then frees
      // slots_[5].
      io_uring_sqe_set_data64(sqe, static_cast<uint64_t>(free - slots_.begin()));
      free->busy = true;
      free->handle = handle;
      device.writing = true;
      ++queued;
      return kPipeSent;
    }
    // No ring to be had: the calling thread writes.
    if (const auto failure = hid::send_request(handle, request, out_len)) {
      if (*failure == hid::ExchangeResult::kGone) {
        device.gone = true;
        return kPipeGone;
      }
      return kPipeNotNow;
    }
    return kPipeSent;
  }

  bool ring() {
    if (ring_ready_) return true;
    if (ring_refused_) return false;
    if (io_uring_queue_init(2 * kRingSlots, &ring_, 0) < 0) {
      // A refusal is remembered, so later sends go straight to the blocking write.
      ring_refused_ = true;
      return false;
    }
    ring_ready_ = true;
    return true;
  }

  // The writes that have ended.
  void reap() {
    if (!ring_ready_) return;
    io_uring_cqe* cqe = nullptr;
    while (io_uring_peek_cqe(&ring_, &cqe) == 0 && cqe != nullptr) {
      const uint64_t index = io_uring_cqe_get_data64(cqe);
      const int result = cqe->res;
      // The index and result are copied out before this, since the kernel may reuse the entry
      // afterwards.
      io_uring_cqe_seen(&ring_, cqe);
      if (index >= slots_.size()) continue;
      RingSlot& slot = slots_[index];
      slot.busy = false;
      if (slot.handle == hid::kNoHandle) continue;
      const auto found = devices_.find(slot.handle);
      slot.handle = hid::kNoHandle;
      if (found == devices_.end()) continue;
      found->second.writing = false;
      // These errors mark the device as gone; after other errors it can be written to again.
      if (result == -EPIPE || result == -ECONNRESET || result == -ENODEV || result == -EBADF)
        found->second.gone = true;
    }
  }

  std::mutex mutex_;
  std::unordered_map<int32_t, PipeDevice> devices_;
  io_uring ring_{};
  bool ring_ready_ = false;
  bool ring_refused_ = false;
  std::array<RingSlot, kRingSlots> slots_{};
};

// Destroyed when the library is unloaded.
Pipe& pipe() {
  static Pipe all;
  return all;
}

// A negative duration becomes zero, since the system calls reject negative times. 1,500,000,000 ns
// gives 1 s and 500,000,000 ns.
timespec timespec_of(Clock::duration duration) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(duration, Clock::duration{}))
          .count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

int32_t pipe_send(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
                  const hid::Payload* requests, const int32_t* send, int32_t* results) noexcept {
  try {
    return pipe().send(table, channel_map, std::clamp(channels, 0, kChannelSlots), requests, send,
                       results);
  } catch (...) {
    return 0;
  }
}

bool pipe_wait(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
               std::chrono::microseconds timeout, std::chrono::microseconds drain) noexcept {
  const Clock::time_point until = Clock::now() + timeout;
  std::array<pollfd, kChannelSlots> fds{};
  nfds_t count = 0;
  for (int32_t c = 0; c < std::clamp(channels, 0, kChannelSlots); ++c) {
    const int32_t slot = channel_map[c];
    if (slot < 0 || table.handles[slot] < 0) continue;
    fds[count++] = {table.handles[slot], POLLIN, 0};
  }
  const timespec wait = timespec_of(until - Clock::now());
  if (count == 0) {
    // With nothing to poll the timeout is still slept, so a caller that loops does not spin.
    clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    return false;
  }
  const int ready = ppoll(fds.data(), count, &wait, nullptr);
  // An interrupted poll also ends here, possibly before the timeout.
  if (ready <= 0) return false;
  // The others' replies that come within the drain are read with this one.
  const timespec rest = timespec_of(std::min<Clock::duration>(drain, until - Clock::now()));
  // With a 10 ms timeout, a 2 ms drain and a first reply after 9 ms, this sleeps about 1 ms.
  clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
  return true;
}

int32_t pipe_take(const DeviceTable& table, const int32_t* channel_map, int32_t channels,
                  int32_t* tags, hid::Payload* replies) noexcept {
  std::vector<std::pair<int32_t, Clock::duration>> times;
  int32_t taken = 0;
  try {
    // Room for one time per channel is made before any reply is read, so storing a time cannot
    // fail after its reply has been consumed.
    times.reserve(kChannelSlots);
    taken = pipe().take(table, channel_map, std::clamp(channels, 0, kChannelSlots), tags, replies,
                        times);
  } catch (...) {
    return 0;
  }
  // Noted after take() has released the Pipe's mutex, so the two are never held up by each other.
  for (const auto& [handle, time] : times) note_reply_time(handle, time);
  return taken;
}

void pipe_forget(int32_t handle) noexcept {
  try {
    pipe().forget(handle);
  } catch (...) {
  }
}

}  // namespace kestrine::usbio
