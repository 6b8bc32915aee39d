// A receiver of every pass of the sampling loop (the trend windows), logged or not. The engine
// calls it on its own thread inside the pass, so a sink copies what it needs and returns at once:
// it never waits for its window. The engine and the window share each sink, so either may go
// first.
#pragma once

#include <cstdint>

namespace kestrine {

class USB_IO_IF;
class ORV_USB_Probe;

class SampleSink {
 public:
  virtual ~SampleSink() = default;

  // False once the window that reads the sink has closed: the engine then forgets it.
  virtual bool isOpen() const = 0;
  // The sink needs the digital channel values in the LED views too, where the engine does not
  // compute them for itself.
  virtual bool wantsChannelValues() const = 0;

  // A run of view mode viewCh starts (its passes follow).
  virtual void runStarted(int viewCh) = 0;
  // One pass, elapsedMs after the run start, with the readings the pass left in the devices.
  virtual void sampled(double elapsedMs, const USB_IO_IF& USB_IO,
                       const ORV_USB_Probe& USB_Probe) = 0;
  virtual void runEnded() = 0;
};

}  // namespace kestrine
