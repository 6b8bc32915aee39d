#include "form_bg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/maker_library.h"
#include "common/number_format.h"
#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/log_output.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "sampling/monitor_surface.h"
#include "sampling/sample_sink.h"
#include "sampling/statistics.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

constexpr int kDisplayInterval = 30;
constexpr int32_t kDarkLed = 0x1E1E1E;
// What the value labels of a lost device show.
const QString kLostValue = QStringLiteral("---");
// Longest sleep of a loop that reads no device; the display timer wakes it sooner anyway.
constexpr int kIdleWakeLimit = 30;

QString runStatusText(const ELM327_Info& device) {
  if (device.t_LogSave_Enable != 1) return QStringLiteral("通信中");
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
  // Only wakes a loop that sleeps; precise so log rows stay on their period.
  wake_timer_.setSingleShot(true);
  wake_timer_.setTimerType(Qt::PreciseTimer);
}

FormBG::~FormBG() = default;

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
  // Not 0: the clock counts from boot, so within a period of the boot a run's first pass would
  // log nothing.
  last_logged_time_ = -std::numeric_limits<double>::infinity();
  if (device->t_LogSave_subFolder == 1) db.Get_SubFolder_Name(*device, folder_name_);
  db.csv_DB_Initialize(0, probe(), *USB_IO, *device);
  status_text_ = runStatusText(*device);
  failure_note_.clear();
  last_log_file_.clear();
  lost_shown_.fill(false);
  obj_Form->setStatusText(status_text_);
  if (device->t_LogSave_Enable == 1) startLog();
  // Taken after the log is prepared, so preparing it does not count as run time.
  run_start_time_ = orv100::ow_timeGetTime();
  feedSinks([&](SampleSink& sink) { sink.runStarted(device->t_ViewCh); });
  if (device->t_ViewCh == 4) {
    TimerUSB_Probe.start();
    sampling_loop_probe();
  } else {
    TimerBackView.start();
    sampling_loop_usbio();
  }
  // A display event still pending would only find the run over; the window may close at once.
  TimerBackView.stop();
  TimerUSB_Probe.stop();
  feedSinks([](SampleSink& sink) { sink.runEnded(); });
  // The rows of the partly filled buffer.
  if (device->t_LogSave_Enable == 1) finishLog();
}

void FormBG::sampling_loop_usbio() {
  while (obj_Form->RxFlag() == 1) {
    const double t = orv100::ow_timeGetTime();
    USB_IO->ReciveData();
    USB_IO->reattachLost();
    if (device->t_ViewCh == 3 || sinksWantChannelValues()) USB_IO->DataCalculation();
    if (device->t_LogSave_Enable == 1) {
      logSample(t,
                [&](double now_time) { Excel_DB().Excel_DataInput(*USB_IO, *device, now_time); });
    }
    feedSinks([&](SampleSink& sink) { sink.sampled(t - run_start_time_, *USB_IO, probe()); });
    yieldPass(anyAnswering(*USB_IO));
  }
}

void FormBG::sampling_loop_probe() {
  ORV_USB_Probe& probes = probe();
  while (obj_Form->RxFlag() == 1) {
    const double t = orv100::ow_timeGetTime();
    probes.ReciveData();
    probes.reattachLost();
    probes.DataCalculation();
    if (device->t_LogSave_Enable == 1) {
      logSample(t, [&](double now_time) {
        Excel_DB().Excel_AN_DataInput(probes, *USB_IO, *device, now_time);
      });
    }
    feedSinks([&](SampleSink& sink) { sink.sampled(t - run_start_time_, *USB_IO, probes); });
    yieldPass(anyAnswering(probes));
  }
}

