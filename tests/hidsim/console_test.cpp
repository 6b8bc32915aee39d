// kestrine-console end to end: the real device libraries reading simulated devices.
#include "tests/support/simulated_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrine::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Error output is folded into the returned text, so a failed check or a non-zero exit status shows
// what the program said.
std::string runConsole(const std::string& arguments) {
  const std::string command = KESTRINE_PROGRAM_DIR "/kestrine-console " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  std::string output;
  char buffer[4096];
  // fread returns 0 only at end of output or on an error, so pclose normally waits for a program
  // that has finished writing.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  return output;
}

TEST(Console, PrintsThePortBytesAndPinsOfTheAssignedDevices) {
  // Four devices have the digital I/O identity: 7, 2, 3 and the plain hid:1352:0120. Device 3 is
  // unconfigured and the last one silent, which leaves 2 and 7 assigned, listed by number and not
  // in command-line order. Probe 9 is opened too but not assigned.
  SimulatedDevices sim({"io:7,port=fixed:0x3C", "io:2,port=fixed:0xA5", "io:3,unconfigured",
                        "hid:1352:0120", "hid:046D:C52B",
                        "probe:1,pin0=fixed:4660,pin5=fixed:65535", "probe:9"});
  const std::string output = runConsole("--seconds 0.6");
  // The silent device with the digital I/O identity is opened, then rejected.
  EXPECT_THAT(output, HasSubstr("digital I/O devices: 4 opened, assigned: 2 7\n"));
  EXPECT_THAT(output, HasSubstr("analog probes: 2 opened, assigned: 1\n"));
  EXPECT_THAT(output, HasSubstr("  io    02:A5 07:3C\n"));
  EXPECT_THAT(output, HasSubstr("  probe1  4660     0     0     0     0 65535\n"));
  EXPECT_THAT(output, HasSubstr("0.5 s\n"));
}

TEST(Console, RunsWithNoDevices) {
  SimulatedDevices sim({});
  const std::string output = runConsole("--seconds 0");
  EXPECT_THAT(output, HasSubstr("digital I/O devices: 0 opened, assigned:\n"));
  EXPECT_THAT(output, Not(HasSubstr("probe0")));
}

}  // namespace
}  // namespace kestrine::test
