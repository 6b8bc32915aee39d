/*
 * Turns the command line into an Options object. parseCommandLine walks the arguments and gives
 * each one that does not start with "--" to parseDevice, together with its position. parseDevice
 * reads the kind and identity, then applies the comma-separated options one by one through a rule
 * table; a second table serves the value patterns. Every number passes through parseNumber with
 * its permitted range. Errors all leave through fail as std::invalid_argument, and parseDevice
 * adds the text of the device to the message.
 */
#include "device_spec.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kestrine::hidsim {
namespace {

// One bit per kind, so that a rule can permit several kinds at once.
constexpr unsigned kIo = 1;
constexpr unsigned kProbe = 2;
constexpr unsigned kHid = 4;
constexpr int kMaxDevices = 100;  // the two-digit position prefix of the socket names
constexpr uint32_t kMaxCount = 1'000'000;
constexpr uint32_t kMaxReportLength = 4096;
constexpr uint32_t kMaxMs = 3'600'000;

// Being noreturn, it can end a function such as parsePattern that would otherwise have to return a
// value.
[[noreturn]] void fail(const std::string& message) {
  throw std::invalid_argument(message);
}

// Decimal, or hexadecimal with a "0x" prefix (always hexadecimal when hex is set).
uint32_t parseNumber(std::string_view text, uint32_t min, uint32_t max, std::string_view what,
                     bool hex = false) {
  int base = hex ? 16 : 10;
  // The length test keeps a bare "0x" out of this branch; it is then refused because parsing stops
  // at the x or, in hexadecimal, likewise after the 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // The whole text must be used up, so "12a" fails on ptr != end. from_chars takes neither blanks
  // nor a sign for an unsigned value, and reports a number beyond 32 bits through ec.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    fail(std::string(what) + " needs a number from " + std::to_string(min) + " to " +
         std::to_string(max) + ", not '" + std::string(text) + "'");
  }
  return value;
}

uint16_t parseId(std::string_view text, std::string_view what) {
  // The upper limit makes the cast lossless. "1352" and "0x1352" give the same ID.
  return static_cast<uint16_t>(parseNumber(text, 0, 0xFFFF, what, true));
}

// A default value is what allows the bare name. counter and walk therefore carry a default of 0
// although they take no parameter; fixed has none, so a plain "fixed" is refused.
struct PatternRule {
  std::string_view name;
  Pattern::Type type;
  bool hasParameter;
  std::optional<uint32_t> defaultParameter;  // none: the parameter is required
};

constexpr PatternRule kPatternRules[] = {
    {"fixed", Pattern::Type::fixed, true, std::nullopt},
    {"counter", Pattern::Type::counter, false, 0},
    {"walk", Pattern::Type::walk, false, 0},
    {"random", Pattern::Type::random, true, 1},
    {"ramp", Pattern::Type::ramp, true, 1},
    {"sine", Pattern::Type::sine, true, 2000},
};

// "fixed:V", "counter", "walk", "random[:SEED]", "ramp[:STEP]" or "sine[:PERIOD_MS]"; max is the
// highest value of the port or pin.
Pattern parsePattern(std::string_view text, uint32_t max) {
  const auto colon = text.find(':');
  // Without a colon, find returns npos and substr takes the whole text as the name.
  const std::string_view name = text.substr(0, colon);
  for (const PatternRule& rule : kPatternRules) {
    if (rule.name != name) continue;
    Pattern pattern{rule.type, rule.defaultParameter.value_or(0)};
    if (colon == std::string_view::npos) {
      if (!rule.defaultParameter) fail("pattern '" + std::string(name) + "' needs a value");
      return pattern;
    }
    if (!rule.hasParameter) fail("pattern '" + std::string(name) + "' takes no value");
    const std::string_view parameter = text.substr(colon + 1);
    switch (rule.type) {
      case Pattern::Type::fixed:
      case Pattern::Type::ramp:
        // The limit follows the target: fixed:256 is refused for a port (max 255) but accepted for
        // a pin.
        pattern.parameter = parseNumber(parameter, 0, max, name);
        break;
      case Pattern::Type::random:
        pattern.parameter = parseNumber(parameter, 0, UINT32_MAX, name);
        break;
      // Only sine gets here, as counter and walk with a value have failed above. The minimum is 1
      // because ValueSource::next divides by the period.
      default:
        pattern.parameter = parseNumber(parameter, 1, 3'600'000, name);
        break;
    }
    return pattern;
  }
  fail("unknown pattern '" + std::string(text) + "'");
}

using ApplyOption = void (*)(DeviceSpec& device, int pin, std::string_view value);

