// The exchanges of one read cycle, those of different open devices side by side.
//
// A hidraw write blocks until its USB transfer is done, so the writes overlap only when each
// device has a thread of its own: every open device taking part in an overlapped cycle gets a
// writer thread that sends its requests, while the calling thread waits for the replies of all
// devices in one poll. Each library keeps its writers by handle value, the only state it keeps
// between calls. A writer is started by the first overlapped cycle that uses its handle and lives
// as long as the handle: close_handle() (the close exports, a rejected slot) ends it once the
// requests handed to it are written and joins it before the handle is closed; unloading the
// library ends the rest. The caller closes a handle only when no cycle of its own is using it, as
// before.
#pragma once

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
  // Different devices side by side, one device's exchanges in the order given, all ending by one
  // deadline hid::kReplyTimeoutMs away (counted once the devices' writers are there). An exchange
  // not ended by then is kNoReply, and a request not yet written by then is not sent.
  kOverlapped,
  // One after another, each waiting up to hid::kReplyTimeoutMs: the read cycle before the overlap,
  // the measure the overlapped one is held to, and what an overlapped cycle falls back to when it
  // cannot be set up (no memory, no eventfd).
  kInTurn,
};

// Fills in the reply (on kReply only) and the result of every exchange with a slot, as `how`
// says. The caller's arrays are read during the call only. When no writer can be started for a
// device, its requests are written on the calling thread.
void exchange_all(const DeviceTable& table, std::span<CycleExchange> exchanges,
                  Exchanging how) noexcept;

// Ends the handle's writer, if it has one, after the requests handed to it, then closes the
// handle.
void close_handle(int32_t handle) noexcept;

}  // namespace kestrine::usbio
