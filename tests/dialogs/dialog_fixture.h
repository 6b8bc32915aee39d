// The objects of the start-up form (settings record, device objects, engine) with the monitor
// windows made on demand as the program makes them, so that a dialog can be opened from a real
// monitor window and switch to another one.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTabWidget>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "dialogs/colour_chooser.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "views/message_box.h"
#include "views/monitor_window.h"

namespace kestrine::test {

class DialogFixture : public ::testing::Test, public MonitorCommands {
 protected:
  DialogFixture();
  ~DialogFixture() override;

  // The monitor window of view mode viewCh, shown and made the active one.
  MonitorWindow& show(int viewCh);

  // MonitorCommands: only the view-mode switch is used by the dialogs.
  void openCommonSetting(MonitorWindow&) override {}
  void openChannelSetting(MonitorWindow&) override {}
  void openFlashWrite(MonitorWindow&) override {}
  void openVersion(MonitorWindow&) override {}
  void unloadAll(MonitorWindow&) override {}
  MonitorWindow* monitorWindow(int viewCh) override;

  ELM327_Info device;
  USB_IO_IF usbIo;
  ORV_USB_Probe probe;

 private:
  // No test reaches real devices: the search looks into an empty folder.
  QTemporaryDir no_devices_;
  FormBG form_bg_;
  std::array<std::unique_ptr<MonitorWindow>, 4> windows_;
};

// Answers every colour chooser with `answer` (nothing: cancelled) while it lives.
class ColourAnswers {
 public:
  explicit ColourAnswers(std::optional<int32_t> answer);
  ~ColourAnswers();
  ColourAnswers(const ColourAnswers&) = delete;
  ColourAnswers& operator=(const ColourAnswers&) = delete;

  int asked = 0;

 private:
  ColourChooser previous_;
};

// Stands in for the operator at every message box while it lives: answers with `answer` and
// keeps what each box said.
class MessageAnswers {
 public:
  explicit MessageAnswers(QMessageBox::StandardButton answer = QMessageBox::Ok);
  ~MessageAnswers();
  MessageAnswers(const MessageAnswers&) = delete;
  MessageAnswers& operator=(const MessageAnswers&) = delete;

  std::vector<MessageBoxRequest> shown;

 private:
  MessageBoxHandler previous_;
};

template <typename T = QWidget>
T* control(const QWidget* window, const QString& name) {
  T* found = window->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << "no control " << name.toStdString();
  return found;
}

QString indexed(const char* name, int index);
void click(QWidget* target);
void type(QLineEdit* box, const QString& text);
// Text colour of a text box as 0x00BBGGRR.
int32_t foreground(const QWidget* widget);
// The help window, opened from the dialog's help icon, is on the dialog's screen and covers
// neither Bt_OK nor Bt_Cancell.
void expectHelpClearOfTheButtons(QWidget* dialog);
// Every tab of the shown tab widget lies in the visible part of its tab bar, with room for its
// whole caption, and no scroll arrow hides one.
void expectEveryTabInSight(const QTabWidget* tabs);

// Within root (a dialog, or a page of its tabs): every frame's caption is whole, on the frame's
// top line and clear of its border; every option, check box and label lies inside its frame and
// touches no frame's caption or line; every text of a caption, label, option, check box and button
// has the width of its control, and every option and check box the height of its indicator and
// text. Frames paint their lines and captions only.
void expectCaptionsAndOptionsClearOfFrameLines(QWidget* root);

// The label beside number box name(index) that says why the box refuses its text.
QLabel* refusalOf(const QWidget* dialog, const char* name, int index);

// Types text into number box name(index) of a channel dialog and presses OK (from another tab):
// the label beside the box says reason, the dialog stays open, and the box's tab is shown with the
// box holding the keyboard.
void expectRefusedAtOK(QWidget* dialog, const char* name, int index, const QString& text,
                       const QString& reason);

// Every label of root that says why a number box refuses its text shows a reason near its box,
// and covers no other control.
void expectRefusalsBesideTheirBoxes(const QWidget* root);

// Every member of the settings record that a dialog could change, for whole-record comparisons.
inline auto settingsOf(const ELM327_Info& d) {
  return std::tie(d.t_ViewCh, d.t_LogSave_Enable, d.t_LogSaveFormat, d.t_LogSaveFilePath_mode,
                  d.t_LogSaveFilePath, d.t_LogSave_subFolder, d.t_LogComment, d.t_LogSampling,
                  d.t_bitRate, d.t_msgID_type, d.t_silent_mode, d.ExcelInstallCheck,
                  d.usbio_StartBit, d.usbio_DataLength, d.usbio_bit_turn, d.usbio_bit_reverse,
                  d.usbio_Conversion, d.usbio_multiply, d.usbio_addition, d.usbio_round_On,
                  d.usbio_round_value, d.usbio_analysis, d.usbio_comment, d.usbio_Font_size,
                  d.usbio_FontColor, d.usbio_BackColor, d.bit_comment, d.bit_LEDColor, d.bit_turn);
}

inline auto settingsOf(const ORV_USB_Probe& p) {
  return std::tie(p.AN_ch_comment, p.AN_pin_comment, p.AN_pin_multiply, p.AN_pin_addition,
                  p.AN_pin_analysis, p.AN_pin_round_On, p.AN_pin_round_value, p.AN_pin_Font_size,
                  p.AN_pin_FontColor, p.AN_pin_BackColor);
}

}  // namespace kestrine::test
