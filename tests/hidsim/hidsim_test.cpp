// kestrine-hidsim seen from a client: raw SOCK_SEQPACKET connections to its sockets.
#include "tests/support/simulated_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrine::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

// An upper limit: poll returns as soon as a message is there, so the full time is spent only when
// a reply is missing. The silence limit below is spent in full each time a device rightly stays
// quiet.
constexpr int kReplyTimeoutMs = 3000;
// How long a device that is not meant to answer is given to prove it wrong.
constexpr int kSilenceMs = 300;

// One opened handle: a connection to a device socket.
class Connection {
 public:
  // Connects and takes in the identity message, which the device sends first on each connection.
  // Left unread, it would be mistaken for the reply to the first request.
  Connection(const std::string& folder, const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + name;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A socket made again after an unplug has its name a moment before it listens.
    int tries = 0;
    while (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // Only a refused connection is tried again, up to 100 attempts 10 ms apart, or about a
      // second. Any other error, such as a missing name, fails at once.
      if (errno != ECONNREFUSED || ++tries == 100) {
        ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a failed connect this yields empty attributes, so the test goes on to fail in its own
    // checks.
    attributes_ = receive().value_or(Bytes());
  }
  ~Connection() { close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to another connection.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Bytes& attributes() const { return attributes_; }

  // Sends one 65-byte output report: report ID 0, command, the given bytes from payload [1] on,
  // tag in payload [63].
  void send(uint8_t command, uint8_t tag, const Bytes& bytes = {}) {
    Bytes report(65, 0);
    report[1] = command;
    // Payload byte n sits at report index n + 1, so the bytes start at index 2 and the tag lands
    // at 64. At most 62 bytes fit in between; nothing here checks that.
    std::copy(bytes.begin(), bytes.end(), report.begin() + 2);
    report[64] = tag;
    // Without MSG_NOSIGNAL, writing to a device that has closed the connection would raise SIGPIPE
    // and end the whole test program instead of failing one check.
    ASSERT_EQ(::send(fd_, report.data(), report.size(), MSG_NOSIGNAL), 65);
  }

  // The next message, or nothing when none arrives in time or the device closed the connection.
  std::optional<Bytes> receive(int timeoutMs = kReplyTimeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    // poll also reports a closed connection as ready; recv then returns 0, which the check below
    // turns into nullopt as well.
    if (poll(&pfd, 1, timeoutMs) != 1) return std::nullopt;
    Bytes message(4096);
    const ssize_t n = recv(fd_, message.data(), message.size(), 0);
    if (n <= 0) return std::nullopt;
    message.resize(static_cast<size_t>(n));
    return message;
  }

  // True when the device has closed the connection (end of file within the timeout).
  bool closedByDevice() {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, kReplyTimeoutMs) != 1) return false;
    char byte;
    // A message still waiting makes recv return 1 and the answer false, so read all expected
    // replies before asking.
    return recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

  // Request and reply; the reply must carry the request's tag.
  Bytes exchange(uint8_t command, uint8_t tag, const Bytes& bytes = {}) {
    send(command, tag, bytes);
    const auto reply = receive();
    if (!reply) {
      ADD_FAILURE() << "no reply to command " << int(command);
      // 65 zero bytes let callers index up to the tag at [64] without checking the size first; the
      // failure is already recorded.
      return Bytes(65, 0);
    }
    EXPECT_EQ(reply->size(), 65u);
    if (reply->size() < 65) return Bytes(65, 0);
    EXPECT_EQ((*reply)[0], 0) << "report ID";
    EXPECT_EQ((*reply)[64], tag) << "tag";
    return *reply;
  }

 private:
  int fd_ = -1;
  Bytes attributes_;
};

// Payload bytes [first .. first + count - 1] of a report (report ID in front).
Bytes payload(const Bytes& report, size_t first, size_t count) {
  // The 1 skips the report ID: payload(report, 1, 6) is report[2] to report[7]. The report must be
  // long enough for the range.
  return Bytes(report.begin() + 1 + first, report.begin() + 1 + first + count);
}

std::vector<std::string> socketsIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Other entries, such as the simulator's trace.log, are left out. The names are sorted below
    // because directory iteration has no defined order.
    if (entry.is_socket()) names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits (up to a generous deadline) until the folder holds the named socket.
bool socketAppears(const std::string& folder, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto names = socketsIn(folder);
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The device text goes to the simulator as it stands; the other two fields are what the simulator
// should make of it.
struct AttributeCase {
  std::string device;
  std::string socket;
  Bytes attributes;
};

TEST(HidSim, AnnouncesIdentityAndReportLengthsOnEveryConnection) {
  // Four 16-bit fields, low byte first: inlen=300 is 0x012C and arrives as 44, 1. The socket name
  // shows hexadecimal IDs in capitals, however they were typed.
  const AttributeCase cases[] = {
      {"io:3", "00-io-3", {0x52, 0x13, 0x20, 0x01, 65, 0, 65, 0}},
      {"io:4,pid=0x0121,inlen=300,outlen=9", "00-io-4", {0x52, 0x13, 0x21, 0x01, 44, 1, 9, 0}},
      {"probe:2", "00-probe-2", {0xD8, 0x04, 0x00, 0x00, 65, 0, 65, 0}},
      {"hid:046d:C52B", "00-hid-046D-C52B", {0x6D, 0x04, 0x2B, 0xC5, 65, 0, 65, 0}},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.device);
    SimulatedDevices sim({c.device});
    EXPECT_THAT(socketsIn(sim.folder()), ElementsAre(c.socket));
    Connection first(sim.folder(), c.socket);
    // Opened while the first connection is still up, so the identity has to be sent to each client
    // and not just once per device.
    Connection second(sim.folder(), c.socket);
    EXPECT_EQ(first.attributes(), c.attributes);
    EXPECT_EQ(second.attributes(), c.attributes);
  }
}

TEST(HidSim, SocketNamesSortInCommandLineOrderAndTheFolderIsExported) {
  SimulatedDevices sim({"io:9", "probe:0", "io:1", "hid:1:2"});
  // The two-digit position in front makes byte order follow the command line; without it, hid
  // would sort before io. Short IDs are padded to four digits.
  EXPECT_THAT(socketsIn(sim.folder()),
              ElementsAre("00-io-9", "01-probe-0", "02-io-1", "03-hid-0001-0002"));
  ASSERT_NE(getenv("KESTRINE_HID_SIM_DIR"), nullptr);
  EXPECT_EQ(getenv("KESTRINE_HID_SIM_DIR"), sim.folder());
}

TEST(HidSim, RepliesAreAsLongAsTheAnnouncedInputReport) {
  SimulatedDevices sim({"io:7,inlen=9", "io:8,inlen=100"});
  Connection shortReports(sim.folder(), "00-io-7");
  shortReports.send(0x20, 1);
  // Nine bytes are the report ID and payload bytes 0 to 7, so the tag at index 64 does not fit and
  // is missing. The 7 at index 3 is the device number.
  EXPECT_THAT(shortReports.receive(),
              ::testing::Optional(ElementsAre(0, 0x20, 0, 7, 0, 0, 0, 0, 0)));
  Connection longReports(sim.folder(), "01-io-8");
  longReports.send(0x20, 0x42);
  const auto reply = longReports.receive();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 100u);
  EXPECT_EQ((*reply)[64], 0x42);
  // The report ID and the 64-byte payload take 65 of the 100 bytes; the other 35 have to be zero
  // padding.
  EXPECT_EQ(std::count(reply->begin() + 65, reply->end(), 0), 35);
}

TEST(HidSim, ConfiguredDeviceShowsTheRequiredBlock) {
  SimulatedDevices sim({"io:0"});
  Connection device(sim.folder(), "00-io-0");
  // Command 0xF8 reads the configuration back. Its six bytes start at payload [1], after the
  // echoed command.
  EXPECT_THAT(payload(device.exchange(0xF8, 3), 1, 6),
              ElementsAre(0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F));
}

TEST(HidSim, UnconfiguredDeviceKeepsTheWrittenConfigurationForLaterConnections) {
  SimulatedDevices sim({"io:0,unconfigured"});
  // The seventh byte, 0x77, tells the echo from what is stored: command 0xF9 returns it, but a
  // later 0xF8 must not.
  const Bytes written = {0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F, 0x77};
  {
    // The inner scope closes this connection before the next one opens, so the configuration can
    // only survive in the device itself.
    Connection device(sim.folder(), "00-io-0");
    EXPECT_THAT(payload(device.exchange(0xF8, 0), 1, 6), ElementsAre(0, 0, 0, 0, 0, 0));
    const Bytes echo = device.exchange(0xF9, 1, written);
    EXPECT_EQ(echo[1], 0xF9);
    EXPECT_EQ(payload(echo, 1, 7), written);
  }
  Connection later(sim.folder(), "00-io-0");
  EXPECT_THAT(payload(later.exchange(0xF8, 2), 1, 6),
              ElementsAre(0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F));
  // Only bytes 1..6 are kept.
  EXPECT_EQ(payload(later.exchange(0xF8, 3), 7, 1), Bytes{0});
}

struct PortCase {
  std::string pattern;
  Bytes expected;
};

TEST(HidSim, PortReadsFollowThePatternAndCarryTheDeviceNumber) {
  // The walk pattern shifts a single bit upwards and starts again after 0x80, which takes nine
  // reads to see. The counter starts at 0.
  const PortCase cases[] = {
      {"fixed:0xA5", {0xA5, 0xA5, 0xA5}},
      {"fixed:17", {17, 17}},
      {"counter", {0, 1, 2, 3, 4}},
      {"walk", {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01}},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    SimulatedDevices sim({"io:9,port=" + c.pattern});
    // The simulator is started anew for each pattern, so every sequence begins at its first value.
    Connection device(sim.folder(), "00-io-9");
    Bytes ports;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const Bytes reply = device.exchange(0x20, static_cast<uint8_t>(i));
      ports.push_back(reply[2]);
      EXPECT_EQ(reply[3], 9) << "device number";
    }
    EXPECT_EQ(ports, c.expected);
  }
}