// One row per option: which kinds accept it, whether it needs "=value", and how it changes the
// device. The lambdas capture nothing, so they convert to plain function pointers and the table
// can be constexpr. A new option needs just a new row here and a line in the help text.
struct OptionRule {
  std::string_view name;  // "pinK" stands for pin0 .. pin5
  unsigned kinds;
  bool takesValue;
  ApplyOption apply;
};

constexpr OptionRule kOptionRules[] = {
    {"unconfigured", kIo, false,
     [](DeviceSpec& d, int, std::string_view) { d.configured = false; }},
    {"vid", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) { d.vendorId = parseId(v, "vid"); }},
    {"pid", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) { d.productId = parseId(v, "pid"); }},
    {"port", kIo, true,
     [](DeviceSpec& d, int, std::string_view v) { d.port = parsePattern(v, 0xFF); }},
    {"pinK", kProbe, true,
     [](DeviceSpec& d, int pin, std::string_view v) { d.pins[pin] = parsePattern(v, 0xFFFF); }},
    {"status", kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       // Read as hexadecimal even without a prefix: status=65 gives 0x65, which is 101.
       d.status = static_cast<uint8_t>(parseNumber(v, 0, 0xFF, "status", true));
     }},
    {"stale", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.staleReplies = static_cast<int>(parseNumber(v, 0, kMaxCount, "stale"));
     }},
    {"noreply", kIo | kProbe, false,
     [](DeviceSpec& d, int, std::string_view) { d.noReply = true; }},
    {"silent", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.silentAfter = static_cast<int>(parseNumber(v, 1, kMaxCount, "silent"));
     }},
    {"pause", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       // For "5:1000" the count is 5 and the time 1000 ms. An empty half, as in "5:", is refused
       // by parseNumber.
       const auto colon = v.find(':');
       if (colon == std::string_view::npos) fail("pause needs N:MS");
       d.pause = DeviceSpec::Pause{
           static_cast<int>(parseNumber(v.substr(0, colon), 1, kMaxCount, "pause")),
           static_cast<int>(parseNumber(v.substr(colon + 1), 0, kMaxMs, "pause"))};
     }},
    {"slow", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       const auto colon = v.find(':');
       if (colon == std::string_view::npos) fail("slow needs N:MS");
       d.slow =
           DeviceSpec::Slow{static_cast<int>(parseNumber(v.substr(0, colon), 1, kMaxCount, "slow")),
                            static_cast<int>(parseNumber(v.substr(colon + 1), 0, kMaxMs, "slow"))};
     }},
    {"disconnect", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.disconnectAfter = static_cast<int>(parseNumber(v, 1, kMaxCount, "disconnect"));
     }},
    {"replug", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.replugMs = static_cast<int>(parseNumber(v, 0, kMaxMs, "replug"));
     }},
    {"wtime", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.writeMs = static_cast<int>(parseNumber(v, 0, kMaxMs, "wtime"));
     }},
    {"inlen", kIo | kProbe | kHid, true,
     [](DeviceSpec& d, int, std::string_view v) {
       // At least 1, because Device::inputReport needs room for the report ID byte.
       d.inputLength = static_cast<uint16_t>(parseNumber(v, 1, kMaxReportLength, "inlen"));
     }},
    {"outlen", kIo | kProbe | kHid, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.outputLength = static_cast<uint16_t>(parseNumber(v, 1, kMaxReportLength, "outlen"));
     }},
    {"delay", kIo | kProbe, true,
     [](DeviceSpec& d, int, std::string_view v) {
       d.delayMs = static_cast<int>(parseNumber(v, 0, kMaxMs, "delay"));
     }},
};

unsigned kindBit(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::io:
      return kIo;
    case DeviceKind::probe:
      return kProbe;
    case DeviceKind::hid:
      break;
  }
  return kHid;
}

// Options are applied in the order written, so a repeated one overwrites the earlier value.
void applyOption(DeviceSpec& device, std::string_view option) {
  const auto equals = option.find('=');
  std::string_view key = option.substr(0, equals);
  int pin = 0;
  // pin0 to pin5 share one table row: "pin3=ramp:64" sets pin to 3 and looks up "pinK". "pin6" is
  // not rewritten, matches no row and ends as an unknown option.
  if (key.size() == 4 && key.substr(0, 3) == "pin" && key[3] >= '0' &&
      key[3] < '0' + kPinsPerProbe) {
    pin = key[3] - '0';
    key = "pinK";
  }
  for (const OptionRule& rule : kOptionRules) {
    if (rule.name != key) continue;
    // Names in the table are unique, so no later row can match; leaving the loop leads to the
    // error below.
    if (!(rule.kinds & kindBit(device.kind))) break;
    // Refuses both "port" without a value and "noreply=1". "port=" passes this check and fails
    // later, as an empty pattern name.
    if (rule.takesValue != (equals != std::string_view::npos)) {
      fail(std::string("option '") + std::string(option) +
           (rule.takesValue ? "' needs a value" : "' takes no value"));
    }
    rule.apply(device, pin, rule.takesValue ? option.substr(equals + 1) : std::string_view());
    return;
  }
  fail("unknown option '" + std::string(option) + "' for this kind of device");
}

