/*
 * Checks how HID devices are found, opened and recognised again, with Unix sockets in a temporary
 * folder standing in for hardware. The fixture points an environment variable at that folder, so
 * enumerate_devices lists the sockets a test puts there. For open_device, a thread in the test
 * accepts the connection and sends the identity message or holds it back. The remaining tests ask
 * is_device_behind whether a descriptor still belongs to a path, for sockets as well as for device
 * nodes such as /dev/null.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid.h"

namespace kestrine::hid {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kFolderVariable[] = "KESTRINE_HID_SIM_DIR";

// SOCK_SEQPACKET keeps message boundaries, so one send on the device side arrives as one message,
// as a HID report does. The caller owns the returned descriptor.
int listenAt(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array into a zeroed struct leaves the name terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The backlog lets a connect finish before accept is called, so a test can do both in turn on a
  // single thread.
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

// A client connection to a listening socket, as open_device makes one.
int connectTo(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// A fresh folder that KESTRINE_HID_SIM_DIR points at for the test's length.
class SimulationFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "kestrine-hid-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv(kFolderVariable, folder_.c_str(), 1);
  }
  void TearDown() override {
    for (int fd : listeners_) close(fd);
    unsetenv(kFolderVariable);
    // Closing a listening socket leaves its name in the file system, so the socket files go with
    // the folder here.
    fs::remove_all(folder_);
  }
  fs::path addSocket(const std::string& name) {
    // Listeners are kept in the order of the addSocket calls: listener(0) belongs to the first
    // socket added.
    listeners_.push_back(listenAt(folder_ / name));
    return folder_ / name;
  }
  int listener(std::size_t index) const { return listeners_[index]; }

  fs::path folder_;
  std::vector<int> listeners_;
};

TEST_F(SimulationFolder, ListsSocketsInByteOrderAndNothingElse) {
  // Created out of order, so creation order cannot pass for sorting. By bytes, digits (0x31)
  // precede capitals (0x41), then small letters (0x61), then 0xC3, which comes last only when
  // bytes compare as unsigned.
  for (const char* name : {"b", "\xC3\xA9", "a", "A", "10"}) addSocket(name);
  std::ofstream(folder_ / "0-file") << "not a device";
  fs::create_directory(folder_ / "00-folder");

  const auto paths = enumerate_devices();
  ASSERT_TRUE(paths.has_value());
  std::vector<std::string> expected;
  for (const char* name : {"10", "A", "a", "b", "\xC3\xA9"}) {
    expected.push_back((folder_ / name).string());
  }
  EXPECT_EQ(*paths, expected);
}

TEST_F(SimulationFolder, EmptyFolderHasNoDevicesMissingFolderNoSet) {
  const auto none = enumerate_devices();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Only the variable changes; folder_ still names the real folder, which TearDown removes.
  setenv(kFolderVariable, (folder_ / "missing").c_str(), 1);
  EXPECT_FALSE(enumerate_devices().has_value());
}

struct OpenCase {
  std::string name;
  std::optional<Bytes> attributes;  // nullopt: the device closes without a word
  // nullopt means that open_device has to fail. The handle inside is not compared, since its
  // number is known only at run time.
  std::optional<DeviceInfo> expected;
};
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenDeviceTest : public SimulationFolder, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDeviceTest, ReadsIdentityFromAttributeMessage) {
  const OpenCase& c = GetParam();
  const fs::path path = addSocket("00-device");
  // The device side needs its own thread because open_device does not return until it has the
  // attribute message or has given up on it.
  std::thread device([this, &c] {
    const int connection = accept(listener(0), nullptr, nullptr);
    if (c.attributes) {
      // An empty message is the silent device: nothing is sent but the connection stays up, so
      // open_device has to give up by itself.
      if (!c.attributes->empty()) send(connection, c.attributes->data(), c.attributes->size(), 0);
      // Stay connected until the host is done.
      uint8_t byte = 0;
      // Returns 0 once the host closes its end, through close_device or inside a failed
      // open_device. If neither closed it, the join below would hang.
      recv(connection, &byte, 1, 0);
    }
    close(connection);
  });

  const std::optional<DeviceInfo> info = open_device(path.string());
  ASSERT_EQ(info.has_value(), c.expected.has_value());
  if (info) {
    EXPECT_GE(info->handle, 0);
    EXPECT_EQ(info->vendor_id, c.expected->vendor_id);
    EXPECT_EQ(info->product_id, c.expected->product_id);
    EXPECT_EQ(info->input_report_length, c.expected->input_report_length);
    EXPECT_EQ(info->output_report_length, c.expected->output_report_length);
    close_device(info->handle);
  } else {
    // A failed open leaves nothing connected: the device sees its end close.
    shutdown(listener(0), SHUT_RDWR);
  }
  device.join();
}

// Each message is four 16-bit fields, low byte first: 0x52, 0x13 is vendor 0x1352, and 0x00, 0x02
// is an input length of 512. Seven bytes leave the last field incomplete, so the open fails.
INSTANTIATE_TEST_SUITE_P(
    Attributes, OpenDeviceTest,
    testing::Values(
        OpenCase{"DigitalIo", Bytes{0x52, 0x13, 0x20, 0x01, 0x41, 0x00, 0x41, 0x00},
                 DeviceInfo{0, 0x1352, 0x0120, 65, 65}},
        OpenCase{"LittleEndianFields", Bytes{0xD8, 0x04, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00},
                 DeviceInfo{0, 0x04D8, 0x0000, 512, 64}},
        OpenCase{"ShortMessage", Bytes{0x52, 0x13, 0x20, 0x01, 0x41, 0x00, 0x41}, std::nullopt},
        OpenCase{"Silent", Bytes{}, std::nullopt},
        OpenCase{"ClosesAtOnce", std::nullopt, std::nullopt}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(SimulationFolder, DeviceBehindAConnectionIsTheSocketItReached) {
  const fs::path first = addSocket("00-io-1");
  const fs::path second = addSocket("01-io-2");
  const int handle = connectTo(first);
  EXPECT_TRUE(is_device_behind(handle, first.string()));
  EXPECT_FALSE(is_device_behind(handle, second.string()));
  EXPECT_FALSE(is_device_behind(handle, (folder_ / "missing").string()));
  EXPECT_FALSE(is_device_behind(handle, "/dev/null"));
  EXPECT_FALSE(is_device_behind(kNoHandle, first.string()));

  // The device closes the connection (unplugged): whatever now answers under the same name is
  // another device.
  close(accept(listener(0), nullptr, nullptr));
  // The path and its listener are unchanged, so only the state of the connection can make this
  // answer differ from the first one.
  EXPECT_FALSE(is_device_behind(handle, first.string()));
  const int again = connectTo(first);
  EXPECT_TRUE(is_device_behind(again, first.string()));
  close(again);
  close(handle);
}

TEST(DeviceBehind, DeviceNodesCompareByDeviceNumber) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_TRUE(is_device_behind(null, "/dev/null"));
  EXPECT_FALSE(is_device_behind(null, "/dev/zero"));
  EXPECT_FALSE(is_device_behind(null, "/nonexistent/hidraw0"));
  close(null);
  // A closed handle is behind nothing, even where its number would still match.
  EXPECT_FALSE(is_device_behind(null, "/dev/null"));

  // A regular file is no device node, even when the handle is open on it.
  const fs::path file = fs::temp_directory_path() / ("kestrine-behind-" + std::to_string(getpid()));
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before it is opened below.
  std::ofstream(file) << "x";
  const int open_file = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(is_device_behind(open_file, file.string()));
  close(open_file);
  fs::remove(file);
}

TEST(OpenDevice, FailsForMissingPathAndForNonHidNode) {
  EXPECT_FALSE(open_device("/nonexistent/hidraw0").has_value());
  // Opens, but the hidraw queries fail: the node is closed again and not reported.
  EXPECT_FALSE(open_device("/dev/null").has_value());
}

}  // namespace
}  // namespace kestrine::hid