TEST(HidSim, RandomPortIsRepeatableForTheSameSeed) {
  SimulatedDevices sim({"io:0,port=random:7", "io:1,port=random:7", "io:2,port=random:8"});
  std::vector<Bytes> sequences;
  for (const char* name : {"00-io-0", "01-io-1", "02-io-2"}) {
    Connection device(sim.folder(), name);
    Bytes ports;
    for (uint8_t tag = 0; tag < 16; ++tag) ports.push_back(device.exchange(0x20, tag)[2]);
    sequences.push_back(ports);
  }
  // Two devices with the same seed produce the same bytes, so neither the device number nor the
  // other device's reads may influence the sequence.
  EXPECT_EQ(sequences[0], sequences[1]);
  EXPECT_NE(sequences[0], sequences[2]);
  // More than four different values in 16 reads rule out a constant or a very short cycle.
  EXPECT_GT(std::set<uint8_t>(sequences[0].begin(), sequences[0].end()).size(), 4u);
}

TEST(HidSim, ProbeIdentifiesAndReportsPinsLowByteFirst) {
  SimulatedDevices sim(
      {"probe:4,status=0x33,pin0=fixed:0x1234,pin3=fixed:65535,pin5=ramp:1000", "probe:1"});
  Connection probe(sim.folder(), "00-probe-4");
  EXPECT_THAT(payload(probe.exchange(0x14, 9), 1, 2), ElementsAre(0x33, 4));
  // After the status in payload [2] come six pins of two bytes each, so pin n starts at payload [3
  // + 2n]: pin 0 at 3, pin 5 at 13. The value 0x1234 travels as 0x34, 0x12, and pins not described
  // read 0.
  const Bytes first = probe.exchange(0x15, 10);
  EXPECT_EQ(first[2], 0x33);
  EXPECT_THAT(payload(first, 3, 12),
              ElementsAre(0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x00));
  // The ramp adds 1000 per read from 0: the second read gives 1000 (0xE8, 0x03), the third 2000
  // (0xD0, 0x07).
  EXPECT_THAT(payload(probe.exchange(0x15, 11), 13, 2), ElementsAre(0xE8, 0x03));
  EXPECT_THAT(payload(probe.exchange(0x15, 12), 13, 2), ElementsAre(0xD0, 0x07));

  Connection defaults(sim.folder(), "01-probe-1");
  EXPECT_THAT(payload(defaults.exchange(0x14, 0), 1, 2), ElementsAre(0x65, 1));
}

