// What the command line asks for: the simulated devices and the options of the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::hidsim {

enum class DeviceKind { io, probe, hid };

// Where the values of a port or a pin come from.
struct Pattern {
  enum class Type { fixed, counter, walk, random, ramp, sine };
  Type type = Type::fixed;
  // The fixed value, the random seed, the ramp step or the sine period in milliseconds.
  uint32_t parameter = 0;
};

inline constexpr int kPinsPerProbe = 6;
inline constexpr uint16_t kDefaultReportLength = 65;

struct DeviceSpec {
  DeviceKind kind = DeviceKind::io;
  int number = 0;  // device number or probe number
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t inputLength = kDefaultReportLength;
  uint16_t outputLength = kDefaultReportLength;
  bool configured = true;
  Pattern port;
  std::array<Pattern, kPinsPerProbe> pins{};
  uint8_t status = 0x65;
  int staleReplies = 0;
  bool noReply = false;
  std::optional<int> silentAfter;  // replies, after which the device answers nothing
  struct Pause {
    int after = 0;  // replies before the pause
    int ms = 0;
  };
  std::optional<Pause> pause;
  struct Slow {
    int every = 0;  // every Nth reply of the device
    int ms = 0;     // comes after this long instead of the reply delay
  };
  std::optional<Slow> slow;
  std::optional<int> disconnectAfter;
  std::optional<int> replugMs;  // after an unplug, the socket comes back with a fresh device
  std::optional<int> delayMs;
  int writeMs = 0;         // time each output report takes before the connection's next one is read
  std::string socketName;  // "NN-<kind>-<number>"
};

struct Options {
  bool help = false;
  std::string dir;
  std::string traceFile;
  int delayMs = 0;
  std::vector<DeviceSpec> devices;
};

// Throws std::invalid_argument with a message for the operator when the text is not understood.
DeviceSpec parseDevice(std::string_view text, int position);
Options parseCommandLine(const std::vector<std::string>& args);

}  // namespace kestrine::hidsim
