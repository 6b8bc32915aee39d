// kestrine-hidsim: serves simulated HID devices as Unix sockets for tests and the demo.
#include "device_spec.h"
#include "server.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The operator's reference, printed as it stands. Its ranges and defaults are typed by hand, so a
// change to the tables in device_spec.cpp or the replies in device.cpp must be made here too. Byte
// numbers in brackets count from the start of the payload; in the whole report each is one higher,
// so the tag is report byte 64. In the example at the end, the sockets are 00-io-0, 01-io-5,
// 02-probe-0 and 03-hid-046D-C52B, and the third pin read of probe 0 gives 2 * 64 = 128 for pin 0,
// sent as 0x80 in [3] and 0x00 in [4].
constexpr const char* kHelp =
    R"(Usage: kestrine-hidsim --dir DIR [--delay MS] [--trace FILE] DEVICE...

Serves one Unix SOCK_SEQPACKET socket per DEVICE in DIR (created if missing), named
NN-<kind>-<number> with NN the device's position on the command line (00, 01, ...), so the
name order is the command-line order. Point KESTRINE_HID_SIM_DIR at DIR and the HID layer of
Kestrine takes these sockets for attached devices. Prints "ready" once every socket listens; runs
until SIGTERM, SIGINT or SIGHUP, then removes its sockets and exits 0.

Each connection is one opened handle; any number may be open at once. The device state
(configuration, position in the data pattern, replies sent) belongs to the device and is shared
by its connections. On connection the device sends 8 bytes: vendor ID, product ID, input and
output report length (little-endian 16-bit each). After that every message is one report,
report ID byte first. Replies are exactly the input report length long (report ID 0, then the
payload, zero-padded) and carry the request's payload byte 63 (the tag) in their byte 63.
Commands a device does not know get no reply.

Options:
  --dir DIR       folder of the sockets (required)
  --delay MS      reply delay of every device in milliseconds (default 0)
  --trace FILE    append one line per received output report, flushed at once:
                  "<socket name> <command byte> <tag byte>", both as two upper-case hex digits
  --help          show this text

Devices (options comma-separated after the number):
  io:N[,opt...]       digital I/O device, VID 0x1352 PID 0x0120, device number N (0..255).
                      0xF8 read configuration: bytes [2]=0x01 [5]=0xFF [6]=0x0F; 0xF9 write
                      configuration: echo, the device keeps request bytes [1..6] and shows them
                      in later reads; 0x20 port read: [1] port byte, [2] device number.
      unconfigured      read configuration shows zeros until a write configuration arrives
      pid=0xPPPP        product ID (e.g. pid=0x0121); vid=0xVVVV likewise
      port=PATTERN      port byte source (default fixed:0): fixed:V, counter (0, 1, 2, ... per
                        port read), walk (0x01, 0x02, ... 0x80, 0x01, ...), random:SEED
  probe:N[,opt...]    analog probe, VID 0x04D8 PID 0x0000, probe number N (0..255).
                      0x14 identify: [1] status, [2] probe number; 0x15 pin read: [1] status,
                      [2] probe number, [3+2j] [4+2j] pin j (0..5), low byte first.
      status=0xNN       status byte of every reply (default 0x65)
      pinK=PATTERN      source of pin K = 0..5 (default fixed:0): fixed:V (0..65535),
                        ramp[:STEP] (0, STEP, 2*STEP, ... per pin read, wrapping; STEP default
                        1), sine[:PERIOD_MS] (time based, 0..65535 around mid-scale; period
                        default 2000)
      vid=0xVVVV, pid=0xPPPP  other identity
  hid:VID:PID[,opt...]  another HID device (hex IDs) that answers nothing; takes inlen, outlen.
  Every pattern also works for the other kind (a port ramp, a random pin, ...).

Faults (io and probe):
      stale=K           before each real reply, K reports with another tag (the one of an
                        earlier request) and every data byte inverted
      noreply           never answers
      silent=N          after N replies in all, answers nothing more; the device stays
                        connected (its socket and connections stay open)
      pause=N:MS        after N replies in all, answers nothing for MS milliseconds, then
                        answers again; requests that come during the pause are never answered
      slow=N:MS         every Nth reply in all comes after MS milliseconds instead of the reply
                        delay; replies asked for meanwhile follow it, in order
      disconnect=N      after N replies in all, the device is unplugged: every connection is
                        closed and its socket removed
      replug=MS         with disconnect=N: MS milliseconds after each unplug the socket is made
                        again under the same name with a fresh device (configuration, pattern
                        position, reply counts), so the device can be found and opened again
      inlen=L, outlen=L report lengths announced in the attribute message (default 65; 1..4096)
      delay=MS          this device's reply delay (overrides --delay); a delayed reply never
                        holds up the other devices
      wtime=MS          every output report takes MS milliseconds to reach the device, as a
                        blocking USB write would: the device handles it (its reply follows after
                        the delay) and reads that connection's next report MS milliseconds after
                        taking it in; other connections and devices go on meanwhile

Numbers are decimal or hexadecimal with 0x; IDs and status are always hexadecimal.
Example:
  kestrine-hidsim --dir /tmp/sim --delay 1 io:0,port=counter io:5,port=walk \
      probe:0,pin0=ramp:64,pin1=sine:1000 hid:046D:C52B
)";

}  // namespace

// Parsing finishes before serve is called, so a mistake in the last device is reported before
// serving begins. The exit code is 0 after help, 2 for arguments that are not understood, and
// otherwise whatever serve returns.
int main(int argc, char** argv) {
  try {
    // Skips the program name. The vector is a temporary that is gone after this statement; that
    // works because Options keeps its own strings and numbers and no views into the arguments.
    const auto options =
        kestrine::hidsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Must come before serve: with --help the parser returns early, so dir may be empty and the
    // device list incomplete.
    if (options.help) {
      // Help that was asked for goes to standard output, where it can be piped; errors go to
      // standard error.
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Inside the try block, so a std::invalid_argument thrown by serve would be reported in the
    // same way as a parsing error.
    return kestrine::hidsim::serve(options);
  } catch (const std::invalid_argument& error) {
    // The text comes from fail and names the device at fault. For io:300 it reads: device
    // 'io:300': the number needs a number from 0 to 255, not '300'.
    std::fprintf(stderr, "kestrine-hidsim: %s\nTry kestrine-hidsim --help.\n", error.what());
    return 2;
  }
}
