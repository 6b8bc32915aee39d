#include "form_bg.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <algorithm>
#include <chrono>

#include "common/maker_library.h"
#include "common/number_format.h"
#include "common/thread_name.h"
#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "sampling/monitor_surface.h"
#include "sampling/pipelined_cycle.h"
#include "sampling/sample_sink.h"
#include "sampling/statistics.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

constexpr int kDisplayInterval = 30;
constexpr int32_t kDarkLed = 0x1E1E1E;
// The bits of a lost device: dark magenta, the lost device's colour, so they pass neither for
// bits that are off nor for a slot without a device (black).
constexpr int32_t kLostLed = 0x500050;
// What the value labels of a lost device show.
const QString kLostValue = QStringLiteral("---");
// How often a pass also takes the devices' reply times for the window.
constexpr auto kReplyTimesInterval = std::chrono::milliseconds(250);
// How often the window thread looks whether the stop control cleared RxFlag.
constexpr int kStopWatchInterval = 10;
// Above every ordinary thread and below the kernel's interrupt threads.
constexpr int kSamplingPriority = 10;

// Sampling gets a processor before ordinary threads where the system lets it: a real-time
// priority when the passes are paced by the clock (they sleep between passes, so they cannot
// starve the machine), else a higher share. Where neither is allowed it goes on as it is.
// KESTRINE_SAMPLING_POLICY=share, a benchmark facility, keeps the real-time priority off, so the
// two can be measured side by side.
void raiseSamplingPriority(bool paced) {
  sched_param param{};
  param.sched_priority = kSamplingPriority;
  const bool realTime = qEnvironmentVariable("KESTRINE_SAMPLING_POLICY") != QLatin1String("share");
  if (paced && realTime && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
}

QString runStatusText(const ELM327_Info& device) {
  // A run that writes nothing must say so: a newcomer expects a log file from every run.
  if (device.t_LogSave_Enable != 1)
    return QStringLiteral("通信中　ログ出力なし: ログファイルは書かれません");
  switch (device.t_LogSaveFormat) {
    case 1:
      return QStringLiteral("通信中　ログ出力(Excel)");
    case 2:
      return QStringLiteral("通信中　ログ出力(csv)");
    default:
      return QStringLiteral("通信中");
  }
}

// The statistics arrays of a device object, read and written as one record per index.
template <std::size_t N>
struct StatisticsArrays {
  IndexedArray<double, N>& minimum;
  IndexedArray<double, N>& maximum;
  IndexedArray<double, N>& average;
  IndexedArray<int32_t, N>& count;
  IndexedArray<int32_t, N>& seeded;

  // Feeds value into the statistics of index i and shows them on the label set of index i.
  void refresh(int16_t i, double value, MonitorSurface& surface) {
    const Statistics now = nextStatistics(
        {minimum.get(i), maximum.get(i), average.get(i), count.get(i), seeded.get(i)}, value,
        &orv100::ov_Average);
    minimum.set(i, now.minimum);
    maximum.set(i, now.maximum);
    average.set(i, now.average);
    count.set(i, now.count);
    seeded.set(i, now.seeded);
    surface.setStatisticsTexts(i, generalNumberText(now.maximum), generalNumberText(now.minimum),
                               generalNumberText(now.average));
  }
};

}  // namespace

FormBG::FormBG(QObject* parent) : QObject(parent), journalFolder(defaultJournalFolder()) {
  for (QTimer* timer : {&TimerBackView, &TimerUSB_Probe}) {
    timer->setInterval(kDisplayInterval);
    timer->setSingleShot(false);
  }
  connect(&TimerBackView, &QTimer::timeout, this, &FormBG::TimerBackView_Timer);
  connect(&TimerUSB_Probe, &QTimer::timeout, this, &FormBG::TimerUSB_Probe_Timer);
}

FormBG::~FormBG() {
  // A run still going when the engine goes (the program is ending) must not outlive it.
  stopSampling();
}

Excel_OutputDB& FormBG::Excel_DB() {
  if (!excel_db_) {
    excel_db_ = std::make_unique<Excel_OutputDB>();
    excel_db_->processPendingEvents = [] { QCoreApplication::processEvents(); };
  }
  return *excel_db_;
}

ORV_USB_Probe& FormBG::probe() {
  if (!USB_Probe) {
    own_probe_ = std::make_unique<ORV_USB_Probe>();
    USB_Probe = own_probe_.get();
  }
  return *USB_Probe;
}