TEST(HidSim, SinePinSwingsAroundMidScaleOverItsPeriod) {
  SimulatedDevices sim({"probe:0,pin2=sine:200"});
  Connection probe(sim.folder(), "00-probe-0");
  // The extremes start at the wrong ends of the range, so the first reading replaces both.
  int low = 65535;
  int high = 0;
  // 500 ms spans two and a half periods of 200 ms, so both peaks are passed wherever in the wave
  // sampling starts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (uint8_t tag = 0; std::chrono::steady_clock::now() < end; ++tag) {
    const Bytes reply = probe.exchange(0x15, tag);
    // Pin 2 starts at payload [7], which is report index 8.
    const int value = reply[8] + 256 * reply[9];
    low = std::min(low, value);
    high = std::max(high, value);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The limits are a quarter and three quarters of the 16-bit range, which leaves room for samples
  // that miss the exact peaks.
  EXPECT_LT(low, 16384);
  EXPECT_GT(high, 49152);
}

TEST(HidSim, UnknownCommandsAndSilentDevicesGetNoReply) {
  SimulatedDevices sim({"io:0", "probe:0", "hid:1234:5678", "io:1,noreply"});
  // The reply to the next known command is the first report that arrives.
  Connection io(sim.folder(), "00-io-0");
  io.send(0x14, 1);
  io.send(0x00, 2);
  // exchange takes the first report that arrives and checks its tag, so a reply to tag 1 or 2
  // would fail here. 0x14 is a probe command and 0x20 a digital I/O one; each is unknown to the
  // other kind.
  EXPECT_EQ(io.exchange(0x20, 3)[64], 3);
  Connection probe(sim.folder(), "01-probe-0");
  probe.send(0x20, 1);
  probe.send(0xF8, 2);
  EXPECT_EQ(probe.exchange(0x14, 3)[64], 3);

  Connection other(sim.folder(), "02-hid-1234-5678");
  other.send(0x20, 1);
  EXPECT_FALSE(other.receive(kSilenceMs));
  Connection silent(sim.folder(), "03-io-1");
  silent.send(0xF8, 1);
  silent.send(0x20, 2);
  EXPECT_FALSE(silent.receive(kSilenceMs));
  // The trace shows that the reports did arrive, so the silence is the device's doing and not a
  // lost message. Each line holds the socket name, then command and tag in hexadecimal.
  EXPECT_THAT(sim.trace(), ::testing::IsSupersetOf({"03-io-1 F8 01", "03-io-1 20 02"}));
}

