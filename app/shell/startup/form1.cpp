#include "shell/startup/form1.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSessionManager>
#include <cstdio>

#include "common/maker_library.h"
#include "common/program_folder.h"
#include "common/spreadsheet_application.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "dialogs/dialogs.h"
#include "logging/journal_recovery.h"
#include "logging/run_journal.h"
#include "publish/mqtt_publisher.h"
#include "publish/publish_dialog.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "settings/startup_rules.h"
#include "shell/form2.h"
#include "shell/form_help.h"
#include "shell/form_version.h"
#include "shell/library_check.h"
#include "shell/session_end.h"
#include "views/message_box.h"
#include "views/monitor_views.h"

namespace kestrine {

namespace {

// How often a session end tries again to close the monitor window while a run winds down, and
// how long it waits before it saves the settings without the window's consent.
constexpr int kEndRetryMs = 20;
constexpr int kEndGiveUpAttempts = 250;

}  // namespace

Form1::Form1() : form2_(std::make_unique<Form2>()) {
  end_timer_.setInterval(kEndRetryMs);
  connect(&end_timer_, &QTimer::timeout, this, &Form1::pursueEnd);
}

Form1::~Form1() {
  HelpWizard::Unload();
  HelpWizard::setOwner(nullptr, nullptr);
  // The windows refer to the engine and the device objects: they go first.
  for (auto& window : monitor_windows_) window.reset();
  form_bg_.reset();
  publisher_.reset();
}

bool Form1::Load() {
  // A session that ends during the start-up ends the program as soon as it can.
  connect(new SessionEndWatcher(this), &SessionEndWatcher::endRequested, this, &Form1::requestEnd);
#ifndef QT_NO_SESSIONMANAGER
  // A desktop session that ends through its session manager may take the display away before
  // the run has wound down: the settings are saved at once, then the program ends as on a signal.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    if (past_library_check_ && !unloaded_) saveSettings();
    requestEnd();
  });
#endif

  device = std::make_unique<ELM327_Info>();
  device->Param_ALL_Clear();
  USB_Probe = std::make_unique<ORV_USB_Probe>();
  USB_Probe->Param_ALL_Clear();

  if (LibraryCheck(*device) < kLibrariesOk) return false;
  past_library_check_ = true;

  QStringList notes;
  files_.Config_Read(*device, &notes);

  form2_->setWindowTitle(device->Application_title);
  form2_->Lb_msg->setText(QStringLiteral("デバイスの初期処理中"));
  form2_->ProgressBar1->setValue(0);
  form2_->showCentred();
  QCoreApplication::processEvents();

  orv100::ow_timeGetTime();

  files_.ChSet_Read(*device, &notes);
  files_.AnSet_Read(*USB_Probe, &notes);
  files_.Units_Read(*device, &notes);
  noteSettings(notes);

  setProgress(15);
  setProgress(45);

  if (!USB_IO) USB_IO = std::make_unique<USB_IO_IF>();
  USB_IO->Param_ALL_Clear();
  USB_IO->openDevice();

  setProgress(70);

  USB_Probe->openDevice();

  setProgress(90);
  form2_->hide();

  applySpreadsheetTest(*device, SpreadsheetApplication::Available());

  // Publishing holds back the segments it has not published before the recovery deletes any.
  startPublishing();
  // Before any run can add to the journal: what an earlier run left there becomes log files.
  const JournalRecovery recovery =
      recoverJournal(defaultJournalFolder(), QDateTime::currentDateTime());
  if (!recovery.written.isEmpty()) emit journalRecovered(recovery.written);

  device->t_ViewCh = firstViewCh(device->t_ViewCh);
  form_bg_ = std::make_unique<FormBG>();
  MonitorWindow* window = monitorWindow(device->t_ViewCh);
  if (window) window->show();
  if (const QString notice = journalRecoveryText(recovery); !notice.isEmpty()) {
    // The same words on stderr, for a start without a screen or a log of the session.
    std::fprintf(stderr, "kestrine: %s\n",
                 QString(notice)
                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                     .toLocal8Bit()
                     .constData());
    // Told once, over the window, once it is up.
    QTimer::singleShot(0, this, [this, notice] {
      showMessageBox({activeMonitorWindow(), QMessageBox::Information, device->Application_title,
                      notice, QMessageBox::Ok});
    });
  }
  started_ = true;
  emit started();
  return true;
}

void Form1::setProgress(int value) {
  form2_->ProgressBar1->setValue(value);
  QCoreApplication::processEvents();
}

void Form1::QueryUnload() {
  if (unloaded_) return;
  unloaded_ = true;
  if (!past_library_check_) return;
  if (USB_IO && USB_IO->FindDevice > 0) USB_IO->closeAllDevice();
  saveSettings();
}

void Form1::saveSettings() {
  files_.Config_Write(*device);
  files_.ChSet_Write(*device);
  files_.AnSet_Write(*USB_Probe);
}

AppObjects Form1::appObjects() const {
  return AppObjects{device.get(), USB_IO.get(), USB_Probe.get(), form_bg_.get()};
}