void FormBG::start_timer() {
  if (!device || !USB_IO || !obj_Form) return;
  Excel_OutputDB& db = Excel_DB();
  db.Param_ALL_Clear();
  db.clearFailures();
  db.objExcel = obj_Form->objExcel();
  file_name_date_.clear();
  file_name_no_.clear();
  folder_name_.clear();
  last_log_file_.clear();
  logged_rows_.store(0);
  if (device->t_LogSave_subFolder == 1) db.Get_SubFolder_Name(*device, folder_name_);
  db.csv_DB_Initialize(0, probe(), *USB_IO, *device);
  status_text_ = runStatusText(*device);
  shown_failed_file_.clear();
  shown_failed_reason_.clear();
  log_folder_.clear();
  lost_shown_.fill(false);
  if (device->t_LogSave_Enable == 1) startLog();
  // Once the log is prepared, so the window shows where it goes from the run's start.
  obj_Form->setStatusText(status_text_);
  feedSinks([&](SampleSink& sink) { sink.runStarted(device->t_ViewCh); });
  {
    std::lock_guard lock(mutex_);
    shared_.readings = DisplayReadings{};
    shared_.failedFile.clear();
    shared_.failedReason.clear();
  }
  shown_ = DisplayReadings{};
  QTimer& display = device->t_ViewCh == 4 ? TimerUSB_Probe : TimerBackView;
  display.start();
  if (obj_Form->RxFlag() == 1) {
    stop_.store(false);
    sampler_ = std::thread(&FormBG::samplingRun, this);
    // The window thread serves the windows (display refresh, clicks, boxes) until the stop
    // control clears RxFlag; passes go on beside it whatever it waits for.
    QEventLoop serving;
    QTimer watch;
    watch.setInterval(kStopWatchInterval);
    // A stop that comes while a box or dialog is open ends the passes at once; the run ends
    // once the window thread is back here.
    connect(&watch, &QTimer::timeout, &serving, [&] {
      if (obj_Form->RxFlag() == 1) return;
      stopSampling();
      serving.quit();
    });
    watch.start();
    serving.exec();
    stopSampling();
  }
  // A display event still pending would only find the run over; the window may close at once.
  TimerBackView.stop();
  TimerUSB_Probe.stop();
  feedSinks([](SampleSink& sink) { sink.runEnded(); });
  // The rows of the partly filled buffer.
  if (device->t_LogSave_Enable == 1) finishLog();
}

void FormBG::stopSampling() {
  if (!sampler_.joinable()) return;
  stop_.store(true);
  sampler_.join();
}

void FormBG::samplingRun() {
  nameThisThread("kes-sampling");
  const bool logging = device->t_LogSave_Enable == 1;
  // Without logging the devices are read on every tick for the windows and the trend.
  const int64_t period = logging ? std::max<int64_t>(0, device->t_LogSampling) : 1;
  // Every step sleeps (until the next tick, or in the wait for replies), so the priority cannot
  // starve the machine.
  raiseSamplingPriority(true);
  const bool probes = device->t_ViewCh == 4;
  const std::unique_ptr<PipeDevices> devices =
      probes ? pipeDevicesOf(probe()) : pipeDevicesOf(*USB_IO);
  PipelinedCycle cycle(*devices, period, logging);
  const auto calculate = [&] {
    if (!probes && (device->t_ViewCh == 3 || sinksWantChannelValues())) USB_IO->DataCalculation();
  };
  const PipelinedCycle::Shown onRow = [&](double timeMs) {
    calculate();
    logRow(timeMs, [&](double now_time) {
      if (probes)
        Excel_DB().Excel_AN_DataInput(probe(), *USB_IO, *device, now_time);
      else
        Excel_DB().Excel_DataInput(*USB_IO, *device, now_time);
    });
  };
  const PipelinedCycle::Shown onPass = [&](double timeMs) {
    calculate();
    feedSinks([&](SampleSink& sink) { sink.sampled(timeMs, *USB_IO, probe()); });
  };
  while (!stop_.load()) {
    cycle.step(onRow, onPass);
    publishPass();
  }
  cycle.finish(onRow);
  publishPass();
}

void FormBG::publishPass() {
  // The reply times are for the state strip, which reads them twice a second: every pass would ask
  // the library once per device for nothing.
  const auto now = std::chrono::steady_clock::now();
  const bool replyTimes = now - reply_times_taken_ >= kReplyTimesInterval;
  if (replyTimes) reply_times_taken_ = now;
  std::lock_guard lock(mutex_);
  if (device->t_ViewCh == 4)
    shared_.readings.takeProbes(probe(), replyTimes);
  else
    shared_.readings.takeDigital(*USB_IO, replyTimes);
}

void FormBG::takeReadings() {
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    shown_ = shared_.readings;
    failed =
        shown_failed_file_ != shared_.failedFile || shown_failed_reason_ != shared_.failedReason;
    if (failed) {
      shown_failed_file_ = shared_.failedFile;
      shown_failed_reason_ = shared_.failedReason;
    }
  }
  if (failed) showStatus();
}

