// Device replies from a device that says anything: the input is a run of input reports (a length
// byte, then that many bytes) that a device sends, then hangs up. The exchanges of both libraries
// take them as they come: a number, a reading or a refusal, never a read past a report.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "hid/hid.h"
#include "orv_usb_io/digital_io.h"
#include "orv_usb_io/protocol.h"
#include "orv_usb_probe/probe_io.h"
#include "orv_usb_probe/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine;
  if (size < 2) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 0;
  const uint8_t what = data[0];
  const uint8_t tag = data[1];
  for (size_t at = 2; at < size;) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    // A full socket buffer ends the device's reports rather than the run.
    if (send(pair[1], data + at, take, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    at += take;
  }
  // The device hangs up after its last report, so no exchange waits for more.
  shutdown(pair[1], SHUT_WR);
  const int fd = pair[0];
  switch (what % 3) {
    case 0:
      if (const auto number =
              usbio::validated_device_number(fd, hid::kReportLength, hid::kReportLength, tag);
          number && (*number < 0 || *number > usbio::kMaxDeviceNumber))
        std::abort();
      break;
    case 1:
      if (const auto number = usbprobe::identified_probe_number(
              fd, hid::kReportLength, hid::kReportLength, tag, usbprobe::kStatusOk);
          number && (*number < 0 || *number > usbprobe::kMaxProbeNumber))
        std::abort();
      break;
    default: {
      hid::Payload reply{};
      for (;;) {
        const hid::ReplyStep step = hid::read_reply(fd, tag, 0, reply);
        if (step == hid::ReplyStep::kGone || step == hid::ReplyStep::kNothing) break;
        if (step != hid::ReplyStep::kReply) continue;
        if (reply[hid::kTagOffset] != tag) std::abort();
        (void)usbio::has_required_configuration(reply);
        for (int32_t pin = 0; pin < usbprobe::kPinsPerProbe; ++pin)
          (void)usbprobe::pin_reading(reply, pin);
      }
      break;
    }
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
