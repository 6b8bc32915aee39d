// kestrine-console: reads every digital I/O device and analog probe through the two device
// libraries beside it and prints the readings about twice a second.
#include "orv_usb_io/orv_usb_io.h"
#include "orv_usb_probe/orv_usb_probe.h"

#include <dlfcn.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kMaxDevices = 16;  // digital channels 0..15, handle slots 0..16
constexpr int kMaxProbes = 8;    // probes read 0..7, handle slots and channels 0..8
constexpr int kPins = 6;
constexpr auto kPeriod = std::chrono::milliseconds(500);

// A signal handler may portably write a volatile sig_atomic_t, which is why this is not a bool.
volatile sig_atomic_t stopRequested = 0;

void onSignal(int) {
  stopRequested = 1;
}

// Binds one export of a library opened with dlopen; false when the symbol is missing.
template <typename Function>
bool bind(void* library, const char* name, Function*& function) {
  // dlsym returns an untyped pointer; the type to cast to comes from the member passed in, so a
  // member declared with the wrong type would compile and fail at the call.
  function = reinterpret_cast<Function*>(dlsym(library, name));
  if (!function) std::fprintf(stderr, "kestrine-console: %s missing: %s\n", name, dlerror());
  return function != nullptr;
}

void* openLibrary(const std::filesystem::path& folder, const char* file) {
  const std::string path = (folder / file).string();
  // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported at
  // start and not in the middle of a run. RTLD_LOCAL keeps the exports of the two libraries out of
  // each other's symbol lookup.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "kestrine-console: cannot load %s\n", dlerror());
  return library;
}

// The arrays are the working memory for the library calls: open passes them to search, and readAll
// hands the same ones to read. The order is bindAll, open, then readAll and print. decltype takes
// the function types from the header without linking to the library.
struct DigitalDevices {
  decltype(&search_USBIO) search = nullptr;
  decltype(&recive_USBIO) read = nullptr;
  decltype(&close_All_USBIO) closeAll = nullptr;
  std::array<int32_t, kMaxDevices + 1> handles{}, channelMap{}, inLen{}, outLen{}, portBytes{};
  std::array<int32_t, kMaxDevices + 1> startBit{}, dataLength{}, makeData{}, reverse{}, turn{};
  std::array<int32_t, kMaxDevices * 8 + 1> portBits{}, makeBits{};

  bool bindAll(void* library) {
    return bind(library, "search_USBIO", search) && bind(library, "recive_USBIO", read) &&
           bind(library, "close_All_USBIO", closeAll);
  }
  int32_t open() {
    // A negative entry means a channel without a device; print and printAssigned skip it.
    channelMap.fill(-1);
    startBit.fill(1);
    dataLength.fill(8);
    return search(handles.data(), channelMap.data(), kMaxDevices, inLen.data(), outLen.data(),
                  ORV_USBIO_VALIDATE);
  }
  void readAll() {
    read(handles.data(), channelMap.data(), kMaxDevices, inLen.data(), outLen.data(),
         portBytes.data(), portBits.data(), startBit.data(), dataLength.data(), makeData.data(),
         makeBits.data(), reverse.data(), turn.data());
  }
  void print() const {
    std::printf("  io   ");
    for (int c = 0; c < kMaxDevices; ++c) {
      // Channel 3 with port byte 0x0A prints as " 03:0A".
      if (channelMap[c] >= 0) std::printf(" %02d:%02X", c, static_cast<unsigned>(portBytes[c]));
    }
    std::printf("\n");
  }
};

struct Probes {
  decltype(&search_USBProbe) search = nullptr;
  decltype(&recive_USBProbe) read = nullptr;
  decltype(&close_All_USBProbe) closeAll = nullptr;
  std::array<int32_t, kMaxProbes + 1> handles{}, channelMap{}, inLen{}, outLen{};
  // One row of kPins readings per channel: pin j of channel c is at c * kPins + j, so pin 3 of
  // channel 2 is raw[15]. The last one printed is raw[47].
  std::array<int32_t, kMaxProbes * kPins + 1> raw{};

