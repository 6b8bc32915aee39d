// A kestrine-hidsim process serving simulated devices for the length of a test.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace kestrine::test {

// Starts build/bin/kestrine-hidsim with the given devices and options in a fresh folder under
// /tmp and points KESTRINE_HID_SIM_DIR at it. A simulator that does not start throws
// std::runtime_error, which fails the test with the reason.
class SimulatedDevices {
 public:
  // Starts kestrine-hidsim --dir <fresh temp folder> --trace <file> args..., waits for "ready",
  // and sets KESTRINE_HID_SIM_DIR to the folder.
  explicit SimulatedDevices(const std::vector<std::string>& args);
  ~SimulatedDevices();  // SIGTERM, wait, remove the folder, unset KESTRINE_HID_SIM_DIR
  SimulatedDevices(const SimulatedDevices&) = delete;
  SimulatedDevices& operator=(const SimulatedDevices&) = delete;

  const std::string& folder() const;
  std::vector<std::string> trace() const;  // lines of the trace file so far
  void stop();                             // ends the simulator now (every device unplugged)
  // After stop(): the same devices, fresh, in the same folder (every device plugged in again).
  void restart();

 private:
  // Spawns argv_ and waits for "ready"; throws std::runtime_error with the reason.
  void launch();

  std::string folder_;
  std::string traceFile_;
  std::vector<std::string> argv_;
  pid_t pid_ = -1;
};

}  // namespace kestrine::test
