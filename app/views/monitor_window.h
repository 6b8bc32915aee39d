// The common part of the four monitor windows: wiring to the shared objects, start and stop,
// comment box, device LEDs, menus, device search and closing. What each window shows lives in
// its subclass (LED views, value views).
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>

#include "sampling/monitor_surface.h"

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class FormBG;
class SpreadsheetApplication;
class MonitorWindow;

// The long-lived objects of the start-up form, shared by every window.
struct AppObjects {
  ELM327_Info* device = nullptr;
  USB_IO_IF* USB_IO = nullptr;
  ORV_USB_Probe* USB_Probe = nullptr;
  FormBG* formBG = nullptr;
};

// Opens what the menus of a monitor window open. The program wires in the real dialogs; each
// opener disables the window while its dialog is open (the about window does not).
class MonitorCommands {
 public:
  virtual ~MonitorCommands() = default;
  virtual void openCommonSetting(MonitorWindow& window) = 0;
  // FormOption1 from the digital windows, FormOptionAN from the analog window.
  virtual void openChannelSetting(MonitorWindow& window) = 0;
  virtual void openFlashWrite(MonitorWindow& window) = 0;
  virtual void openVersion(MonitorWindow& window) = 0;
  // The monitor window accepted its close request: unload every other window, then the
  // start-up form (which closes the devices and saves the settings).
  virtual void unloadAll(MonitorWindow& window) = 0;
  // The monitor window of a view mode 1..4, loaded (hidden) on first use; the common settings
  // dialog switches to it.
  virtual MonitorWindow* monitorWindow(int viewCh) = 0;
};

class MonitorWindow : public QMainWindow, public MonitorSurface {
  Q_OBJECT

 public:
  // viewCh: 1 FormView_LED1, 2 FormView_LED2, 3 FormView_Value1, 4 FormView_Value2.
  MonitorWindow(int viewCh, const AppObjects& objects, MonitorCommands& commands);
  ~MonitorWindow() override;

  int viewCh() const { return view_ch_; }
  bool isAnalog() const { return view_ch_ == 4; }

  ELM327_Info& device() const;
  USB_IO_IF& USB_IO() const;
  ORV_USB_Probe& USB_Probe() const;

  // Lays the window out from the settings (caption, device LEDs, comment, labels, controls).
  void Set_FormView();
  // Colours the device presence LEDs.
  void View_DeviceLED();

  // MonitorSurface (RxFlag, objExcel, status text, LEDs, value labels) is implemented here and
  // in the subclasses.

  // The rest (controls, start/stop, menus, close request) is private to the views.
};

}  // namespace kestrine
