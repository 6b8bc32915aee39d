/*
 * Lists hidraw nodes or simulator sockets, opens them and moves single reports over a bare file
 * descriptor. The environment decides what enumerate_devices lists, but open_device picks the
 * transport from the kind of file at the path. Later calls hold only the descriptor, so the send
 * and receive helpers try the socket call first and fall back to write() or read() on ENOTSOCK. An
 * exchange sends one request, then reads reports until the tag matches, the shared deadline passes
 * or too many strangers arrive. Nothing is remembered between calls.
 */
#include "hid/hid.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "hid/report_descriptor.h"

namespace kestrine::hid {
namespace {

constexpr char kSimulationFolderVariable[] = "KESTRINE_HID_SIM_DIR";
// A simulated device announces itself with VID, PID, input and output report length (u16 LE).
constexpr std::size_t kAttributeMessageLength = 8;

using Clock = std::chrono::steady_clock;

enum class Transport { kHidraw, kSimulated };

// One deleter with an overload for each udev type, so every early return in enumerate_hidraw
// releases what was created so far.
struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;

std::vector<std::string> list_hidraw_nodes(udev* context, udev_enumerate* enumeration) {
  std::vector<std::string> paths;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
    // Each device object is a new reference, which the unref at the end of the loop body gives
    // back. A null result skips the entry rather than failing the whole list.
    udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
    if (device == nullptr) continue;
    // The node string belongs to the device object, so it is copied into the vector before the
    // device is released. Devices without a node are left out.
    if (const char* node = udev_device_get_devnode(device)) paths.emplace_back(node);
    udev_device_unref(device);
  }
  return paths;
}

std::optional<std::vector<std::string>> enumerate_hidraw() {
  // Declared before the enumeration, so it is destroyed after it.
  const UdevPtr context(udev_new());
  if (!context) return std::nullopt;
  const EnumeratePtr enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0) {
    return std::nullopt;
  }
  return list_hidraw_nodes(context.get(), enumeration.get());
}

std::optional<std::vector<std::string>> enumerate_simulated(const std::filesystem::path& folder) {
  std::error_code error;
  // With an error code the constructor reports an unreadable folder instead of throwing. Advancing
  // the iterator in the loop can still throw, which the catch in enumerate_devices turns into
  // nullopt.
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    // An entry whose type cannot be read counts as no socket and is skipped.
    if (entry.is_socket(error)) names.push_back(entry.path().filename().string());
  }
  // std::string orders by unsigned bytes: the simulator's names sort into command-line order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& name : names) paths.push_back((folder / name).string());
  return paths;
}

