// The exchanges of one read cycle, those of different open devices side by side.
//
// A hidraw write blocks until its USB transfer is done (about 1 ms), so writes to different
// devices overlap only when something other than the calling thread does them. A cycle writes
// every device's request without waking a thread of its own: a socket (a simulated device) takes
// its report at once from the calling thread; other descriptors get their writes through one
// io_uring submission for all devices, done by the kernel's own workers. Where the kernel refuses
// io_uring (an old kernel, a seccomp filter), a writer thread per device does it, as before. The
// calling thread waits for every reply in one poll.
//
// State kept between calls, by handle value, in each library: the device's recent reply times,
// a request that missed its deadline and may still be answered, and its writer thread if one was
// needed. close_handle() (the close exports, a rejected slot) drops it; unloading the library ends
// the rest. The caller closes a handle only when no cycle of its own is using it. Any thread may
// run a cycle; cycles on different handles may run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "hid/hid.h"

namespace kestrine::usbio {

// The name of the writer threads, as the task list shows it.
inline constexpr char kWriterThreadName[] = "orv-writer";

// The caller's handle table and report lengths, indexed by slot.
struct DeviceTable {
  const int32_t* handles;
  const int32_t* in_len;
  const int32_t* out_len;
};

// One request of a read cycle and how it ended. An exchange with a negative slot takes no part.
struct CycleExchange {
  int32_t slot = -1;
  hid::Payload request{};
  hid::Payload reply{};
  hid::ExchangeResult result = hid::ExchangeResult::kNoReply;
};

enum class Exchanging {
  // Different devices side by side, one device's exchanges in the order given. A request not
  // written by its device's deadline is not sent.
  kOverlapped,
  // One after another: the measure the overlapped cycle is held to, and what it falls back to
  // when it cannot be set up (no memory).
  kInTurn,
};

// How an overlapped cycle writes its requests.
enum class WritePath {
  // Sockets from the calling thread without waiting; other descriptors through io_uring.
  kBest,
  // io_uring for every device.
  kRing,
  // A writer thread per device, handed each request through a mutex and a condition variable,
  // and an eventfd per cycle for failed writes: the cycle before io_uring.
  kWriterThreads,
};

// How long a cycle waits for a device's reply.
enum class Deadlines {
  // From the device's own recent reply times (kDeadlineFactor times the slowest of the last
  // kRecentReplies, plus kDeadlineMargin, at least kShortestDeadlineMs), hid::kReplyTimeoutMs
  // while it has none. A request that misses it ends as kNoReply but stays on its way: later
  // cycles send that device nothing new and do not wait for it while other devices still answer;
  // its reply, when it comes within hid::kReplyTimeoutMs of the request, ends that cycle's
  // exchange with the same tag as kReply, and until then the device's exchanges end as kPending.
  // A device whose request went unanswered that long is asked again, but no cycle waits for it
  // while other devices still answer, until it answers again.
  kPerDevice,
  // hid::kReplyTimeoutMs for every device, counted from the start of the cycle; a miss is
  // forgotten and the next cycle asks again: the cycle before per-device deadlines.
  kFixed,
};

inline constexpr int kShortestDeadlineMs = 50;
inline constexpr int kDeadlineFactor = 3;
inline constexpr int kDeadlineMarginMs = 10;
inline constexpr int kRecentReplies = 8;

struct CycleOptions {
  WritePath writes = WritePath::kBest;
  Deadlines deadlines = Deadlines::kPerDevice;
  // The least a device with a history is waited for (tests of equal results on a loaded machine
  // take more, so that a process not run for a while does not count as a device's miss).
  std::chrono::milliseconds shortest_deadline{kShortestDeadlineMs};
};

// Fills in the reply (on kReply only) and the result of every exchange with a slot, as `how`
// says. The caller's arrays are read during the call only.
void exchange_all(const DeviceTable& table, std::span<CycleExchange> exchanges, Exchanging how,
                  CycleOptions options = {}) noexcept;

// The median of the device's recent reply times in milliseconds; -1 while it has none.
double typical_reply_ms(int32_t handle) noexcept;

// A reply of the pipelined cycle (pipe.h) `time` after its request: one of the device's recent
// reply times.
void note_reply_time(int32_t handle, std::chrono::steady_clock::duration time) noexcept;

// A handle just opened: what the cycles kept under its number was about a device closed by other
// means than close_handle().
void forget_device(int32_t handle) noexcept;

// Ends the handle's writer, if it has one, after the requests handed to it, forgets what the
// cycles kept about the device, then closes the handle.
void close_handle(int32_t handle) noexcept;

}  // namespace kestrine::usbio