template <typename AppendRow>
void FormBG::logRow(double now_time, AppendRow appendRow) {
  Excel_OutputDB& db = Excel_DB();
  const int32_t rows = db.Excel_DB_ArayyCounter;
  appendRow(now_time);
  if (db.Excel_DB_ArayyCounter != rows) {
    logged_rows_.fetch_add(1);
    if (journaled_) journal_->appendRow(now_time, db.lastCells());
  }
  if (db.Excel_DB_ArayyCounter > db.Excel_DB_ArayyCounter_MAX) {
    db.Excel_DB_ArayyCounter = 0;
    handOver(db.Excel_DB_ArayyCh == 1 ? 1 : 2, journaled_ ? journal_->endSegment() : QString());
    db.Excel_DB_ArayyCh = db.Excel_DB_ArayyCh == 1 ? 2 : 1;
    // Only when the writer is far behind (a full buffer's time) does the loop wait for it.
    writer_->waitFor(tickets_[db.Excel_DB_ArayyCh == 1 ? 1 : 2]);
  }
  if (writer_->hasOutcomes()) collectOutcomes();
}

void FormBG::startLog() {
  Excel_OutputDB& db = Excel_DB();
  if (!journal_) journal_ = std::make_unique<RunJournal>(journalFolder);
  if (!writer_) writer_ = std::make_unique<LogWriter>(journal_.get());
  if (journal_->folder() != journalFolder) {
    writer_.reset();
    journal_ = std::make_unique<RunJournal>(journalFolder);
    writer_ = std::make_unique<LogWriter>(journal_.get());
  }
  layout_ = std::make_shared<const LogLayout>(db.layout(probe(), *USB_IO, *device));
  writer_->startRun({file_name_date_, file_name_no_});
  journaled_ = layout_->format == 1 || layout_->format == 2;
  log_folder_ = logOutputFolder(db.naming, *device, folder_name_);
  if (journaled_) journal_->startRun(*layout_, log_folder_);
  // Before the first pass: the sampling thread must not stop to take a workbook buffer's memory.
  if (layout_->format == 1) {
    db.bufferTable(1).prepare();
    db.bufferTable(2).prepare();
  }
}

void FormBG::handOver(int32_t Output_ch, const QString& segment) {
  Excel_OutputDB& db = Excel_DB();
  LogWriter::Job job;
  job.layout = layout_;
  job.moment = db.naming.clock();
  job.folder = logOutputFolder(db.naming, *device, folder_name_);
  job.segment = segment;
  if (layout_->format == 1) {
    LogTable& table = db.bufferTable(Output_ch);
    job.rows = &table;
    if (db.spreadsheetAvailable(*device))
      job.clearRows = [&table] { table.clear(LogTable::kRows - 1, LogTable::kColumns - 1); };
    else
      job.refusal = QStringLiteral("no spreadsheet application is running");
  } else {
    StringBuilder& text = db.bufferText(Output_ch);
    job.rows = &text;
    job.clearRows = [&text] { text.AllClear(); };
  }
  tickets_[Output_ch == 1 ? 1 : 2] = writer_->submit(std::move(job));
}

void FormBG::finishLog() {
  Excel_OutputDB& db = Excel_DB();
  handOver(db.Excel_DB_ArayyCh, journaled_ ? journal_->endRun() : QString());
  writer_->drain();
  collectOutcomes();
  const LogFileNames names = writer_->names();
  file_name_date_ = names.date;
  file_name_no_ = names.number;
}

void FormBG::collectOutcomes() {
  Excel_OutputDB& db = Excel_DB();
  for (const LogOutcome& outcome : writer_->takeOutcomes()) {
    if (outcome.written()) {
      last_log_file_ = outcome.path;
      continue;
    }
    db.recordFailure(outcome.path, outcome.failure);
    // After the run the window reports every failure itself; during it the status line must
    // (the display refresh takes the file with the next pass's readings).
    std::lock_guard lock(mutex_);
    shared_.failedFile = outcome.path;
    shared_.failedReason = outcome.failure;
  }
}

bool FormBG::showLost(int16_t i, bool lost) {
  const auto index = static_cast<std::size_t>(i);
  if (index >= lost_shown_.size() || lost_shown_[index] == lost) return lost;
  lost_shown_[index] = lost;
  obj_Form->setDeviceLost(i, lost);
  showStatus();
  return lost;
}