MonitorWindow* Form1::monitorWindow(int viewCh) {
  const int index = firstViewCh(viewCh) - 1;
  std::unique_ptr<MonitorWindow>& window = monitor_windows_[static_cast<std::size_t>(index)];
  if (!window) {
    window = createMonitorWindow(index + 1, appObjects(), *this);
    window->setPublishStatusSource(publishStatusSource());
    showSettingsNotes();
    // A monitor window that loads becomes the help and about windows' obj_Form.
    HelpWizard::setOwner(window.get(), device.get());
  }
  return window.get();
}

void Form1::noteSettings(const QStringList& notes) {
  for (const QString& note : notes)
    std::fprintf(stderr, "kestrine: %s\n", note.toLocal8Bit().constData());
  settings_notes_ << notes;
}

void Form1::showSettingsNotes() {
  QStringList notes = settings_notes_;
  if (!publish_note_.isEmpty()) notes << publish_note_;
  for (auto& monitor : monitor_windows_)
    if (monitor) monitor->setSettingsNotes(notes);
}

void Form1::startPublishing() {
  publisher_.reset();
  publish::Reason refused;
  const publish::PublishSettings settings =
      publish::loadPublishSettings(publish::defaultPublishConfPath(), &refused);
  const QString note =
      refused.isEmpty() ? QString() : refused.shown + QStringLiteral(" (配信しません)");
  if (note != publish_note_) {
    publish_note_ = note;
    if (!note.isEmpty())
      std::fprintf(stderr, "kestrine: %s (%s)\n", note.toLocal8Bit().constData(),
                   refused.system.toLocal8Bit().constData());
    showSettingsNotes();
  }
  if (!settings.enabled()) return;
  publisher_ = std::make_unique<publish::MqttPublisher>(
      settings, defaultJournalFolder(), settingsFolder() + QStringLiteral("/publish"));
  publisher_->start();
}

void Form1::openPublishSetting(MonitorWindow& window) {
  publish::PublishDialog dialog(publish::defaultPublishConfPath(), &window);
  if (dialog.exec() != QDialog::Accepted) return;
  startPublishing();
  for (auto& monitor : monitor_windows_)
    if (monitor) monitor->setPublishStatusSource(publishStatusSource());
}

std::function<publish::PublishState()> Form1::publishStatusSource() const {
  if (!publisher_) return {};
  return [status = publisher_->sharedStatus()] { return status->snapshot(); };
}

MonitorWindow* Form1::activeMonitorWindow() const {
  for (const auto& window : monitor_windows_)
    if (window && window->isVisible()) return window.get();
  if (!device) return nullptr;
  return monitor_windows_[static_cast<std::size_t>(firstViewCh(device->t_ViewCh) - 1)].get();
}

void Form1::openCommonSetting(MonitorWindow& window) {
  kestrine::openCommonSetting(window, *this);
}

void Form1::openChannelSetting(MonitorWindow& window) {
  kestrine::openChannelSetting(window);
}

void Form1::openFlashWrite(MonitorWindow& window) {
  kestrine::openFlashWrite(window);
}

void Form1::openVersion(MonitorWindow& window) {
  if (!form_version_) form_version_ = std::make_unique<FormVersion>(*device);
  form_version_->showFor(&window);
}

void Form1::unloadAll(MonitorWindow& window) {
  end_timer_.stop();
  // The windows are put away here and destroyed with the start-up form once the event loop has
  // ended: a run that was just stopped may still be returning below this close request.
  const auto unload = [](QWidget* form) {
    if (form) form->hide();
    QCoreApplication::processEvents();
  };
  unload(form2_.get());
  if (form_bg_) {
    form_bg_->TimerBackView.stop();
    form_bg_->TimerUSB_Probe.stop();
  }
  QCoreApplication::processEvents();
  unload(form_version_.get());
  unload(HelpWizard::helpWindow());
  for (const auto& other : monitor_windows_)
    if (other && other.get() != &window) unload(other.get());
  QueryUnload();
  QCoreApplication::quit();
}

void Form1::requestEnd() {
  if (end_timer_.isActive() || unloaded_) return;
  // A box opened from inside pursueEnd (a dialog's message as it closes) holds the end timer's
  // event up: boxes are answered from their own loop instead.
  answerModalBoxes(this);
  end_attempts_ = 0;
  end_timer_.start();
  pursueEnd();
}

void Form1::pursueEnd() {
  // A modal box (a message, the library check's report) would hold the close up: it is answered
  // as by its escape key.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    answerModalBox(modal);
    return;
  }
  if (!started_) return;
  MonitorWindow* window = activeMonitorWindow();
  if (window && window->RxFlag() == 1) {
    // The run ends at the loop's next test and writes its last rows; the close comes after.
    window->forceStop();
    return;
  }
  if (window) window->close();
  if (unloaded_) return;
  if (++end_attempts_ < kEndGiveUpAttempts) return;
  // The window keeps refusing: the settings are saved all the same before the program ends.
  end_timer_.stop();
  QueryUnload();
  QCoreApplication::quit();
}

}  // namespace kestrine