TEST(HidSim, StaleReportsWithOtherTagsComeBeforeEachReply) {
  SimulatedDevices sim({"io:5,port=fixed:0x3C,stale=3"});
  Connection device(sim.folder(), "00-io-5");
  // The second round shows that three stale reports precede each reply, not just the first one on
  // a connection.
  for (uint8_t tag : {0x00, 0x80}) {
    device.send(0x20, tag);
    for (int i = 0; i < 3; ++i) {
      const auto stale = device.receive();
      ASSERT_TRUE(stale);
      ASSERT_EQ(stale->size(), 65u);
      EXPECT_NE((*stale)[64], tag);
      EXPECT_NE((*stale)[2], 0x3C) << "a stale report must not look like the reply";
    }
    const auto reply = device.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[64], tag);
    EXPECT_EQ((*reply)[2], 0x3C);
    EXPECT_EQ((*reply)[3], 5);
  }
}

TEST(HidSim, DisconnectUnplugsTheDeviceAfterNReplies) {
  SimulatedDevices sim({"io:0,disconnect=2", "io:1"});
  Connection first(sim.folder(), "00-io-0");
  Connection second(sim.folder(), "00-io-0");
  // One reply on each connection adds up to disconnect=2, so the count belongs to the device.
  // Reading both replies also leaves nothing queued that would make closedByDevice answer false.
  first.exchange(0xF8, 0);
  second.exchange(0x20, 1);
  EXPECT_TRUE(first.closedByDevice());
  EXPECT_TRUE(second.closedByDevice());
  // The name disappears with the device, while the other device keeps its 01 prefix instead of
  // moving up.
  EXPECT_THAT(socketsIn(sim.folder()), ElementsAre("01-io-1"));
  Connection unaffected(sim.folder(), "01-io-1");
  unaffected.exchange(0x20, 2);
}

