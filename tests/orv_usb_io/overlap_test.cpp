// The overlapped read cycles of liborv_usb_io.so against the same cycles made one device after
// another, on twin sets of simulated devices: every array and failure count must come out the
// same, cycle after cycle. Then the overlapped exchanges themselves, with devices played over
// socketpairs: what order the requests reach them in, and when.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <liburing.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv_usb_io/device_table.h"
#include "orv_usb_io/digital_io.h"
#include "orv_usb_io/orv_usb_io.h"
#include "orv_usb_io/overlap.h"
#include "tests/support/process_threads.h"
#include "tests/support/simulated_devices.h"

namespace {

using kestrine::test::SimulatedDevices;
using kestrine::test::threadsNamedFallTo;
using kestrine::usbio::Exchanging;
using Strings = std::vector<std::string>;
using ChannelSlots = std::vector<std::pair<int32_t, int32_t>>;

constexpr int32_t kMaxDevice = 16;
constexpr int32_t kSlots = kMaxDevice + 1;
// The shortest reply deadline of the cycles compared: long enough that a loaded machine not
// running the test or the simulator for a while does not make a healthy board miss in one of the
// twins only. A silent board's miss in the overlapped twin is followed by one in the other before
// the next cycle: twice this stays well below the 250 ms after which a silent board is asked
// again, or the twins would see it at different ages.
constexpr std::chrono::milliseconds kShortest{80};

// The digital device object's arrays over the devices a plain search opens, with the channel map
// given (channel, slot) and a different bit field on every channel.
struct Digital {
  explicit Digital(const ChannelSlots& channels) {
    handles.fill(-1);
    channelMap.fill(-1);
    portBytes.fill(-1);
    portBits.fill(-1);
    makeData.fill(-1);
    makeBits.fill(-1);
    for (int32_t c = 0; c < kSlots; ++c) {
      startBit[c] = 1 + c % 8;
      dataLength[c] = 1 + (c * 5) % 16;
      bitReverse[c] = c % 2;
      bitTurn[c] = (c / 2) % 2;
    }
    opened =
        search_USBIO(handles.data(), channelMap.data(), kMaxDevice, inLen.data(), outLen.data(), 0);
    for (const auto& [channel, slot] : channels) channelMap[channel] = slot;
  }
  // The channels given of `whole`, on its open devices: closed by `whole`.
  Digital(const Digital& whole, const std::vector<int32_t>& channels) : Digital(whole) {
    owner = false;
    channelMap.fill(-1);
    for (const int32_t c : channels) channelMap[c] = whole.channelMap[c];
  }
  // Closed by this program's copy of the cycles, which the tests run beside the library's: each
  // keeps its own state by handle.
  ~Digital() {
    if (owner) kestrine::usbio::close_slots(handles.data(), kSlots);
  }
  Digital& operator=(const Digital&) = delete;

  // One overlapped cycle whose requests are written as `writes` says.
  int32_t overlapped(bool watching, kestrine::usbio::WritePath writes) {
    return kestrine::usbio::read_cycle(arrays(watching), 16, Exchanging::kOverlapped,
                                       {writes, kestrine::usbio::Deadlines::kPerDevice, kShortest});
  }
  kestrine::usbio::ReadCycleArrays arrays(bool watching) {
    return {handles.data(),
            channelMap.data(),
            inLen.data(),
            outLen.data(),
            portBytes.data(),
            portBits.data(),
            startBit.data(),
            dataLength.data(),
            makeData.data(),
            makeBits.data(),
            bitReverse.data(),
            bitTurn.data(),
            watching ? failures.data() : nullptr};
  }
  // One cycle of the export, overlapped; with `watching` the failure-counting one.
  int32_t overlapped(bool watching) {
    if (!watching) {
      return recive_USBIO(handles.data(), channelMap.data(), 16, inLen.data(), outLen.data(),
                          portBytes.data(), portBits.data(), startBit.data(), dataLength.data(),
                          makeData.data(), makeBits.data(), bitReverse.data(), bitTurn.data());
    }
    return recive_watch_USBIO(handles.data(), channelMap.data(), 16, inLen.data(), outLen.data(),
                              portBytes.data(), portBits.data(), startBit.data(), dataLength.data(),
                              makeData.data(), makeBits.data(), bitReverse.data(), bitTurn.data(),
                              failures.data());
  }
  // The same cycle, one device after another.
  int32_t inTurn(bool watching) {
    return kestrine::usbio::read_cycle(
        {handles.data(), channelMap.data(), inLen.data(), outLen.data(), portBytes.data(),
         portBits.data(), startBit.data(), dataLength.data(), makeData.data(), makeBits.data(),
         bitReverse.data(), bitTurn.data(), watching ? failures.data() : nullptr},
        16, Exchanging::kInTurn, {{}, kestrine::usbio::Deadlines::kPerDevice, kShortest});
  }

