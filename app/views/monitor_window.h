// The common part of the four monitor windows: wiring to the shared objects, start and stop,
// comment box, device LEDs, menus, device search and closing. What each window shows lives in
// its subclass (LED views, value views).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "publish/publish_status.h"
#include "sampling/monitor_surface.h"
#include "views/run_states.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTimer;

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class FormBG;
class SpreadsheetApplication;
class MonitorWindow;
class PictureBox;
class ColourBox;
class CommentLengthLimit;
class StatusLine;
class StateStrip;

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
  // The publishing settings window "配信設定".
  virtual void openPublishSetting(MonitorWindow&) {}
};

// The controls a value panel is made of, indexed like the channel or pin it shows.
struct ValuePanel {
  QLineEdit* name = nullptr;
  ColourBox* back = nullptr;
  QLabel* value = nullptr;
  QLabel* maximum = nullptr;
  QLabel* minimum = nullptr;
  QLabel* average = nullptr;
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
  // Presses the stop control when it is enabled: the session is ending and the run, if any, must
  // end and write its log before the close request comes.
  void forceStop();

  // MonitorSurface (RxFlag, objExcel, status text, LEDs, value labels) is implemented here and
  // in the subclasses. A call for a control the window does not have changes nothing.
  int16_t RxFlag() const override { return rx_flag_; }
  SpreadsheetApplication* objExcel() const override { return obj_excel_.get(); }
  void setStatusText(const QString& text) override;
  void setBitLedColor(int bit, int32_t colour) override;
  void setValueText(int index, const QString& text) override;
  void setDeviceLost(int index, bool lost) override;
  void setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                          const QString& average) override;

  // Publishing's state, shown in the state strip and read again every half second; none while
  // publishing is off.
  void setPublishStatusSource(std::function<publish::PublishState()> source);
  // The settings files set aside at start-up, shown in the strip (already said on stderr).
  void setSettingsNotes(const QStringList& notes);

  // The state strip: the log, the crash protection, the devices and publishing, each whole.
  StateStrip* stateStrip() const { return strip_; }
  // Reads the states again and shows what changed (also on stderr).
  void refreshStates();

  // The rest (controls, start/stop, menus, close request) is private to the views.

 protected:
  // Where a window puts the controls every monitor window has (twips).
  struct CommonLayout {
    QSize client;
    QPoint connect;
    QPoint disconnect;
    // Presence LEDs: IDs 0 to 5 in a row from firstRowX, the others in rows of five from
    // otherRowsX.
    int ledFirstRowX = 0;
    int ledOtherRowsX = 0;
    QRect status;
    int32_t statusTextColour = 0;
    QRect comment;
    enum class Border { FixedSingle, None, Sizable } border = Border::FixedSingle;
  };

  // Builds the menus and the common controls; the subclass then adds its own and calls load().
  void buildCommon(const CommonLayout& layout);
  // The load step: wiring to the start-up form's objects and the engine, then Set_FormView.
  void load();

  // Caption of Set_FormView's first step.
  virtual QString caption() const = 0;
  // The window-specific labels, fonts and colours of Set_FormView.
  virtual void applySettings() = 0;

  // Every bit LED black (the digital windows have them; the analog window has none).
  void blackenBitLeds();

  QWidget* client() const { return client_; }
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  // The controls that show device `index`'s name and readings (not its bit LEDs), which take the
  // lost look while it does not answer.
  virtual std::vector<QWidget*> deviceControls(int index) const;
  // A control of deviceControls changed its look: a painted panel repaints it.
  virtual void deviceLookChanged(int index) { (void)index; }

  // Pic_BitLED(0..127) of the digital windows; the value panels of the value windows.
  std::vector<ColourBox*> bitLeds_;
  std::vector<ValuePanel> panels_;

 private:
  void buildMenus();
  // The run's status line (tip: its tooltip, the text when empty).
  void showStatus(const QString& text, const QString& tip = {});
  // The device's readings look lost (or live again): its name and value controls and its bit
  // LEDs' tooltips.
  void showDeviceLook(int index, bool lost);
  // What the strip shows of each state, from the engine during a run, else from the settings
  // and the device objects.
  LogState logState() const;
  ProtectionState protectionState() const;
  DevicesState devicesState() const;
  // Makes this window the engine's obj_Form and hands it the shared objects.
  void wireEngine();
  void startControl();
  void stopControl();
  void searchDevices();
  enum class DeviceState { Open, Absent, Lost };
  // Pic_DeviceLED(index) in the colour of the state, which its tooltip names.
  void showDeviceLed(int index, DeviceState state);
  void showStartControl(bool enabled);
  void showStopControl(bool enabled);
  void showMenus(bool shown);
  void lockComment(bool locked);
  void enableStartByDevices();
  int deviceCount() const;
  QTimer* displayTimer() const;
  // After a run: where the logs went instead of a missing folder, and what could not be written.
  void reportLogFailures();
  // After a run: the status line names the last log file written (whole path in the tooltip).
  void showLastLog();

  int view_ch_;
  AppObjects objects_;
  QPointer<FormBG> form_bg_;
  MonitorCommands& commands_;

  int16_t rx_flag_ = 0;
  std::unique_ptr<SpreadsheetApplication> obj_excel_;
  // Released by the stop control but still written by the engine until its run has ended.
  std::unique_ptr<SpreadsheetApplication> quitting_excel_;
  bool in_run_ = false;

  QWidget* client_ = nullptr;
  PictureBox* pic_connect_ = nullptr;
  PictureBox* pic_disconnect_ = nullptr;
  StatusLine* tb_status_ = nullptr;
  QLineEdit* tb_log_comment_ = nullptr;
  CommentLengthLimit* comment_limit_ = nullptr;
  std::vector<ColourBox*> device_leds_;
  std::vector<QMenu*> menus_;
  StateStrip* strip_ = nullptr;
  // The client area a sizable window opens with.
  QSize sizable_client_;
  std::function<publish::PublishState()> publish_status_;
  QStringList settings_notes_;
  QTimer* state_timer_ = nullptr;
  // What of each strip item last went to stderr, and when: a changed count alone goes at most
  // every few seconds.
  std::array<QString, 4> state_printed_;
  std::array<int64_t, 4> state_printed_ms_{};
};

}  // namespace kestrine
