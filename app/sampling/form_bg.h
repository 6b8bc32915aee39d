// The sampling engine: runs a sampling run inside start_timer (returns when the window clears
// RxFlag), yields to the event loop once per pass, refreshes the display from two 30 ms timers
// that never nest, keeps the statistics and feeds the logging object.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "logging/log_layout.h"

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class MonitorSurface;
class Excel_OutputDB;
class LogWriter;
class RunJournal;
class SampleSink;

class FormBG : public QObject {
  Q_OBJECT

 public:
  explicit FormBG(QObject* parent = nullptr);
  ~FormBG() override;

  ELM327_Info* device = nullptr;
  USB_IO_IF* USB_IO = nullptr;
  // Set by the analog window; created with defaults on first need when none was set.
  ORV_USB_Probe* USB_Probe = nullptr;
  MonitorSurface* obj_Form = nullptr;

  QTimer TimerBackView;
  QTimer TimerUSB_Probe;

  // Starts a run and returns when it has ended.
  void start_timer();

  // The logging object of the runs (its failures are read by the window after a run).
  Excel_OutputDB& Excel_DB();

  // The full path of the last log file the run wrote, empty when none; read after the run.
  QString lastLogFile() const { return last_log_file_; }

  // Where the run journal keeps the rows of a run until their log files are durable: beside the
  // settings files unless a test puts it elsewhere. Read when a run starts.
  QString journalFolder;
  // The journal of the runs; created with the first logged run.
  RunJournal* journal() const { return journal_.get(); }

  // Trend windows: a sink gets every pass of the runs from the next one on (a run in progress
  // from its next pass), until its window closes.
  void addSampleSink(std::shared_ptr<SampleSink> sink);

 private:
  void sampling_loop_usbio();
  void sampling_loop_probe();
  void TimerBackView_Timer();
  void TimerUSB_Probe_Timer();

  ORV_USB_Probe& probe();
  // The logging decision of one pass taken at time t; appendRow adds the row to the active buffer.
  template <typename AppendRow>
  void logSample(double t, AppendRow appendRow);
  // Prepares the journal and the log writer for a logged run.
  void startLog();
  // Hands buffer Output_ch to the log writer with the journal segment of its rows.
  void handOver(int32_t Output_ch, const QString& segment);
  // Hands the last buffer over and waits for every file of the run.
  void finishLog();
  // Takes the writer's finished files; a file that failed is named in the status line.
  void collectOutcomes();
  // Processes the pending events once; waits for one when no device paces the loop.
  void yieldPass(bool readsDevice);
  // Device i (channel or probe) is lost or answers again: its device LED, and the status line.
  // Returns whether it is lost.
  bool showLost(int16_t i, bool lost);
  // The run's status text with the lost devices and the last failed log file.
  void showStatus();

  // The sinks' side of a pass: forgets closed sinks, then calls each open one.
  template <typename Call>
  void feedSinks(Call call);
  bool sinksWantChannelValues() const;

  std::unique_ptr<Excel_OutputDB> excel_db_;
  std::unique_ptr<ORV_USB_Probe> own_probe_;
  // The journal and the writer outlive runs; the writer's thread starts with the engine's first
  // logged run. Layout and tickets belong to the run (UI thread).
  std::unique_ptr<RunJournal> journal_;
  std::unique_ptr<LogWriter> writer_;
  std::shared_ptr<const LogLayout> layout_;
  bool journaled_ = false;
  // The writer's ticket of the last file of each buffer (index 1 and 2): a buffer takes rows again
  // only once its file is done.
  uint64_t tickets_[3] = {0, 0, 0};
  QString file_name_date_;
  QString file_name_no_;
  QString folder_name_;
  QString status_text_;
  QString failure_note_;
  QString last_log_file_;
  // Devices (channels or probes) shown as lost in this run.
  std::array<bool, 17> lost_shown_{};
  double run_start_time_ = 0.0;
  double last_logged_time_ = 0.0;
  QTimer wake_timer_;
  // Added and called on the engine's thread only; each sink guards its own queue.
  std::vector<std::shared_ptr<SampleSink>> sinks_;
};

}  // namespace kestrine