void FormBG::showStatus() {
  QString text = status_text_;
  QString lost;
  for (std::size_t i = 0; i < lost_shown_.size(); ++i)
    if (lost_shown_[i]) lost += QStringLiteral(" ch") + QString::number(i);
  if (!lost.isEmpty()) text += QStringLiteral("　応答なし:") + lost;
  if (!shown_failed_file_.isEmpty())
    text += QStringLiteral("　ログ出力失敗: ") + QFileInfo(shown_failed_file_).fileName() +
            QStringLiteral(" (") + shown_failed_reason_ + u')';
  obj_Form->setStatusText(text);
}

void FormBG::addSampleSink(std::shared_ptr<SampleSink> sink) {
  if (!sink) return;
  std::lock_guard lock(mutex_);
  shared_.addedSinks.push_back(std::move(sink));
  sinks_added_.store(true);
}

template <typename Call>
void FormBG::feedSinks(Call call) {
  if (sinks_added_.exchange(false)) {
    std::lock_guard lock(mutex_);
    for (std::shared_ptr<SampleSink>& sink : shared_.addedSinks) sinks_.push_back(std::move(sink));
    shared_.addedSinks.clear();
  }
  if (sinks_.empty()) return;
  std::erase_if(sinks_, [](const std::shared_ptr<SampleSink>& sink) { return !sink->isOpen(); });
  for (const std::shared_ptr<SampleSink>& sink : sinks_) call(*sink);
}

bool FormBG::sinksWantChannelValues() const {
  return std::any_of(sinks_.begin(), sinks_.end(), [](const std::shared_ptr<SampleSink>& sink) {
    return sink->isOpen() && sink->wantsChannelValues();
  });
}

void FormBG::TimerBackView_Timer() {
  TimerBackView.stop();
  if (obj_Form->RxFlag() != 1) return;
  takeReadings();
  const bool values = device->t_ViewCh == 3;
  StatisticsArrays<17> statistics{USB_IO->USBIO_ValueMIN, USB_IO->USBIO_ValueMAX,
                                  USB_IO->USBIO_ValueAVG, USB_IO->USBIO_ValueAVG_count,
                                  USB_IO->USBIO_ValueSeeded};
  forEachConnected(shown_.ioSlots, shown_.ioDevices, [&](int16_t i) {
    // A lost device's bits and value are not shown as if live; its statistics keep their values.
    const bool lost = showLost(i, shown_.ioLost[static_cast<std::size_t>(i)]);
    for (int16_t b = static_cast<int16_t>(8 * i); b < 8 * i + 8; ++b) {
      // bit_turn swaps which state of the bit lights the LED.
      const bool lit = !lost && (shown_.bits.get(b) == 1) != (device->bit_turn.get(b) == 1);
      obj_Form->setBitLedColor(b, lost ? kLostLed : lit ? device->bit_LEDColor.get(b) : kDarkLed);
    }
    if (!values) return;
    if (lost) return obj_Form->setValueText(i, kLostValue);
    const double value = shown_.values.get(i);
    obj_Form->setValueText(i, generalNumberText(value));
    // Statistics take only values read: a pass that failed leaves them as they were.
    if (device->usbio_analysis.get(i) == 1 && shown_.valueRead[static_cast<std::size_t>(i)])
      statistics.refresh(i, value, *obj_Form);
  });
  if (obj_Form->RxFlag() == 1) TimerBackView.start();
}

void FormBG::TimerUSB_Probe_Timer() {
  TimerUSB_Probe.stop();
  if (obj_Form->RxFlag() != 1) return;
  if (device->t_ViewCh == 4) {
    takeReadings();
    ORV_USB_Probe& probes = probe();
    StatisticsArrays<49> statistics{probes.USBProbe_ValueMIN, probes.USBProbe_ValueMAX,
                                    probes.USBProbe_ValueAVG, probes.USBProbe_ValueAVG_count,
                                    probes.USBProbe_ValueSeeded};
    forEachConnected(shown_.probeSlots, shown_.probeDevices, [&](int16_t j) {
      const bool lost = showLost(j, shown_.probeLost[static_cast<std::size_t>(j)]);
      for (int16_t k = 0; k < shown_.probeInputs; ++k) {
        const auto i = static_cast<int16_t>(shown_.probeInputs * j + k);
        if (!shown_.pinValues.valid(i)) break;
        if (lost) {
          obj_Form->setValueText(i, kLostValue);
          continue;
        }
        const double value = shown_.pinValues.get(i);
        obj_Form->setValueText(i, generalNumberText(value));
        if (probes.AN_pin_analysis.get(i) == 1 && shown_.probeRead[static_cast<std::size_t>(j)])
          statistics.refresh(i, value, *obj_Form);
      }
    });
  }
  if (obj_Form->RxFlag() == 1) TimerUSB_Probe.start();
}

}  // namespace kestrine