TEST(HidSim, SilentDeviceStopsAnsweringButStaysConnected) {
  SimulatedDevices sim({"io:0,silent=2", "io:1"});
  Connection first(sim.folder(), "00-io-0");
  first.exchange(0xF8, 0);
  Connection second(sim.folder(), "00-io-0");
  second.exchange(0x20, 1);  // the replies of every connection count
  first.send(0x20, 2);
  second.send(0x20, 3);
  // The two replies already given used up silent=2, so this connection gets nothing more although
  // it received only one itself.
  EXPECT_FALSE(first.receive(kSilenceMs));
  EXPECT_FALSE(second.receive(kSilenceMs));
  // Connected and listed, unlike an unplugged device; a new connection gets nothing either.
  EXPECT_THAT(socketsIn(sim.folder()), ElementsAre("00-io-0", "01-io-1"));
  Connection third(sim.folder(), "00-io-0");
  EXPECT_EQ(third.attributes().size(), 8u);
  third.send(0x20, 4);
  EXPECT_FALSE(third.receive(kSilenceMs));
  EXPECT_THAT(sim.trace(),
              ::testing::IsSupersetOf({"00-io-0 20 02", "00-io-0 20 03", "00-io-0 20 04"}));
  Connection other(sim.folder(), "01-io-1");
  other.exchange(0x20, 5);
}

TEST(HidSim, PausedDeviceAnswersAgainAfterThePause) {
  // pause=2:2000 makes the device ignore requests for 2000 ms after its second reply.
  SimulatedDevices sim({"io:0,pause=2:2000,port=counter"});
  Connection device(sim.folder(), "00-io-0");
  device.exchange(0x20, 0);
  device.exchange(0x20, 1);
  device.send(0x20, 2);
  EXPECT_FALSE(device.receive(kSilenceMs));
  // Asked again and again until it answers (the pause is far shorter than this loop).
  std::optional<Bytes> reply;
  uint8_t tag = 3;
  // Each pass waits at most 100 ms, so the 197 tags from 3 to 199 cover almost 20 seconds.
  // Starting at 3 keeps these requests apart from tag 2, which was sent during the pause.
  for (; !reply && tag < 200; ++tag) {
    device.send(0x20, tag);
    reply = device.receive(100);
  }
  ASSERT_TRUE(reply) << "still silent long after the pause";
  // The request sent during the pause is never answered; the pattern goes on where it stopped.
  EXPECT_GE((*reply)[64], 3);
  // The counter has given 0 and 1 so far; a value of 2 means that ignored requests do not move it
  // on.
  EXPECT_EQ((*reply)[2], 2);
  // Only once: the next replies come at once. Replies to requests of the loop above may still
  // come first.
  const auto replyArrives = [&device](uint8_t awaited) {
    // Ends at the awaited tag, or when no further report arrives within the reply timeout.
    while (const auto report = device.receive()) {
      if ((*report)[64] == awaited) return true;
    }
    return false;
  };
  // 0xF0 lies above the tags the loop can use, so a leftover reply cannot be taken for this one.
  device.send(0x20, 0xF0);
  EXPECT_TRUE(replyArrives(0xF0));
  EXPECT_EQ(device.exchange(0x20, 0xF1)[64], 0xF1);
}

