// An engine wired to both device objects, opened on the test's simulated devices, reporting to a
// fake monitor surface; logs (CSV unless a test says otherwise) and journal go to fresh folders.
#pragma once

#include <QTemporaryDir>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "tests/sampling/fake_surface.h"

namespace kestrine::test {

struct EngineOnDevices {
  explicit EngineOnDevices(int viewCh) {
    device.Param_ALL_Clear();
    device.t_ViewCh = viewCh;
    device.t_LogSaveFormat = 2;
    device.t_LogSaveFilePath_mode = 2;
    device.t_LogSaveFilePath = logs.path();
    engine.journalFolder = journal.path();
    io.Param_ALL_Clear();
    io.openDevice();
    probes.Param_ALL_Clear();
    probes.openDevice();
    engine.device = &device;
    engine.USB_IO = &io;
    engine.USB_Probe = &probes;
    engine.obj_Form = &surface;
  }
  ~EngineOnDevices() {
    io.closeAllDevice();
    probes.closeAllDevice();
  }
  EngineOnDevices(const EngineOnDevices&) = delete;
  EngineOnDevices& operator=(const EngineOnDevices&) = delete;

  // The settings a run takes into the device objects as it starts.
  void takeSettings() {
    io.Data_ALL_Clear();
    io.Data_ALL_Set(device);
    probes.Data_ALL_Clear();
  }

  QTemporaryDir logs;
  QTemporaryDir journal;
  ELM327_Info device;
  USB_IO_IF io;
  ORV_USB_Probe probes;
  FakeSurface surface;
  FormBG engine;
};

}  // namespace kestrine::test