// The two-digit position comes first so that sorting by name gives the command-line order:
// position 2 with probe 7 becomes "02-probe-7". The position also keeps two devices of the same
// kind and number apart.
std::string socketName(const DeviceSpec& device, int position) {
  char name[32];
  switch (device.kind) {
    case DeviceKind::io:
      std::snprintf(name, sizeof name, "%02d-io-%d", position, device.number);
      break;
    case DeviceKind::probe:
      std::snprintf(name, sizeof name, "%02d-probe-%d", position, device.number);
      break;
    case DeviceKind::hid:
      std::snprintf(name, sizeof name, "%02d-hid-%04X-%04X", position, device.vendorId,
                    device.productId);
      break;
  }
  return name;
}

}  // namespace

DeviceSpec parseDevice(std::string_view text, int position) {
  try {
    DeviceSpec device;
    // For "io:5,port=walk" the head is "io:5" and the options are "port=walk". Cutting at the
    // comma first keeps colons inside option values out of the search for the kind.
    const auto comma = text.find(',');
    const std::string_view head = text.substr(0, comma);
    const auto colon = head.find(':');
    const std::string_view kind = head.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : head.substr(colon + 1);
    if (colon == std::string_view::npos) fail("expected io:N, probe:N or hid:VID:PID");
    if (kind == "io" || kind == "probe") {
      const bool io = kind == "io";
      device.kind = io ? DeviceKind::io : DeviceKind::probe;
      // Set before the options are applied, so that vid= and pid= can replace these values.
      device.vendorId = io ? 0x1352 : 0x04D8;
      device.productId = io ? 0x0120 : 0x0000;
      // The limit lets the number fit into the single reply byte that reports it.
      device.number = static_cast<int>(parseNumber(rest, 0, 0xFF, "the number"));
    } else if (kind == "hid") {
      const auto second = rest.find(':');
      if (second == std::string_view::npos) fail("expected hid:VID:PID");
      device.kind = DeviceKind::hid;
      device.vendorId = parseId(rest.substr(0, second), "VID");
      device.productId = parseId(rest.substr(second + 1), "PID");
    } else {
      fail("unknown kind '" + std::string(kind) + "' (io, probe or hid)");
    }
    std::string_view options = comma == std::string_view::npos ? "" : text.substr(comma + 1);
    // Each pass takes the text up to the next comma. A trailing comma leaves nothing and ends the
    // loop, but an empty option between two commas is refused as unknown.
    while (!options.empty()) {
      const auto next = options.find(',');
      applyOption(device, options.substr(0, next));
      options = next == std::string_view::npos ? "" : options.substr(next + 1);
    }
    // Checked after all options, so replug may stand before disconnect.
    if (device.replugMs && !device.disconnectAfter) fail("replug needs disconnect=N");
    device.socketName = socketName(device, position);
    return device;
  } catch (const std::invalid_argument& error) {
    // Throws a new exception with the device in front, so that the operator can tell which of many
    // arguments is wrong.
    fail("device '" + std::string(text) + "': " + error.what());
  }
}

Options parseCommandLine(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns before the --dir check, so help works on its own. Arguments before it have already
    // been parsed and may have thrown.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    if (arg.rfind("--", 0) != 0) {
      if (options.devices.size() == kMaxDevices) fail("at most 100 devices");
      // The number of devices so far is the position: the first gets 0 and the hundredth 99.
      options.devices.push_back(parseDevice(arg, static_cast<int>(options.devices.size())));
      continue;
    }
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::string value;
    // Both "--delay=5" and "--delay 5" are accepted. The second form consumes the next argument,
    // whatever it looks like, and ++i keeps it from being read as a device.
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      fail("option " + name + " needs a value");
    }
    if (name == "--dir") {
      options.dir = value;
    } else if (name == "--trace") {
      options.traceFile = value;
    } else if (name == "--delay") {
      options.delayMs = static_cast<int>(parseNumber(value, 0, kMaxMs, "--delay"));
    } else {
      fail("unknown option " + name);
    }
  }
  if (options.dir.empty()) fail("--dir DIR is required");
  return options;
}

}  // namespace kestrine::hidsim