TEST(HidSim, ReplugBringsTheDeviceBackFreshUnderTheSameName) {
  // The three exchanges below use up disconnect=3; the name returns 1500 ms after the unplug. The
  // check for an empty folder has to run within that time.
  SimulatedDevices sim({"io:0,unconfigured,port=counter,disconnect=3,replug=1500"});
  {
    Connection device(sim.folder(), "00-io-0");
    device.exchange(0xF9, 0, {0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F});
    EXPECT_THAT(payload(device.exchange(0xF8, 1), 1, 6),
                ElementsAre(0x00, 0x01, 0x00, 0x00, 0xFF, 0x0F));
    EXPECT_EQ(device.exchange(0x20, 2)[2], 0);
    EXPECT_TRUE(device.closedByDevice());
    EXPECT_TRUE(socketsIn(sim.folder()).empty());
  }
  // The name can show up slightly before the socket listens; the Connection constructor bridges
  // that gap by trying again.
  ASSERT_TRUE(socketAppears(sim.folder(), "00-io-0"));
  {
    // A fresh device: the written configuration and the pattern position are gone.
    Connection device(sim.folder(), "00-io-0");
    EXPECT_THAT(payload(device.exchange(0xF8, 3), 1, 6), ElementsAre(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(device.exchange(0x20, 4)[2], 0);
    EXPECT_EQ(device.exchange(0x20, 5)[2], 1);
    // Its reply count starts again too: unplugged after three more, and back once more.
    EXPECT_TRUE(device.closedByDevice());
  }
  EXPECT_TRUE(socketAppears(sim.folder(), "00-io-0"));
}

TEST(HidSim, SlowReplyComesLateAndTheNextOnesFollowItInOrder) {
  // slow=3:1000 holds back every third reply for 1000 ms.
  SimulatedDevices sim({"io:0,slow=3:1000,port=counter"});
  Connection device(sim.folder(), "00-io-0");
  device.exchange(0x20, 1);
  device.exchange(0x20, 2);
  device.send(0x20, 3);
  device.send(0x20, 4);
  // This silence covers both requests: tag 3 is the slow reply, and tag 4 must not overtake it.
  EXPECT_FALSE(device.receive(kSilenceMs));
  // The slow one first, then the one asked for after it, though its own delay was shorter.
  const auto slow = device.receive();
  ASSERT_TRUE(slow);
  EXPECT_EQ((*slow)[64], 3);
  EXPECT_EQ((*slow)[2], 2);
  const auto next = device.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[64], 4);
  // Only every third reply: the fifth comes at once.
  EXPECT_EQ(device.exchange(0x20, 5)[64], 5);
}

TEST(HidSim, WriteTimeHoldsUpOnlyItsOwnConnection) {
  SimulatedDevices sim({"io:0,wtime=1500,port=fixed:0x11", "io:1"});
  Connection slow(sim.folder(), "00-io-0");
  Connection slowToo(sim.folder(), "00-io-0");
  Connection fast(sim.folder(), "01-io-1");
  // With wtime=1500, each report takes 1500 ms to arrive at the device. Two are sent on one
  // connection and one on another, to show which of them wait for each other.
  slow.send(0x20, 1);
  slow.send(0x20, 2);
  slowToo.send(0x20, 3);
  for (uint8_t tag = 0; tag < 5; ++tag) fast.exchange(0x20, tag);
  // A timeout of 0 only looks: had the five fast exchanges been held up by the slow device, its
  // reply would be here already.
  EXPECT_FALSE(slow.receive(0));

  // The other connection's report travels beside the first one; the second report of the same
  // connection is read only once the first has arrived.
  const auto beside = slowToo.receive();
  ASSERT_TRUE(beside);
  EXPECT_EQ((*beside)[64], 3);
  const auto first = slow.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[64], 1);
  EXPECT_EQ((*first)[2], 0x11);
  // Reading the trace straight after the first reply matters: the second report is still under way
  // for another 1500 ms and must not be listed yet.
  EXPECT_THAT(sim.trace(), ::testing::Not(::testing::Contains("00-io-0 20 02")));
  const auto second = slow.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[64], 2);
}

TEST(HidSim, TraceListsEveryOutputReportInOrder) {
  SimulatedDevices sim({"io:0", "probe:1"});
  EXPECT_TRUE(sim.trace().empty());
  Connection io(sim.folder(), "00-io-0");
  Connection probe(sim.folder(), "01-probe-1");
  io.exchange(0xF8, 0);
  io.exchange(0x20, 0x1A);
  probe.exchange(0x14, 0xFF);
  // Command 0x99 gets no reply but is traced all the same. Waiting for the reply to 0x0C before
  // turning to the other device fixes the order between the two connections.
  probe.send(0x99, 0x0B);
  probe.exchange(0x15, 0x0C);
  io.exchange(0xF9, 0x10);
  EXPECT_THAT(sim.trace(), ElementsAre("00-io-0 F8 00", "00-io-0 20 1A", "01-probe-1 14 FF",
                                       "01-probe-1 99 0B", "01-probe-1 15 0C", "00-io-0 F9 10"));
}

TEST(HidSim, ConnectionsToOneDeviceShareItsState) {
  SimulatedDevices sim({"io:2,port=counter"});
  Connection a(sim.folder(), "00-io-2");
  Connection b(sim.folder(), "00-io-2");
  // Both requests are out before either reply is read: each reply goes to its own connection.
  a.send(0x20, 0xA0);
  b.send(0x20, 0xB0);
  const auto replyB = b.receive();
  const auto replyA = a.receive();
  ASSERT_TRUE(replyA && replyB);
  EXPECT_EQ((*replyA)[64], 0xA0);
  EXPECT_EQ((*replyB)[64], 0xB0);
  // The port counter is shared, and requests are served in the order they were sent, although the
  // replies are read the other way round.
  EXPECT_THAT((Bytes{(*replyA)[2], (*replyB)[2]}), ElementsAre(0, 1));
  EXPECT_EQ(a.exchange(0x20, 0xA1)[2], 2);
}

