// A monitor window wired to a real settings record, device objects and engine, with the program's
// commands and the operator's answers to message boxes replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "views/button_pictures.h"
#include "views/message_box.h"
#include "views/monitor_views.h"

class QAction;

namespace kestrine::test {

class FakeCommands : public MonitorCommands {
 public:
  struct Call {
    QString command;
    MonitorWindow* window;
  };
  std::vector<Call> calls;

  void openCommonSetting(MonitorWindow& window) override { record("common", window); }
  void openChannelSetting(MonitorWindow& window) override { record("channel", window); }
  void openFlashWrite(MonitorWindow& window) override { record("flash", window); }
  void openVersion(MonitorWindow& window) override { record("version", window); }
  void unloadAll(MonitorWindow& window) override { record("unload", window); }
  MonitorWindow* monitorWindow(int) override { return nullptr; }

  int count(const QString& command) const;

 private:
  void record(const char* command, MonitorWindow& window) {
    calls.push_back({QString::fromLatin1(command), &window});
  }
};

// Stands in for the operator at every message box while it lives: answers with `answer` and
// keeps what each box said.
class OperatorAnswers {
 public:
  explicit OperatorAnswers(QMessageBox::StandardButton answer = QMessageBox::Ok);
  ~OperatorAnswers();
  OperatorAnswers(const OperatorAnswers&) = delete;
  OperatorAnswers& operator=(const OperatorAnswers&) = delete;

  std::vector<MessageBoxRequest> shown;

 private:
  MessageBoxHandler previous_;
};

// Points the device search at a folder without simulated devices, so no test reaches real ones.
class NoDevicesAttached {
 public:
  NoDevicesAttached();
  ~NoDevicesAttached();

 private:
  QTemporaryDir folder_;
};

class MonitorFixture : public ::testing::Test {
 protected:
  MonitorFixture();

  std::unique_ptr<MonitorWindow> open(int viewCh);

  // Presses the start control and returns when the run it started has ended. `during` runs
  // inside the run after `afterMs`, then the stop control is pressed.
  void run(MonitorWindow& window, const std::function<void()>& during = {}, int afterMs = 0);

  // Every log file and sub-folder of a test goes here.
  QTemporaryDir logs;
  ELM327_Info device;
  USB_IO_IF usbIo;
  ORV_USB_Probe probe;
  FormBG formBG;
  FakeCommands commands;
};

template <typename T = QWidget>
T* control(const QWidget& window, const QString& name) {
  T* found = window.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << "no control " << name.toStdString();
  return found;
}

QString indexed(const char* name, int index);
// The elapsed times of every row of the CSV logs in folder, in order, and the longest spacing.
std::vector<double> loggedTimes(const QString& folder);
double longestGap(const std::vector<double>& times);
void click(QWidget* widget);
QAction* menuAction(const QWidget& window, const char* name);
bool shows(const QLabel* picture, ButtonPicture which);
// Background of a control as 0x00BBGGRR.
int32_t background(const QWidget* widget);
int32_t foreground(const QWidget* widget);

}  // namespace kestrine::test