// The low byte comes first: bytes 0x34 0x12 give 0x1234.
uint16_t read_u16_le(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::optional<DeviceInfo> identify_hidraw(int fd) {
  hidraw_devinfo info{};
  int descriptor_size = 0;
  hidraw_report_descriptor descriptor{};
  // The size is checked before it is used, because it later bounds the view of the fixed
  // descriptor buffer.
  if (ioctl(fd, HIDIOCGRAWINFO, &info) < 0 || ioctl(fd, HIDIOCGRDESCSIZE, &descriptor_size) < 0 ||
      descriptor_size < 0 || descriptor_size > HID_MAX_DESCRIPTOR_SIZE) {
    return std::nullopt;
  }
  // The kernel reads this field to learn how many bytes to copy, so it must be set before
  // HIDIOCGRDESC.
  descriptor.size = static_cast<uint32_t>(descriptor_size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
  const ReportLengths lengths = report_lengths({descriptor.value, descriptor.size});
  // hidraw declares vendor and product as signed 16-bit values; the casts restore IDs from 0x8000
  // up, which would otherwise be negative.
  return DeviceInfo{fd, static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product),
                    lengths.input, lengths.output};
}

// Takes the announcement off the connection, so it must run before any exchange: left in the
// queue, the message would be read as an input report. A simulator that stays silent for
// kReplyTimeoutMs is not opened.
std::optional<DeviceInfo> identify_simulated(int fd) {
  std::array<uint8_t, kAttributeMessageLength> message{};
  std::size_t length = 0;
  if (read_report(fd, message, kReplyTimeoutMs, &length) != ReadResult::kReport ||
      length != message.size()) {
    return std::nullopt;
  }
  return DeviceInfo{fd, read_u16_le(&message[0]), read_u16_le(&message[2]),
                    read_u16_le(&message[4]), read_u16_le(&message[6])};
}

int open_hidraw(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int connect_simulated(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs a byte too, so a path exactly as long as sun_path is refused. The
  // copy below relies on this check.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SEQPACKET keeps message boundaries, so one recv() yields one report and never parts of two.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Anything that is not a socket is treated as hidraw; an ordinary file then fails at the ioctls in
// identify_hidraw. nullopt means the path could not be examined at all.
std::optional<Transport> transport_of(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) < 0) return std::nullopt;
  return S_ISSOCK(status.st_mode) ? Transport::kSimulated : Transport::kHidraw;
}

// Sockets need send() for MSG_NOSIGNAL (an unplugged simulated device must not raise SIGPIPE);
// hidraw nodes are not sockets and take write().
ssize_t send_bytes(int fd, const uint8_t* data, std::size_t size) {
  const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
  // ENOTSOCK means that send() transferred nothing, so the fallback cannot send the report twice.
  return sent < 0 && errno == ENOTSOCK ? write(fd, data, size) : sent;
}

// A simulated device sends the report ID with every report, as Windows delivers it. hidraw omits
// it for devices without numbered reports (these devices use report ID 0 only), so it is put back.
ssize_t receive_bytes(int fd, std::span<uint8_t> report) {
  const ssize_t received = recv(fd, report.data(), report.size(), 0);
  if (received >= 0 || errno != ENOTSOCK) return received;
  // Reads behind the first byte to leave room for the report ID. The size minus one relies on a
  // non-empty buffer, which read_report checks.
  const ssize_t payload = read(fd, report.data() + 1, report.size() - 1);
  report[0] = 0;
  // A payload of 64 bytes is returned as 65, matching kReportLength. Zero and -1 pass unchanged,
  // so that end of file and errors stay recognisable to the caller.
  return payload > 0 ? payload + 1 : payload;
}

// POLLHUP, POLLERR and POLLNVAL are reported whatever is asked for, so a poll for no event that
// does not wait shows whether the device behind fd has gone (hidraw reports both flags once its
// device is unplugged; a socket whose peer closed reports POLLHUP).
bool has_hung_up(int fd) {
  pollfd request{fd, 0, 0};
  int ready = 0;
  do {
    ready = poll(&request, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A poll that itself fails counts as hung up.
  return ready < 0 || (ready > 0 && (request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

// The path the peer of a Unix socket is bound to; empty for an unnamed or abstract peer.
std::string_view peer_path(int fd, sockaddr_un& address) {
  // Goes in as the buffer size and comes back as the length of the peer's address, which shows
  // whether there is a path at all.
  socklen_t length = sizeof(address);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0 ||
      address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) {
    return {};
  }
  // The kernel need not end the path with a zero, so the scan is bounded by both the returned
  // length and the array. The returned view points into `address`, which must outlive it.
  const std::size_t room =
      std::min<std::size_t>(length - offsetof(sockaddr_un, sun_path), sizeof(address.sun_path));
  return {address.sun_path, strnlen(address.sun_path, room)};
}

int remaining_ms(Clock::time_point deadline) {
  // Rounds up: with 0.4 ms left, rounding down would give 0 and end the wait before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline in the past gives 0, since a negative timeout would make poll() wait without limit.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

std::optional<std::vector<std::string>> enumerate_devices() noexcept {
  try {
    const char* folder = std::getenv(kSimulationFolderVariable);
    // A variable that is set but empty counts as unset, so the real devices are listed.
    return folder != nullptr && *folder != '\0' ? enumerate_simulated(folder) : enumerate_hidraw();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<DeviceInfo> open_device(const std::string& path) noexcept {
  const std::optional<Transport> transport = transport_of(path);
  if (!transport) return std::nullopt;
  const bool simulated = *transport == Transport::kSimulated;
  const int fd = simulated ? connect_simulated(path) : open_hidraw(path);
  if (fd < 0) return std::nullopt;
  std::optional<DeviceInfo> info = simulated ? identify_simulated(fd) : identify_hidraw(fd);
  // Until identification succeeds the descriptor belongs to this function; afterwards the caller
  // owns it through the handle in the result.
  if (!info) close(fd);
  return info;
}

void close_device(int32_t handle) noexcept {
  // Negative handles are ignored, so kNoHandle may be passed.
  if (handle >= 0) close(handle);
}

bool is_device_behind(int32_t handle, const std::string& path) noexcept {
  if (handle < 0 || has_hung_up(handle)) return false;
  struct stat node {};
  if (stat(path.c_str(), &node) < 0) return false;
  if (S_ISSOCK(node.st_mode)) {
    sockaddr_un address{};
    const std::string_view peer = peer_path(handle, address);
    // The comparison is by text, so the path must be spelled as it was when open_device connected
    // to it.
    return !peer.empty() && peer == path;
  }
  struct stat open_node {};
  // Compares the device number of the open descriptor with that of the node now at the path, so
  // the spelling of the path does not matter here.
  return S_ISCHR(node.st_mode) && fstat(handle, &open_node) == 0 && S_ISCHR(open_node.st_mode) &&
         open_node.st_rdev == node.st_rdev;
}

bool write_report(int fd, std::span<const uint8_t> report) noexcept {
  ssize_t sent = 0;
  do {
    sent = send_bytes(fd, report.data(), report.size());
  } while (sent < 0 && errno == EINTR);
  // A partly written report counts as a failure and is not continued, because a second write would
  // start a new report.
  return sent == static_cast<ssize_t>(report.size());
}

ReadResult read_report(int fd, std::span<uint8_t> report, int timeout_ms,
                       std::size_t* length) noexcept {
  if (report.empty()) return ReadResult::kGone;
  // Fixed once, so interrupted or repeated waits use up the same time instead of starting it anew.
  // With a timeout of 0 the loop still polls, and takes a report that is already queued.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd request{fd, POLLIN, 0};
    const int ready = poll(&request, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadResult::kGone;
    if (ready == 0) return ReadResult::kTimeout;
    // A closed socket still hands out the reports queued before the close; read them first.
    if ((request.revents & POLLIN) == 0) return ReadResult::kGone;
    // Called only once poll() has announced data, so the receive is not where the waiting happens.
    const ssize_t received = receive_bytes(fd, report);
    if (received > 0) {
      *length = static_cast<std::size_t>(received);
      return ReadResult::kReport;
    }
    // Nothing was taken from the queue, so the loop polls again for the time that remains.
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Reached on zero bytes, which is how a closed socket reads once its queue is empty, and on
    // other errors.
    return ReadResult::kGone;
  }
}

ExchangeResult exchange_result(int fd, const Payload& request, int32_t input_report_length,
                               int32_t output_report_length, Payload& reply) noexcept {
  return exchange_until(fd, request, input_report_length, output_report_length, reply,
                        Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs));
}

bool is_socket(int fd) noexcept {
  struct stat status {};
  // A descriptor that cannot be examined is reported as no socket.
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

std::size_t fill_output_report(const Payload& request, int32_t output_report_length,
                               std::span<uint8_t> report) noexcept {
  // Limits the length to 65 up to the smaller of the buffer and 16384: 0 becomes 65, and 20000
  // becomes 16384 in a full-size buffer. The buffer must hold at least kReportLength bytes, or the
  // bounds of the clamp would cross.
  const auto length = static_cast<std::size_t>(
      std::clamp(output_report_length, kReportLength,
                 static_cast<int32_t>(std::min<std::size_t>(report.size(), kMaxReportLength))));
  report[0] = 0;
  std::copy(request.begin(), request.end(), report.begin() + 1);
  // The payload fills bytes 1 to 64, so the zeros start at byte 65; a 65-byte report needs none.
  std::fill(report.begin() + kReportLength, report.begin() + static_cast<std::ptrdiff_t>(length),
            0);
  return length;
}

SendStep send_request_now(int fd, const Payload& request, int32_t output_report_length) noexcept {
  // Left uninitialised: fill_output_report sets every byte up to `length`, and only those are
  // sent.
  std::array<uint8_t, kMaxReportLength> output;
  const std::size_t length = fill_output_report(request, output_report_length, output);
  ssize_t sent = 0;
  do {
    sent = send(fd, output.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(length)) return SendStep::kSent;
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SendStep::kWouldBlock;
  // Other errors and short sends end here, and has_hung_up decides whether the device counts as
  // gone or only as not answering.
  return has_hung_up(fd) ? SendStep::kGone : SendStep::kNoReply;
}

std::optional<ExchangeResult> send_request(int fd, const Payload& request,
                                           int32_t output_report_length) noexcept {
  std::array<uint8_t, kMaxReportLength> output;
  // The result is inverted against write_report: success gives nullopt, and a value is the reason
  // to end the exchange.
  if (write_report(fd,
                   {output.data(), fill_output_report(request, output_report_length, output)})) {
    return std::nullopt;
  }
  // A write can fail for a moment (a busy bus); only a hung-up device is gone for good.
  return has_hung_up(fd) ? ExchangeResult::kGone : ExchangeResult::kNoReply;
}

ReplyStep read_reply(int fd, uint8_t tag, int timeout_ms, Payload& reply) noexcept {
  // Only the first payload is interpreted: a longer input report is cut to it on reading.
  std::array<uint8_t, kReportLength> input{};
  std::size_t length = 0;
  switch (read_report(fd, input, timeout_ms, &length)) {
    case ReadResult::kReport:
      break;
    case ReadResult::kTimeout:
      return ReplyStep::kNothing;
    case ReadResult::kGone:
      return ReplyStep::kGone;
  }
  // A short report carries no tag: another report.
  if (length != input.size() || input[1 + kTagOffset] != tag) return ReplyStep::kOther;
  // Drops the report ID byte. This is the only write to `reply`, so it keeps its contents on any
  // other outcome.
  std::copy(input.begin() + 1, input.end(), reply.begin());
  return ReplyStep::kReply;
}

namespace {

// One input report without waiting: with `tag`, only a report carrying it is the reply.
ReplyStep take_report(int fd, std::optional<uint8_t> tag, Payload& reply) noexcept {
  std::array<uint8_t, kReportLength> input{};
  ssize_t received = 0;
  do {
    received = recv(fd, input.data(), input.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  // A hidraw node gets here with nothing read yet; read_report with a timeout of 0 polls once and
  // puts the report ID back, so both transports meet in the same length and tag checks below.
  if (received < 0 && errno == ENOTSOCK) {
    std::size_t length = 0;
    switch (read_report(fd, input, 0, &length)) {
      case ReadResult::kReport:
        received = static_cast<ssize_t>(length);
        break;
      case ReadResult::kTimeout:
        return ReplyStep::kNothing;
      case ReadResult::kGone:
        return ReplyStep::kGone;
    }
  }
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReplyStep::kNothing;
  // Zero bytes means that the peer has closed the connection.
  if (received <= 0) return ReplyStep::kGone;
  // A short report carries no tag: another report.
  if (static_cast<std::size_t>(received) != input.size() || (tag && input[1 + kTagOffset] != *tag))
    return ReplyStep::kOther;
  std::copy(input.begin() + 1, input.end(), reply.begin());
  return ReplyStep::kReply;
}

}  // namespace

ReplyStep take_reply(int fd, uint8_t tag, Payload& reply) noexcept {
  return take_report(fd, tag, reply);
}

ReplyStep take_any_reply(int fd, Payload& reply) noexcept {
  // Without a tag the comparison is skipped, so only the length decides.
  return take_report(fd, std::nullopt, reply);
}

// The input length only has to pass the range check: read_reply uses a 65-byte buffer whatever the
// device announces.
ExchangeResult exchange_until(int fd, const Payload& request, int32_t input_report_length,
                              int32_t output_report_length, Payload& reply,
                              Clock::time_point deadline) noexcept {
  if (fd < 0 || !usable_report_length(input_report_length) ||
      !usable_report_length(output_report_length)) {
    return ExchangeResult::kGone;
  }
  // A request sent too late would leave its reply to be taken by the next request with its tag.
  if (Clock::now() >= deadline) return ExchangeResult::kNoReply;
  // A value here is already the final result, so nothing is read after a failed send.
  if (const auto failed = send_request(fd, request, output_report_length)) return *failed;
  // Runs up to 17 times: a reply behind 16 discarded reports is still found, while a 17th stranger
  // ends the exchange with kNoReply.
  for (int received = 0; received <= kMaxStaleReplies; ++received) {
    // The wait is worked out anew for each report, so stale replies shorten the time left instead
    // of extending it.
    switch (read_reply(fd, request[kTagOffset], remaining_ms(deadline), reply)) {
      case ReplyStep::kReply:
        return ExchangeResult::kReply;
      case ReplyStep::kOther:
        break;
      case ReplyStep::kNothing:
        return ExchangeResult::kNoReply;
      case ReplyStep::kGone:
        return ExchangeResult::kGone;
    }
  }
  return ExchangeResult::kNoReply;
}

bool exchange(int fd, const Payload& request, int32_t input_report_length,
              int32_t output_report_length, Payload& reply) noexcept {
  return exchange_result(fd, request, input_report_length, output_report_length, reply) ==
         ExchangeResult::kReply;
}

}  // namespace kestrine::hid