template <typename AppendRow>
void FormBG::logSample(double t, AppendRow appendRow) {
  // The last row's time, not last + period: a late row pushes the next one back.
  if (t - last_logged_time_ < static_cast<double>(device->t_LogSampling)) return;
  last_logged_time_ = t;
  Excel_OutputDB& db = Excel_DB();
  const int32_t rows = db.Excel_DB_ArayyCounter;
  const double now_time = t - run_start_time_;
  appendRow(now_time);
  if (journaled_ && db.Excel_DB_ArayyCounter != rows) journal_->appendRow(now_time, db.lastCells());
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
  if (journaled_) journal_->startRun(*layout_, logOutputFolder(db.naming, *device, folder_name_));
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
    // After the run the window reports every failure itself; during it the status line must.
    failure_note_ = QStringLiteral("　ログ出力失敗: ") + QFileInfo(outcome.path).fileName() +
                    QStringLiteral(" (") + outcome.failure + u')';
    if (obj_Form->RxFlag() == 1) showStatus();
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
  obj_Form->setStatusText(text + failure_note_);
}

void FormBG::yieldPass(bool readsDevice) {
  if (readsDevice) {
    QCoreApplication::processEvents();
    return;
  }
  // Nothing paces the loop: sleep until an event arrives or the next log row is due. At least
  // 1 ms, the clock's step, so a period of 0 does not spin either.
  int wait = kIdleWakeLimit;
  if (device->t_LogSave_Enable == 1) {
    const double due = last_logged_time_ + device->t_LogSampling - orv100::ow_timeGetTime();
    wait = static_cast<int>(std::clamp(std::ceil(due), 1.0, static_cast<double>(wait)));
  }
  wake_timer_.start(wait);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wake_timer_.stop();
}

void FormBG::addSampleSink(std::shared_ptr<SampleSink> sink) {
  if (sink) sinks_.push_back(std::move(sink));
}

template <typename Call>
void FormBG::feedSinks(Call call) {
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
  const bool values = device->t_ViewCh == 3;
  StatisticsArrays<17> statistics{USB_IO->USBIO_ValueMIN, USB_IO->USBIO_ValueMAX,
                                  USB_IO->USBIO_ValueAVG, USB_IO->USBIO_ValueAVG_count,
                                  USB_IO->USBIO_ValueSeeded};
  forEachConnected(USB_IO->HidCh, USB_IO->max_device, [&](int16_t i) {
    // A lost device's bits and value are not shown as if live; its statistics keep their values.
    const bool lost = showLost(i, USB_IO->isLost(i));
    for (int16_t b = static_cast<int16_t>(8 * i); b < 8 * i + 8; ++b) {
      // bit_turn swaps which state of the bit lights the LED.
      const bool lit =
          !lost && (USB_IO->USBIO_J1_MakeData_Bit.get(b) == 1) != (device->bit_turn.get(b) == 1);
      obj_Form->setBitLedColor(b, lit ? device->bit_LEDColor.get(b) : kDarkLed);
    }
    if (!values) return;
    if (lost) return obj_Form->setValueText(i, kLostValue);
    const double value = USB_IO->USBIO_Value.get(i);
    obj_Form->setValueText(i, generalNumberText(value));
    if (device->usbio_analysis.get(i) == 1) statistics.refresh(i, value, *obj_Form);
  });
  if (obj_Form->RxFlag() == 1) TimerBackView.start();
}

void FormBG::TimerUSB_Probe_Timer() {
  TimerUSB_Probe.stop();
  if (obj_Form->RxFlag() != 1) return;
  if (device->t_ViewCh == 4) {
    ORV_USB_Probe& probes = probe();
    StatisticsArrays<49> statistics{probes.USBProbe_ValueMIN, probes.USBProbe_ValueMAX,
                                    probes.USBProbe_ValueAVG, probes.USBProbe_ValueAVG_count,
                                    probes.USBProbe_ValueSeeded};
    forEachConnected(probes.HidCh, probes.max_device, [&](int16_t j) {
      const bool lost = showLost(j, probes.isLost(j));
      for (int16_t k = 0; k < probes.max_input; ++k) {
        const auto i = static_cast<int16_t>(probes.max_input * j + k);
        if (!probes.USBProbe_Value.valid(i)) break;
        if (lost) {
          obj_Form->setValueText(i, kLostValue);
          continue;
        }
        const double value = probes.USBProbe_Value.get(i);
        obj_Form->setValueText(i, generalNumberText(value));
        if (probes.AN_pin_analysis.get(i) == 1) statistics.refresh(i, value, *obj_Form);
      }
    });
  }
  if (obj_Form->RxFlag() == 1) TimerUSB_Probe.start();
}

}  // namespace kestrine