TEST(HidSim, DelayedDeviceDoesNotHoldUpTheOthers) {
  // The list can carry options next to devices: --delay 5 sets a general delay, and delay=1500 on
  // the first device applies to it alone.
  SimulatedDevices sim({"io:0,delay=1500", "io:1", "--delay", "5"});
  Connection slow(sim.folder(), "00-io-0");
  Connection fast(sim.folder(), "01-io-1");
  slow.send(0x20, 1);
  for (uint8_t tag = 0; tag < 5; ++tag) fast.exchange(0x20, tag);
  // Looks without waiting: the five exchanges must be over before the 1500 ms reply is due.
  EXPECT_FALSE(slow.receive(0));
  const auto late = slow.receive();
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)[64], 1);
}

TEST(HidSim, ClientsThatVanishDoNotDisturbTheSimulator) {
  SimulatedDevices sim({"io:0,stale=50", "io:1,delay=50"});
  {
    // Thousands of reports nobody reads, then gone.
    Connection flood(sim.folder(), "00-io-0");
    // 200 requests with 50 stale reports before each reply make 200 * 51 = 10,200 reports, and the
    // test reads none of them.
    for (int i = 0; i < 200; ++i) flood.send(0x20, static_cast<uint8_t>(i));
    Connection early(sim.folder(), "01-io-1");
    // This connection closes while its reply is still held back for 50 ms; the 100 ms sleep below
    // lets that reply come due with nobody there to take it.
    early.send(0x20, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Connection again(sim.folder(), "00-io-0");
  again.send(0x20, 0x55);
  std::optional<Bytes> report;
  // Up to 51 reports are read: 50 stale ones, then the reply. A receive that times out ends the
  // loop with report empty, which the assertion below catches.
  for (int i = 0; i <= 50 && (report = again.receive()); ++i) {
    if ((*report)[64] == 0x55) break;
  }
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)[64], 0x55);
  Connection delayed(sim.folder(), "01-io-1");
  // Index 3 is the device number, so the second device still answers properly after a client left
  // before its reply.
  EXPECT_EQ(delayed.exchange(0x20, 7)[3], 1);
}

TEST(HidSim, StopRemovesTheSocketsAndClosesConnections) {
  SimulatedDevices sim({"io:0", "probe:3", "hid:1:1"});
  Connection open(sim.folder(), "00-io-0");
  ASSERT_EQ(socketsIn(sim.folder()).size(), 3u);
  sim.stop();
  EXPECT_TRUE(socketsIn(sim.folder()).empty());
  EXPECT_TRUE(open.closedByDevice());
  // The folder and its trace outlive stop; they go only when the fixture object is destroyed.
  EXPECT_TRUE(std::filesystem::exists(sim.folder() + "/trace.log"));
}

TEST(HidSim, FolderAndVariableAreGoneAfterTheFixture) {
  std::string folder;
  {
    // The inner scope ends the fixture's life before the checks, while the folder name is kept in
    // the outer variable.
    SimulatedDevices sim({"io:0"});
    folder = sim.folder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(getenv("KESTRINE_HID_SIM_DIR"), nullptr);
}

TEST(HidSim, BadDeviceDescriptionsFailTheFixtureWithTheReason) {
  // Each entry breaks one rule: 256 does not fit the one-byte device number, pin6 is past the last
  // pin, pin5, and port belongs to digital I/O devices only. Others lack a value or carry one
  // where none is taken.
  const char* cases[] = {"io:x",
                         "io:256",
                         "io:1,bogus",
                         "probe:1,port=walk",
                         "io:1,port=fixed:256",
                         "io:1,port=fixed",
                         "probe:0,pin6=ramp",
                         "hid:12",
                         "io:1,stale",
                         "io:1,noreply=1",
                         "io:1,silent",
                         "io:1,silent=0",
                         "io:1,pause=3",
                         "io:1,pause=3:x",
                         "io:1,pause=0:100",
                         "io:1,replug=100",
                         "io:1,wtime",
                         "hid:1:2,wtime=5",
                         "--delay"};
  for (const char* device : cases) {
    SCOPED_TRACE(device);
    try {
      // The constructor has to throw for a simulator that refuses its arguments. An accepted entry
      // records a failure, and the loop goes on to the next one.
      SimulatedDevices sim({device});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // Checking for status 2 keeps a simulator that fails in some other way from passing as a
      // proper refusal.
      EXPECT_THAT(error.what(), ::testing::HasSubstr("exited with status 2"));
    }
  }
}

}  // namespace
}  // namespace kestrine::test