  int32_t opened = 0;
  bool owner = true;
  std::array<int32_t, kSlots> handles{}, channelMap{}, inLen{}, outLen{}, portBytes{}, startBit{},
      dataLength{}, makeData{}, bitReverse{}, bitTurn{}, failures{};
  std::array<int32_t, 129> portBits{}, makeBits{};
};

struct OverlapCase {
  std::string name;
  Strings devices;        // simulator arguments; slots follow their order
  ChannelSlots channels;  // (channel, slot)
  int cycles;
};
void PrintTo(const OverlapCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<OverlapCase> overlapCases() {
  return {
      {"MixedReportLengths",
       {"io:0,port=counter", "io:1,inlen=100,outlen=80,port=walk", "io:2,outlen=200,port=random:7"},
       {{0, 0}, {1, 1}, {2, 2}},
       4},
      // Channel 9 reads the device of channel 3 right after it: the counter tells the order.
      {"SharedChannel", {"io:3,port=counter", "io:4,port=counter"}, {{3, 0}, {4, 1}, {9, 0}}, 4},
      {"SilentDevice",
       {"io:0,port=counter", "io:1,port=counter,silent=2", "io:2,port=counter"},
       {{0, 0}, {1, 1}, {2, 2}},
       5},
      // The device unplugs after its third reply: between channel 5's read and channel 7's.
      {"UnpluggedMidCycle",
       {"io:5,port=counter,disconnect=3", "io:6,port=counter"},
       {{5, 0}, {6, 1}, {7, 0}},
       3},
      // 17 reports with other tags are one too many: that reply is found by the next request.
      {"StaleReplies",
       {"io:0,port=counter,stale=3", "io:1,port=counter,stale=16", "io:2,port=counter,stale=17"},
       {{0, 0}, {1, 1}, {2, 2}},
       4},
      {"EveryFaultAtOnce",
       {"io:0,port=counter,inlen=90", "io:1,port=counter,silent=3", "io:2,port=walk,stale=5",
        "io:3,port=counter,disconnect=3", "io:4,port=counter,wtime=2", "io:5,port=random:3"},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {8, 3}, {15, 0}},
       5},
  };
}

std::size_t writers() {
  return kestrine::test::threadsNamed(kestrine::usbio::kWriterThreadName);
}

// Where the kernel refuses io_uring, the cycle falls back to writer threads.
bool ioUringAllowed() {
  io_uring ring{};
  if (io_uring_queue_init(2, &ring, 0) != 0) return false;
  io_uring_queue_exit(&ring);
  return true;
}

class DigitalOverlapTest : public testing::TestWithParam<OverlapCase> {};

using kestrine::usbio::WritePath;

// The overlapped cycle that the exports run (with `watching`, recive_watch_USBIO's), its requests
// written as `writes` says.
void expectSameCycles(const OverlapCase& c, bool watching, WritePath writes = WritePath::kBest) {
  SCOPED_TRACE(watching ? "recive_watch_USBIO" : "recive_USBIO");
  SCOPED_TRACE(writes == WritePath::kRing            ? "io_uring"
               : writes == WritePath::kWriterThreads ? "writer threads"
                                                     : "as the exports");
  SimulatedDevices overlappedDevices(c.devices);
  Digital overlapped(c.channels);
  SimulatedDevices inTurnDevices(c.devices);
  Digital inTurn(c.channels);
  ASSERT_EQ(overlapped.opened, static_cast<int32_t>(c.devices.size()));
  ASSERT_EQ(inTurn.opened, overlapped.opened);

  for (int cycle = 0; cycle < c.cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    EXPECT_EQ(overlapped.overlapped(watching, writes), inTurn.inTurn(watching));
    EXPECT_EQ(overlapped.portBytes, inTurn.portBytes);
    EXPECT_EQ(overlapped.portBits, inTurn.portBits);
    EXPECT_EQ(overlapped.makeData, inTurn.makeData);
    EXPECT_EQ(overlapped.makeBits, inTurn.makeBits);
    EXPECT_EQ(overlapped.failures, inTurn.failures);
  }
}

TEST_P(DigitalOverlapTest, GivesWhatOneDeviceAfterAnotherGives) {
  expectSameCycles(GetParam(), true);
  expectSameCycles(GetParam(), false);
}

// The other ways of writing the requests give the same too.
TEST_P(DigitalOverlapTest, ThroughIoUringOrWriterThreadsToo) {
  expectSameCycles(GetParam(), true, WritePath::kRing);
  expectSameCycles(GetParam(), true, WritePath::kWriterThreads);
}

INSTANTIATE_TEST_SUITE_P(DeviceSets, DigitalOverlapTest, testing::ValuesIn(overlapCases()),
                         [](const auto& instance) { return instance.param.name; });

TEST(DigitalOverlap, WritersLiveAsLongAsTheirHandles) {
  SimulatedDevices sim({"io:0", "io:1", "io:2"});
  Digital io({{0, 0}, {1, 1}, {2, 2}, {5, 1}});
  ASSERT_EQ(io.opened, 3);
  // Sockets take their requests from the calling thread, and io_uring needs no thread of ours.
  io.overlapped(true);
  io.overlapped(true, WritePath::kRing);
  if (ioUringAllowed()) {
    EXPECT_EQ(writers(), 0u);
  }

  // One writer per open device, the one behind two channels included, kept from cycle to cycle.
  io.overlapped(true, WritePath::kWriterThreads);
  EXPECT_EQ(writers(), 3u);
  io.overlapped(true, WritePath::kWriterThreads);
  EXPECT_EQ(writers(), 3u);
  // The cycle one device after another needs none.
  io.inTurn(true);
  EXPECT_EQ(writers(), 3u);
  EXPECT_EQ(io.failures, decltype(io.failures){});

  kestrine::usbio::close_slot(io.handles.data(), 1);
  EXPECT_TRUE(threadsNamedFallTo(kestrine::usbio::kWriterThreadName, 2));
  kestrine::usbio::close_slots(io.handles.data(), kSlots);
  EXPECT_TRUE(threadsNamedFallTo(kestrine::usbio::kWriterThreadName, 0));
}

// The cycle keeps its state between calls by handle: cycles on different devices may run on two
// threads at once, and a device's cycles may move from one thread to another.
TEST(DigitalOverlap, CyclesRunOnAnyThreadAndSideBySide) {
  SimulatedDevices sim(
      {"io:0,port=counter", "io:1,port=counter", "io:2,port=counter", "io:3,port=counter"});
  Digital io({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  ASSERT_EQ(io.opened, 4);
  // Each thread reads two of the boards, with arrays of its own.
  std::array parts{std::make_unique<Digital>(io, std::vector<int32_t>{0, 1}),
                   std::make_unique<Digital>(io, std::vector<int32_t>{2, 3})};
  for (const WritePath writes : {WritePath::kBest, WritePath::kRing}) {
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> threads;
      for (auto& part : parts) {
        threads.emplace_back([&part, writes] {
          for (int pass = 0; pass < 50; ++pass) part->overlapped(true, writes);
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
  }
  const Strings trace = sim.trace();
  for (int32_t c = 0; c < 4; ++c) {
    const Digital& part = *parts[c / 2];
    const std::string board = "0" + std::to_string(c) + "-io-" + std::to_string(c) + " 20";
    const auto reads = std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
      return line.rfind(board, 0) == 0;
    });
    // Each pass of the four rounds asked each board once, unless its request of the pass before
    // was still on its way (a loaded machine); the last reply read is that of the last request.
    EXPECT_LE(reads, 4 * 50) << c;
    EXPECT_LT(part.failures[c], ORV_USBIO_LOST_AFTER) << c;
    if (part.failures[c] == 0) {
      EXPECT_EQ(part.portBytes[c], reads - 1) << c;
    }
  }
}

// A device played by the far end of a socketpair: it answers each request with its tag, and with
// the tag + 1 in payload byte 1, once `beforeReply(tag)` has returned.
class FakeDevice {
 public:
  FakeDevice() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    host = fds[0];
    device = fds[1];
  }
  ~FakeDevice() {
    finish();
    close(device);
  }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  template <typename BeforeReply>
  void serve(int requests, BeforeReply beforeReply) {
    server_ = std::thread([this, requests, beforeReply] {
      for (int i = 0; i < requests; ++i) {
        pollfd waiting{device, POLLIN, 0};
        std::array<uint8_t, 65> report{};
        if (poll(&waiting, 1, 5000) != 1 ||
            recv(device, report.data(), report.size(), 0) != static_cast<ssize_t>(report.size())) {
          return;
        }
        const uint8_t tag = report[1 + 63];
        beforeReply(tag);
        std::array<uint8_t, 65> reply{};
        reply[2] = static_cast<uint8_t>(tag + 1);
        reply[1 + 63] = tag;
        send(device, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
  // Waits until every request was served: what beforeReply wrote can be read after.
  void finish() {
    if (server_.joinable()) server_.join();
  }
  // True when a request waits unread.
  bool requestWaiting() const {
    pollfd waiting{device, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
  }

  int host = -1;    // the handle; close_handle() closes it
  int device = -1;  // the device's end

 private:
  std::thread server_;
};

kestrine::usbio::CycleExchange requestTagged(int32_t slot, uint8_t tag) {
  kestrine::usbio::CycleExchange exchange;
  exchange.slot = slot;
  exchange.request[0] = 0x20;
  exchange.request[63] = tag;
  return exchange;
}

TEST(OverlappedExchanges, OneDevicesRequestsWaitForTheReplyBefore) {
  FakeDevice device;
  std::vector<uint8_t> tags;
  bool askedTooSoon = false;
  device.serve(3, [&](uint8_t tag) {
    tags.push_back(tag);
    // Long enough for a request sent without waiting for this reply to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    askedTooSoon = askedTooSoon || device.requestWaiting();
  });
  const std::array<int32_t, 1> handles{device.host}, lengths{65};
  std::array exchanges{requestTagged(0, 7), requestTagged(0, 3), requestTagged(0, 5)};
  kestrine::usbio::exchange_all({handles.data(), lengths.data(), lengths.data()}, exchanges,
                                Exchanging::kOverlapped);
  device.finish();
  kestrine::usbio::close_handle(device.host);

  EXPECT_EQ(tags, (std::vector<uint8_t>{7, 3, 5}));
  EXPECT_FALSE(askedTooSoon);
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(exchange.result, kestrine::hid::ExchangeResult::kReply);
    EXPECT_EQ(exchange.reply[1], exchange.request[63] + 1);
  }
}

// A device behind a descriptor that is no socket, as a hidraw node is: a pseudo-terminal in raw
// mode. It reads each request whole (report ID and payload) and answers with a payload without
// report ID, as hidraw hands out the reports of a device without numbered reports.
class TerminalDevice {
 public:
  TerminalDevice() {
    host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(host, 0);
    EXPECT_EQ(grantpt(host), 0);
    EXPECT_EQ(unlockpt(host), 0);
    device_ = open(ptsname(host), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(device_, 0);
    termios raw{};
    tcgetattr(device_, &raw);
    cfmakeraw(&raw);
    tcsetattr(device_, TCSANOW, &raw);
    tcgetattr(host, &raw);
    cfmakeraw(&raw);
    tcsetattr(host, TCSANOW, &raw);
  }
  ~TerminalDevice() {
    if (server_.joinable()) server_.join();
    close(device_);
  }
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Answers `requests` requests: payload byte 0 is the tag + 1, byte 63 the tag.
  void serve(int requests) {
    server_ = std::thread([this, requests] {
      for (int i = 0; i < requests; ++i) {
        std::array<uint8_t, 65> report{};
        std::size_t got = 0;
        while (got < report.size()) {
          pollfd waiting{device_, POLLIN, 0};
          if (poll(&waiting, 1, 5000) != 1) return;
          const ssize_t n = read(device_, report.data() + got, report.size() - got);
          if (n <= 0) return;
          got += static_cast<std::size_t>(n);
        }
        std::array<uint8_t, 64> reply{};
        reply[0] = static_cast<uint8_t>(report[64] + 1);
        reply[63] = report[64];
        if (write(device_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
          return;
      }
    });
  }

  int host = -1;  // the handle; close_handle() closes it

 private:
  int device_ = -1;
  std::thread server_;
};

TEST(OverlappedExchanges, DescriptorsThatAreNoSocketsAreWrittenThroughIoUring) {
  TerminalDevice first, second;
  first.serve(2);
  second.serve(1);
  const std::array<int32_t, 2> handles{first.host, second.host}, lengths{65, 65};
  std::array exchanges{requestTagged(0, 4), requestTagged(1, 9), requestTagged(0, 6)};
  kestrine::usbio::exchange_all({handles.data(), lengths.data(), lengths.data()}, exchanges,
                                Exchanging::kOverlapped);
  if (ioUringAllowed()) {
    EXPECT_EQ(writers(), 0u);
  }
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(exchange.result, kestrine::hid::ExchangeResult::kReply);
    EXPECT_EQ(exchange.reply[0], exchange.request[63] + 1);
  }
  kestrine::usbio::close_handle(first.host);
  kestrine::usbio::close_handle(second.host);
}

TEST(OverlappedExchanges, DifferentDevicesAreAskedSideBySide) {
  FakeDevice first, second;
  std::atomic<bool> secondAsked{false};
  bool firstSawSecondAsked = false;
  second.serve(1, [&](uint8_t) { secondAsked = true; });
  // The first device holds its reply until the second has its request, well within the deadline.
  first.serve(1, [&](uint8_t) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!secondAsked && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    firstSawSecondAsked = secondAsked;
  });
  const std::array<int32_t, 3> handles{first.host, second.host, -1}, lengths{65, 65, 65};
  std::array exchanges{requestTagged(0, 1), requestTagged(1, 2), requestTagged(2, 3)};
  kestrine::usbio::exchange_all({handles.data(), lengths.data(), lengths.data()}, exchanges,
                                Exchanging::kOverlapped);
  first.finish();
  second.finish();
  kestrine::usbio::close_handle(first.host);
  kestrine::usbio::close_handle(second.host);

  EXPECT_TRUE(firstSawSecondAsked);
  EXPECT_EQ(exchanges[0].result, kestrine::hid::ExchangeResult::kReply);
  EXPECT_EQ(exchanges[0].reply[1], 2);
  EXPECT_EQ(exchanges[1].result, kestrine::hid::ExchangeResult::kReply);
  EXPECT_EQ(exchanges[1].reply[1], 3);
  // An empty slot is a device gone, asked nothing.
  EXPECT_EQ(exchanges[2].result, kestrine::hid::ExchangeResult::kGone);
}

}  // namespace
