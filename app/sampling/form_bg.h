// The sampling engine: start_timer runs a sampling run on a thread of its own and returns when
// the window clears RxFlag. The window thread keeps two 30 ms display timers that never nest:
// they paint from the readings the last pass left and keep the statistics. Whatever the window
// thread waits for (a message box, a file dialog, a stalled X server), passes go on.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log_layout.h"
#include "sampling/display_readings.h"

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

  // The logging object of the runs (its failures are read by the window after a run). The
  // sampling thread owns it while a run is active.
  Excel_OutputDB& Excel_DB();

  // The rows the run in progress (or the last run) has logged so far. Any thread.
  int64_t loggedRows() const { return logged_rows_.load(); }

  // The full path of the last log file the last run wrote; empty when it wrote none. Window
  // thread, between runs.
  QString lastLogFile() const { return last_log_file_; }

  // Window thread, during a run too: the folder the run's logs go to (empty when it logs none),
  // the readings the display last painted, and the last log file the disk refused.
  QString logFolder() const { return log_folder_; }
  const DisplayReadings& shownReadings() const { return shown_; }
  const QString& failedLogFile() const { return shown_failed_file_; }
  const QString& failedLogReason() const { return shown_failed_reason_; }

  // Where the run journal keeps the rows of a run until their log files are durable: beside the
  // settings files unless a test puts it elsewhere. Read when a run starts.
  QString journalFolder;
  // The journal of the runs; created with the first logged run.
  RunJournal* journal() const { return journal_.get(); }

  // Trend windows: a sink gets every pass of the runs from the next one on (a run in progress
  // from its next pass), until its window closes. Any thread.
  void addSampleSink(std::shared_ptr<SampleSink> sink);

 private:
  // The sampling thread's side of a run: passes until the window thread asks it to stop.
  void samplingRun();
  // Window thread: ends the passes and joins the sampling thread (nothing when none runs).
  void stopSampling();
  // Copies what the display refresh paints (the reply times now and then).
  void publishPass();
  void TimerBackView_Timer();
  void TimerUSB_Probe_Timer();
  // The window thread's copy of the last pass's readings, and any news for the status line.
  void takeReadings();

  ORV_USB_Probe& probe();
  // A row at now_time (ms from the run's start): appendRow adds it to the active buffer, the
  // journal takes it, a full buffer goes to the writer.
  template <typename AppendRow>
  void logRow(double now_time, AppendRow appendRow);
  // Prepares the journal and the log writer for a logged run.
  void startLog();
  // Hands buffer Output_ch to the log writer with the journal segment of its rows.
  void handOver(int32_t Output_ch, const QString& segment);
  // Hands the last buffer over and waits for every file of the run.
  void finishLog();
  // Takes the writer's finished files; a file that failed is named in the status line.
  void collectOutcomes();
  // Device i (channel or probe) is lost or answers again: its device LED, and the status line.
  // Returns whether it is lost.
  bool showLost(int16_t i, bool lost);
  // The run's status text with the lost devices and the last failed log file.
  void showStatus();

  // The sinks' side of a pass: takes sinks added meanwhile, forgets closed ones, then calls each
  // open one.
  template <typename Call>
  void feedSinks(Call call);
  bool sinksWantChannelValues() const;

  // Owned by the sampling thread while a run is active, and by the window thread between runs
  // (starting and joining the thread hand them over): the logging object, the journal, the log
  // writer, the run's layout and tickets, the logging clock and the sinks being fed. The device
  // objects and the settings record are the run's too: the window reads no device object while
  // the run writes them, and the menus that edit the settings are hidden during a run.
  std::unique_ptr<Excel_OutputDB> excel_db_;
  std::unique_ptr<ORV_USB_Probe> own_probe_;
  // The journal and the writer outlive runs; the writer's thread starts with the engine's first
  // logged run.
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
  std::vector<std::shared_ptr<SampleSink>> sinks_;
  QString last_log_file_;
  std::chrono::steady_clock::time_point reply_times_taken_{};

  // Window thread only: what the status line and the device LEDs show, and the run's log folder.
  QString status_text_;
  QString shown_failed_file_;
  QString shown_failed_reason_;
  QString log_folder_;
  std::array<bool, 17> lost_shown_{};
  DisplayReadings shown_;

  // Shared between the sampling thread and the window thread, under mutex_.
  struct Shared {
    DisplayReadings readings;
    // The last log file the disk refused during the run, and why.
    QString failedFile;
    QString failedReason;
    std::vector<std::shared_ptr<SampleSink>> addedSinks;
  };
  mutable std::mutex mutex_;
  Shared shared_;
  // Set by the window thread when the run is to end; the sampling thread tests it every pass.
  std::atomic<bool> stop_{false};
  // Raised with addedSinks so that a pass looks at the mutex only when a sink came.
  std::atomic<bool> sinks_added_{false};
  std::thread sampler_;
  std::atomic<int64_t> logged_rows_{0};
};

}  // namespace kestrine
