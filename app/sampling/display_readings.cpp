/*
 * Fills one half of the display copy per call, the digital channels or the probes, and leaves the
 * other half as it was. The two calls share no fields; the engine makes the one that fits the
 * run's view and holds its mutex meanwhile.
 */
#include "sampling/display_readings.h"

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"

namespace kestrine {

void DisplayReadings::takeDigital(const USB_IO_IF& USB_IO, bool replyTimes) {
  ioDevices = USB_IO.max_device;
  ioSlots = USB_IO.HidCh;
  bits = USB_IO.USBIO_J1_MakeData_Bit;
  values = USB_IO.USBIO_Value;
  // The loop covers every slot of the arrays, 0 to 16, not just those up to ioDevices.
  for (std::size_t i = 0; i < ioLost.size(); ++i) {
    ioLost[i] = USB_IO.isLost(static_cast<int16_t>(i));
    valueRead[i] = USB_IO.valueReadInLastPass(static_cast<int16_t>(i));
    if (replyTimes) ioReplyMs[i] = static_cast<float>(USB_IO.replyTimeMs(static_cast<int16_t>(i)));
  }
}

void DisplayReadings::takeProbes(const ORV_USB_Probe& USB_Probe, bool replyTimes) {
  probeDevices = USB_Probe.max_device;
  probeInputs = USB_Probe.max_input;
  probeSlots = USB_Probe.HidCh;
  pinValues = USB_Probe.USBProbe_Value;
  for (std::size_t j = 0; j < probeLost.size(); ++j) {
    probeLost[j] = USB_Probe.isLost(static_cast<int16_t>(j));
    probeRead[j] = USB_Probe.readInLastPass(static_cast<int16_t>(j));
    if (replyTimes)
      probeReplyMs[j] = static_cast<float>(USB_Probe.replyTimeMs(static_cast<int16_t>(j)));
  }
}

}  // namespace kestrine