  bool bindAll(void* library) {
    return bind(library, "search_USBProbe", search) && bind(library, "recive_USBProbe", read) &&
           bind(library, "close_All_USBProbe", closeAll);
  }
  int32_t open() {
    channelMap.fill(-1);
    return search(handles.data(), channelMap.data(), kMaxProbes, inLen.data(), outLen.data(),
                  ORV_USBPROBE_STATUS_OK);
  }
  void readAll() {
    read(handles.data(), channelMap.data(), kMaxProbes, inLen.data(), outLen.data(), raw.data(),
         kMaxProbes * kPins, kPins);
  }
  void print() const {
    for (int c = 0; c < kMaxProbes; ++c) {
      if (channelMap[c] < 0) continue;
      std::printf("  probe%d", c);
      for (int j = 0; j < kPins; ++j) std::printf(" %5d", raw[c * kPins + j]);
      std::printf("\n");
    }
  }
};

template <size_t N>
void printAssigned(const char* what, int32_t opened, const std::array<int32_t, N>& channelMap,
                   int channels) {
  std::printf("%s: %d opened, assigned:", what, opened);
  for (int c = 0; c < channels; ++c) {
    if (channelMap[c] >= 0) std::printf(" %d", c);
  }
  std::printf("\n");
}

void printHelp() {
  std::puts(
      "Usage: kestrine-console [--seconds N]\n"
      "\n"
      "Loads liborv_usb_io.so and liborv_usb_probe.so from its own folder, opens every digital\n"
      "I/O device and analog probe, and prints about twice a second the port byte (hex) of each\n"
      "assigned digital channel and the six raw pin readings of each assigned probe.\n"
      "Runs until Ctrl-C, or for N seconds with --seconds N. With KESTRINE_HID_SIM_DIR set,\n"
      "the devices are those that kestrine-hidsim serves in that folder.");
}

}  // namespace

int main(int argc, char** argv) {
  // Negative means no time limit.
  double seconds = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printHelp();
      return 0;
    }
    char* end = nullptr;
    if (arg == "--seconds" && i + 1 < argc) seconds = std::strtod(argv[++i], &end);
    // end stays null for an unknown argument and for --seconds without a value. After a conversion
    // it points at the first unread character, so "5x" is refused because *end is 'x'.
    if (!end || *end || seconds < 0) {
      std::fprintf(stderr, "kestrine-console: bad arguments; try --help\n");
      return 2;
    }
  }

  // The link names the running executable, so the libraries are found beside it whatever the
  // current folder is.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  void* ioLibrary = openLibrary(folder, "liborv_usb_io.so");
  void* probeLibrary = openLibrary(folder, "liborv_usb_probe.so");
  DigitalDevices io;
  Probes probes;
  // The null checks come first, so bindAll gets only handles that were really opened.
  if (!ioLibrary || !probeLibrary || !io.bindAll(ioLibrary) || !probes.bindAll(probeLibrary)) {
    return 1;
  }

  // The handler just sets the flag and the loop ends at its next check, so Ctrl-C and SIGTERM
  // still reach the closeAll calls below.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // channelMap is passed by reference and read inside the function, after open has filled it, so
  // the evaluation order of the arguments does not matter.
  printAssigned("digital I/O devices", io.open(), io.channelMap, kMaxDevices);
  printAssigned("analog probes", probes.open(), probes.channelMap, kMaxProbes);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (!stopRequested) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // With --seconds 1, rounds start at 0 and 0.5 s; the third check comes just after 1 s and
    // leaves the loop.
    if (seconds >= 0 && elapsed.count() > seconds) break;
    io.readAll();
    probes.readAll();
    std::printf("%.1f s\n", elapsed.count());
    io.print();
    probes.print();
    std::fflush(stdout);
    // The deadline advances from the previous deadline, not from the current time, so reading time
    // does not add up: a round of 120 ms is followed by a sleep of about 380 ms. After a round
    // longer than the period, sleep_until returns at once.
    next += kPeriod;
    std::this_thread::sleep_until(next);
  }

  // Closing covers every handle slot, one more than the channel count given to search and read.
  io.closeAll(io.handles.data(), kMaxDevices + 1);
  probes.closeAll(probes.handles.data(), kMaxProbes + 1);
  return 0;
}
