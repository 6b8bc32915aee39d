// HID platform layer of the device libraries: finds the HID interfaces present, opens them and
// exchanges one report at a time.
//
// Real devices come from udev (subsystem hidraw). When the environment variable
// KESTRINE_HID_SIM_DIR names a folder, the Unix sockets in that folder stand in for them (tests
// and the demo). A handle is the open file descriptor, so the device libraries keep no state:
// whoever holds the handle owns the device and closes it with close_device().
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrine::hid {

inline constexpr int32_t kNoHandle = -1;
inline constexpr std::size_t kPayloadSize = 64;
// Report ID byte plus payload: the shortest report a device may have to be opened.
inline constexpr int32_t kReportLength = 1 + static_cast<int32_t>(kPayloadSize);
// hidraw's own buffer limit (HID_MAX_BUFFER_SIZE); devices announcing more are not opened.
inline constexpr int32_t kMaxReportLength = 16384;
// Report lengths a device must announce in both directions to be exchanged with.
inline constexpr bool usable_report_length(int32_t length) {
  return length >= kReportLength && length <= kMaxReportLength;
}
// Payload byte that a request carries as its tag and the device echoes in its reply.
inline constexpr std::size_t kTagOffset = 63;
// Longest wait for the matching reply of one exchange, counted from the request.
inline constexpr int kReplyTimeoutMs = 250;
// Replies with another tag that one exchange discards before it gives up.
inline constexpr int kMaxStaleReplies = 16;

using Payload = std::array<uint8_t, kPayloadSize>;

struct DeviceInfo {
  int32_t handle = kNoHandle;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  // Report ID byte included, as the Windows HID capabilities report them.
  int32_t input_report_length = 0;
  int32_t output_report_length = 0;
};

enum class ReadResult { kReport, kTimeout, kGone };

// How one exchange ended. kNoReply: nothing matching came in time (silence, or only reports with
// another tag); the device may answer again. kGone: the handle is invalid or cannot carry the
// reports, or the device was closed or unplugged; it never will. kPending: a read cycle's request
// that missed its deadline in an earlier cycle is still on its way; no new request was sent.
enum class ExchangeResult { kReply, kNoReply, kGone, kPending };

// Paths of the HID interfaces present, in enumeration order: udev's order for hidraw devices,
// byte-wise name order for simulated ones. nullopt when no set of interfaces can be had.
std::optional<std::vector<std::string>> enumerate_devices() noexcept;

// Opens the interface and reads its identity and report lengths; nullopt (nothing left open)
// when either fails.
std::optional<DeviceInfo> open_device(const std::string& path) noexcept;

void close_device(int32_t handle) noexcept;

// True when `path` (as enumerate_devices() lists it) is the device behind the open handle: the
// same hidraw node (device number), or the socket a simulated device's connection was made to.
// A handle whose device is gone is behind no path, so a re-plugged device that reuses the node
// or the socket name is not taken for it.
bool is_device_behind(int32_t handle, const std::string& path) noexcept;

// Writes one report, report ID byte first. A vanished peer yields false, never SIGPIPE.
bool write_report(int fd, std::span<const uint8_t> report) noexcept;

// Reads one report into `report` (report ID byte first; longer reports are cut to the buffer)
// waiting at most timeout_ms. kTimeout: nothing arrived; kGone: the device was closed or
// unplugged. *length is the number of bytes stored.
ReadResult read_report(int fd, std::span<uint8_t> report, int timeout_ms,
                       std::size_t* length) noexcept;

// One request and its reply on any descriptor: writes the payload as a report of
// output_report_length bytes, then reads reports until one carries the request's tag in payload
// byte 63. Fails on a write or read failure, after kReplyTimeoutMs, after kMaxStaleReplies
// discarded reports, and when a report length is outside kReportLength..kMaxReportLength.
// `reply` is written only on success.
bool exchange(int fd, const Payload& request, int32_t input_report_length,
              int32_t output_report_length, Payload& reply) noexcept;

// The same exchange, telling a device that did not answer from one that is gone.
ExchangeResult exchange_result(int fd, const Payload& request, int32_t input_report_length,
                               int32_t output_report_length, Payload& reply) noexcept;

// The two halves of an exchange, for a caller that waits for several devices at once. Lengths
// are the caller's to check (usable_report_length).
//
// Writes the request as one output report of output_report_length bytes (report ID, payload,
// zeros). nullopt once written; otherwise how the exchange ends: kGone for a device that has hung
// up, kNoReply for one that may take reports again.
std::optional<ExchangeResult> send_request(int fd, const Payload& request,
                                           int32_t output_report_length) noexcept;

// True when the descriptor is a socket (a simulated device): its writes never wait for a bus.
bool is_socket(int fd) noexcept;

// The output report of a request as send_request writes it, into `report` (at least
// output_report_length bytes). Returns the report's length.
std::size_t fill_output_report(const Payload& request, int32_t output_report_length,
                               std::span<uint8_t> report) noexcept;

// send_request on a socket without waiting for room: kWouldBlock when the socket cannot take the
// report now, so that the caller can hand it to a thread that may wait.
enum class SendStep { kSent, kWouldBlock, kNoReply, kGone };
SendStep send_request_now(int fd, const Payload& request, int32_t output_report_length) noexcept;

// What one input report is to an exchange waiting for the reply tagged `tag`.
enum class ReplyStep { kReply, kOther, kNothing, kGone };

// Reads one input report, waiting at most timeout_ms: kReply when its payload byte 63 is `tag`
// (its payload goes to `reply`), kOther for any other report (a short one too), kNothing when
// none came, kGone when the device has gone.
ReplyStep read_reply(int fd, uint8_t tag, int timeout_ms, Payload& reply) noexcept;
// read_reply without waiting, in one system call on a socket.
ReplyStep take_reply(int fd, uint8_t tag, Payload& reply) noexcept;
// take_reply for a caller with several requests on their way: any whole report is kReply, its
// tag in reply[kTagOffset]; a short one is kOther.
ReplyStep take_any_reply(int fd, Payload& reply) noexcept;

// exchange_result waiting for the reply until `deadline` rather than kReplyTimeoutMs, so that
// several exchanges can share one bound. Once the deadline has passed nothing is sent: kNoReply.
ExchangeResult exchange_until(int fd, const Payload& request, int32_t input_report_length,
                              int32_t output_report_length, Payload& reply,
                              std::chrono::steady_clock::time_point deadline) noexcept;

}  // namespace kestrine::hid
