// The hidden start-up form Form1: owns the long-lived objects, runs the start-up (library check,
// settings files, devices, first monitor window) and the shutdown that closes the devices and
// saves the settings. It also opens what the monitor windows' menus open.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "settings/file_save_system.h"
#include "views/monitor_window.h"

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class FormBG;
class Form2;
class FormVersion;
namespace publish {
class MqttPublisher;
}

class Form1 : public QObject, public MonitorCommands {
  Q_OBJECT

 public:
  Form1();
  ~Form1() override;

  // The start-up, up to the first monitor window shown. False when it ended at the library
  // check: the program ends without writing a file.
  bool Load();
  // The shutdown step: closes the digital I/O devices when any were found and writes the three
  // settings files; nothing when the start-up never got past the library check. Runs once.
  void QueryUnload();

  std::unique_ptr<ELM327_Info> device;
  std::unique_ptr<USB_IO_IF> USB_IO;
  std::unique_ptr<ORV_USB_Probe> USB_Probe;

  // The progress window; it lives as long as the start-up form.
  Form2* progressWindow() const { return form2_.get(); }
  // The monitor window the operator works with: the visible one, else the one of t_ViewCh.
  MonitorWindow* activeMonitorWindow() const;

  // MonitorCommands.
  void openCommonSetting(MonitorWindow& window) override;
  void openChannelSetting(MonitorWindow& window) override;
  void openFlashWrite(MonitorWindow& window) override;
  void openVersion(MonitorWindow& window) override;
  void unloadAll(MonitorWindow& window) override;
  MonitorWindow* monitorWindow(int viewCh) override;
  void openPublishSetting(MonitorWindow& window) override;

 signals:
  // The first monitor window is shown.
  void started();
  // Rows left in the run journal by an earlier run were written as these log files (emitted
  // during the start-up, before started()).
  void journalRecovered(const QStringList& files);

 private:
  void setProgress(int value);
  AppObjects appObjects() const;
  // The session ends (SIGTERM, SIGINT, SIGHUP): a close request that cannot be refused.
  void requestEnd();
  // The three settings files from the record and the probe object.
  void saveSettings();
  void pursueEnd();

  // Starts publishing when publish.conf names a broker (any earlier publisher goes first).
  void startPublishing();
  // What the monitor windows show of publishing; empty while it is off.
  std::function<publish::PublishState()> publishStatusSource() const;

  // Says a set-aside settings file on stderr, once, and keeps it for the strips.
  void noteSettings(const QStringList& notes);
  // Every window's strip shows the settings files set aside.
  void showSettingsNotes();

  FileSaveSystem files_;
  QStringList settings_notes_;
  QString publish_note_;
  // Outlives the engine: the log writer hands it segments until the engine is gone.
  std::unique_ptr<publish::MqttPublisher> publisher_;
  std::unique_ptr<Form2> form2_;
  std::unique_ptr<FormBG> form_bg_;
  std::unique_ptr<FormVersion> form_version_;
  std::array<std::unique_ptr<MonitorWindow>, 4> monitor_windows_;
  QTimer end_timer_;
  int end_attempts_ = 0;
  bool past_library_check_ = false;
  bool started_ = false;
  bool unloaded_ = false;
};

}  // namespace kestrine
