/*
 * Builds the shared part of a monitor window and drives a run from the start control to the stop
 * control. A subclass calls buildCommon, adds its own controls and then calls load, which ties the
 * engine to the window and fills it from the settings. The start control stays inside the engine's
 * start_timer until the run is over, and the stop control is handled during that call. rx_flag_
 * and in_run_ decide whether the window may close and where its states are read from, and
 * refreshStates gathers those states for the strip.
 */
#include "views/monitor_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <cstdio>

#include "common/spreadsheet_application.h"
#include "common/system_reason.h"
#include "common/trim_spaces.h"
#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/run_journal.h"
#include "look/fonts.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "trend/trend_window.h"
#include "views/button_pictures.h"
#include "views/message_box.h"
#include "views/monitor_controls.h"
#include "views/monitor_rules.h"
#include "views/state_strip.h"
#include "views/status_line.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int32_t kCommentIdleBack = 0xB4B4B4;
constexpr int32_t kCommentIdleText = 0x000000;
constexpr int32_t kCommentRunText = 0xC0C0C0;
constexpr int32_t kDeviceOpen = 0x00FF00;
constexpr int32_t kDeviceAbsent = 0x646464;
// Magenta: a device that was there and stopped answering must pass neither for an absent one
// (grey) nor for a working one (green). Red or amber beside green is what red-green colour
// blindness confuses, and red looks dark grey to some; magenta stays apart from both for them too.
constexpr int32_t kDeviceLost = 0xFF00FF;

// These set how many presence LEDs buildCommon creates, and so the highest index the LED functions
// accept. With eight bits per device, 16 digital devices match bit LEDs 0 to 127.
constexpr int kDigitalDevices = 16;
constexpr int kAnalogDevices = 8;

// What a lost device's name and value controls are written in: its LED's magenta.
constexpr int32_t kLostText = 0xFF00FF;
// How often the strip reads the states again, and how often a changed count alone goes to stderr.
constexpr int kStateInterval = 500;
// In milliseconds, like the interval above: a count that changes at every timer tick reaches
// stderr about once in twenty ticks.
constexpr int64_t kCountPrintInterval = 10000;
// Dynamic property in which a control keeps its normal text colour while it wears the lost look.
// The property is valid only during that time, so it also serves as the mark that the look is on.
const char* const kLiveColour = "kestrineLiveColour";

// Set while the accepted close request unloads the other windows: their own close requests
// must not start a second unload.
bool unloadingAll = false;

}  // namespace

// Typing stops at kMaxCommentLength characters, while a longer comment from the settings file is
// still shown in full and can be shortened.
class CommentLengthLimit : public QValidator {
 public:
  explicit CommentLengthLimit(QLineEdit* box) : QValidator(box) {
    // The limit follows the text down. A loaded comment of 60 characters sets it to 60; after five
    // deletions it is 55 and the text cannot grow past that again; from 50 characters down it
    // stays at 50.
    connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { allow(text); });
  }

  // Called before the window shows a text itself, so that the box accepts it as valid.
  void allow(const QString& text) { limit_ = std::max<qsizetype>(kMaxCommentLength, text.size()); }

  // Never answers Intermediate, so an edit that would pass the limit is refused at once and the
  // box keeps its earlier text.
  State validate(QString& input, int&) const override {
    return input.size() <= limit_ ? Acceptable : Invalid;
  }

 private:
  qsizetype limit_ = kMaxCommentLength;
};

// A separator keeps its caption "-", but draws a plain line as menu separators do; the style
// would draw a separator with a caption as a titled section.
class MonitorMenu : public QMenu {
 public:
  using QMenu::QMenu;

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    // The base call fills in the option's text, so it has to run before the text is cleared. Only
    // the option changes; the action keeps its caption.
    QMenu::initStyleOption(option, action);
    if (action->isSeparator()) option->text.clear();
  }
};

MonitorWindow::MonitorWindow(int viewCh, const AppObjects& objects, MonitorCommands& commands)
    : view_ch_(viewCh), objects_(objects), form_bg_(objects.formBG), commands_(commands) {
  setWindowIcon(kestrineIcon());
  setFont(gothicFont(9));
}

// The engine may already point to another monitor window, which called wireEngine later; only a
// pointer to this window is cleared. form_bg_ is a QPointer and turns null by itself if the engine
// is destroyed first.
MonitorWindow::~MonitorWindow() {
  if (form_bg_ && form_bg_->obj_Form == this) form_bg_->obj_Form = nullptr;
}

// This accessor and the two below dereference without a check, so the matching pointer in
// AppObjects must be set before anything uses them.
ELM327_Info& MonitorWindow::device() const {
  return *objects_.device;
}
USB_IO_IF& MonitorWindow::USB_IO() const {
  return *objects_.USB_IO;
}
ORV_USB_Probe& MonitorWindow::USB_Probe() const {
  return *objects_.USB_Probe;
}

// Creates the controls without filling them; texts, colours from the settings and button states
// come with load. The controls are children of the window or of client_, so Qt deletes them and
// the member pointers own nothing.
void MonitorWindow::buildCommon(const CommonLayout& layout) {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  setBackColor(client_, kWindowBack);
  setCentralWidget(client_);
  // Under the window's controls: the state strip.
  strip_ = new StateStrip(this);
  setStatusBar(strip_);
  buildMenus();

  const QSize clientPixels = twipsSize(layout.client.width(), layout.client.height());
  using Border = CommonLayout::Border;
  switch (layout.border) {
    case Border::FixedSingle:
      setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                     Qt::WindowCloseButtonHint);
      break;
    case Border::None:
      // A tool window stays out of the task bar.
      setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
      break;
    case Border::Sizable:
      break;
  }
  if (layout.border == Border::Sizable) {
    // Sized once the strip has its texts (load).
    sizable_client_ = clientPixels;
  } else {
    // With the client area fixed and the layout held to its size hint, the window cannot be
    // resized by hand but still grows in height when the strip wraps to another line.
    client_->setFixedSize(clientPixels);
    // The strip never widens the window: its items wrap to more lines instead.
    strip_->setFixedWidth(clientPixels.width());
    this->layout()->setSizeConstraint(QLayout::SetFixedSize);
  }

  pic_connect_ = new PictureBox(client_);
  pic_connect_->setObjectName(QStringLiteral("Pic_Connect"));
  pic_connect_->actAsButton();
  pic_connect_->setAccessibleName(QStringLiteral("開始"));
  pic_connect_->setToolTip(QStringLiteral("開始 (Space)"));
  pic_connect_->setGeometry(twipsRect(layout.connect.x(), layout.connect.y(), 870, 405));
  connect(pic_connect_, &PictureBox::clicked, this, &MonitorWindow::startControl);
  pic_disconnect_ = new PictureBox(client_);
  pic_disconnect_->setObjectName(QStringLiteral("Pic_Disconnect"));
  pic_disconnect_->actAsButton();
  pic_disconnect_->setAccessibleName(QStringLiteral("停止"));
  pic_disconnect_->setToolTip(QStringLiteral("停止"));
  pic_disconnect_->setGeometry(twipsRect(layout.disconnect.x(), layout.disconnect.y(), 885, 405));
  connect(pic_disconnect_, &PictureBox::clicked, this, &MonitorWindow::stopControl);

  const int devices = isAnalog() ? kAnalogDevices : kDigitalDevices;
  for (int id = 0; id < devices; ++id) {
    // Position of a presence LED in twips. ID 5 is the last of the first row, at firstRowX + 825
    // and y 135. ID 13 gives column (13 - 6) % 5 = 2 and row 1 + 7 / 5 = 2, so it sits at
    // otherRowsX + 330 and y 285.
    const bool firstRow = id < 6;
    const int column = firstRow ? id : (id - 6) % 5;
    const int row = firstRow ? 0 : 1 + (id - 6) / 5;
    const int x = (firstRow ? layout.ledFirstRowX : layout.ledOtherRowsX) + 165 * column;
    device_leds_.push_back(makeColourBox(client_, controlName("Pic_DeviceLED", id),
                                         QRect(x, 135 + 75 * row, 120, 60), kDeviceAbsent));
  }

  tb_status_ = new StatusLine(client_);
  tb_status_->setObjectName(QStringLiteral("TB_Status"));
  tb_status_->setGeometry(twipsRect(layout.status));
  tb_status_->setFrame(false);
  tb_status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setForeColor(tb_status_, layout.statusTextColour);
  setBackColor(tb_status_, kDarkBox);
  tb_log_comment_ = makeTextBox(client_, QStringLiteral("TB_LogComment"), layout.comment,
                                kCommentIdleText, kCommentIdleBack, true, QString());
  tb_log_comment_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  comment_limit_ = new CommentLengthLimit(tb_log_comment_);
  tb_log_comment_->setValidator(comment_limit_);
  tb_log_comment_->setAccessibleName(QStringLiteral("ログコメント"));

  // Only created here: showEvent starts the timer and hideEvent stops it, so a hidden window does
  // not poll the states.
  state_timer_ = new QTimer(this);
  state_timer_->setInterval(kStateInterval);
  connect(state_timer_, &QTimer::timeout, this, &MonitorWindow::refreshStates);
}

// Each menu is also kept in menus_, the list through which showMenus hides them for a run. A menu
// added without addMenu would stay reachable while the sampling thread owns the devices.
void MonitorWindow::buildMenus() {
  const auto addMenu = [this](const char* name, const QString& caption) {
    QMenu* menu = new MonitorMenu(caption, this);
    menuBar()->addMenu(menu);
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name));
    menus_.push_back(menu);
    return menu;
  };
  const auto addCommand = [this](QMenu* menu, const char* name, const QString& caption,
                                 auto&& command) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, command);
  };

  QMenu* file = addMenu("menu_file", QStringLiteral("ファイル(&F)"));
  addCommand(file, "menu_file_close", QStringLiteral("終了(&X)"), [this] { close(); });

  QMenu* tool = addMenu("menu_tool", QStringLiteral("ツール(&T)"));
  addCommand(tool, "menu_common_setting", QStringLiteral("共通設定"),
             [this] { commands_.openCommonSetting(*this); });
  addCommand(tool, "menu_opt_function1",
             isAnalog() ? QStringLiteral("Ch設定 （アナログ入力）") : QStringLiteral("Ch設定"),
             [this] { commands_.openChannelSetting(*this); });
  QAction* bar = tool->addSeparator();
  bar->setObjectName(QStringLiteral("menu_opt_bar1"));
  bar->setText(QStringLiteral("-"));
  addCommand(
      tool, "menu_opt_search",
      isAnalog() ? QStringLiteral("デバイス再検索 ") : QStringLiteral("デバイス再検索 （USB-IO）"),
      [this] { searchDevices(); });
  if (!isAnalog()) {
    addCommand(tool, "menu_opt_write_usbio", QStringLiteral("マイコン設定書込 (USB-IO)"),
               [this] { commands_.openFlashWrite(*this); });
  }
  // Reads the members when it is triggered, not when the menu is built, so the trend window gets
  // the engine pointer as it is then. The menu entry and the shortcut share it.
  const auto openTrend = [this] {
    trend::openTrendWindow(
        {objects_.device, objects_.USB_IO, objects_.USB_Probe, form_bg_, view_ch_}, this);
  };
  // The text after the tab is only displayed in the shortcut column. Giving this action the real
  // shortcut as well would make Ctrl+T ambiguous with the window's own action below.
  addCommand(tool, "menu_trend", QStringLiteral("トレンド\tCtrl+T"), openTrend);
  // The menus are hidden during a run, when the trend is wanted most: the shortcut belongs to
  // the window, not to the menu entry, which only names it.
  auto* trendKey = new QAction(this);
  trendKey->setObjectName(QStringLiteral("key_trend"));
  trendKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  trendKey->setShortcutContext(Qt::WindowShortcut);
  connect(trendKey, &QAction::triggered, this, openTrend);
  addAction(trendKey);
  addCommand(tool, "menu_publish_setting", QStringLiteral("配信設定"),
             [this] { commands_.openPublishSetting(*this); });

  QMenu* help = addMenu("menu_help", QStringLiteral("ヘルプ(&H)"));
  addCommand(help, "menu_help_version", QStringLiteral("バージョン情報(&A)"),
             [this] { commands_.openVersion(*this); });
}

// The order matters. Set_FormView fills the strip, whose height for the given width is then part
// of the window's height, and the centring needs the final size.
void MonitorWindow::load() {
  wireEngine();
  Set_FormView();
  if (sizable_client_.isValid())
    resize(sizable_client_.width(), sizable_client_.height() + menuBar()->sizeHint().height() +
                                        strip_->heightForWidth(sizable_client_.width()));

  // Centred on the screen once its size is known.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Applies pending layout changes now; without it size() could still be the size from before
    // the texts were set, and the window would be placed off centre.
    layout()->activate();
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Also runs at the start of each run, so it must stay harmless when repeated: it only assigns
// pointers. The engine's probe pointer is left untouched by a digital window.
void MonitorWindow::wireEngine() {
  if (!form_bg_) return;
  form_bg_->device = objects_.device;
  form_bg_->USB_IO = objects_.USB_IO;
  if (isAnalog()) form_bg_->USB_Probe = objects_.USB_Probe;
  form_bg_->obj_Form = this;
}

// Can run again on a window already in use, to take over changed settings. It leaves the stop
// control disabled, and the start control enabled only if a device was found.
void MonitorWindow::Set_FormView() {
  setWindowTitle(caption());
  View_DeviceLED();
  comment_limit_->allow(device().t_LogComment);
  showFromStart(tb_log_comment_, device().t_LogComment);
  setBackColor(tb_log_comment_, kCommentIdleBack);
  applySettings();
  // The settings just gave the controls their live colours; a device still lost takes its look
  // again over them.
  const int devices = isAnalog() ? kAnalogDevices : kDigitalDevices;
  for (int i = 0; i < devices; ++i) {
    // A colour saved before applySettings is out of date. If it stayed, showDeviceLook would take
    // the control as already marked lost and later bring back the old colour instead of the new
    // one.
    for (QWidget* control : deviceControls(i)) control->setProperty(kLiveColour, QVariant());
    const bool lost = isAnalog() ? USB_Probe().isLost(static_cast<int16_t>(i))
                                 : USB_IO().isLost(static_cast<int16_t>(i));
    if (lost) showDeviceLook(i, true);
  }
  enableStartByDevices();
  showStopControl(false);
  refreshStates();
}

// A negative handle slot means no device and is tested before the lost flag, so an absent device
// is never shown as lost. LEDs beyond max_device keep the colour they have.
void MonitorWindow::View_DeviceLED() {
  const int count = isAnalog() ? USB_Probe().max_device : USB_IO().max_device;
  // max_device comes from the device object and could exceed the LEDs built, while showDeviceLed
  // does not check its index.
  const int shown = std::min(count, static_cast<int>(device_leds_.size()));
  for (int i = 0; i < shown; ++i) {
    const int32_t handleSlot = isAnalog() ? USB_Probe().HidCh.get(static_cast<int16_t>(i))
                                          : USB_IO().HidCh.get(static_cast<int16_t>(i));
    const bool lost = isAnalog() ? USB_Probe().isLost(static_cast<int16_t>(i))
                                 : USB_IO().isLost(static_cast<int16_t>(i));
    showDeviceLed(i, handleSlot < 0 ? DeviceState::Absent
                     : lost         ? DeviceState::Lost
                                    : DeviceState::Open);
  }
}

// The engine's report that a device stopped or resumed answering. It touches only this device's
// LED, controls and tooltips, then brings the strip up to date without waiting for the timer.
void MonitorWindow::setDeviceLost(int index, bool lost) {
  if (index < 0 || index >= static_cast<int>(device_leds_.size())) return;
  showDeviceLed(index, lost ? DeviceState::Lost : DeviceState::Open);
  showDeviceLook(index, lost);
  refreshStates();
}

std::vector<QWidget*> MonitorWindow::deviceControls(int) const {
  return {};
}

// Switches a device between its normal and its lost look, and may be called repeatedly with the
// same state. Bit LEDs get only a new tooltip: device 2 covers bits 16 to 23, named b0 to b7. In a
// window without bit LEDs that loop does nothing.
void MonitorWindow::showDeviceLook(int index, bool lost) {
  const QString tip = deviceName(index) + QStringLiteral(": 応答なし（値は読めていません）");
  for (QWidget* control : deviceControls(index)) {
    // A valid value means the control already looks lost. Saving again would store magenta as the
    // normal colour, and the control would stay magenta after the device recovered.
    const QVariant live = control->property(kLiveColour);
    if (lost) {
      if (!live.isValid())
        control->setProperty(kLiveColour,
                             bgrValue(control->palette().color(control->foregroundRole())));
      setForeColor(control, kLostText);
      control->setToolTip(tip);
    } else if (live.isValid()) {
      // Reached only with a saved colour, so a control that never looked lost keeps its colour and
      // tooltip.
      setForeColor(control, live.toInt());
      control->setProperty(kLiveColour, QVariant());
      control->setToolTip(QString());
    }
  }
  // The bit LEDs of the device: the engine paints them; their tooltips say why they are dark.
  for (int b = 8 * index; b < 8 * index + 8 && b < static_cast<int>(bitLeds_.size()); ++b)
    bitLeds_[static_cast<std::size_t>(b)]->setToolTip(
        lost ? tip : QStringLiteral("%1 b%2").arg(deviceName(index)).arg(b - 8 * index));
  deviceLookChanged(index);
}

// The index must already be checked by the caller. The tooltip names the absent and lost states in
// words, so they can be told apart without the colour.
void MonitorWindow::showDeviceLed(int index, DeviceState state) {
  ColourBox* led = device_leds_[static_cast<std::size_t>(index)];
  const QString id = QStringLiteral("ch") + QString::number(index);
  switch (state) {
    case DeviceState::Open:
      led->setColour(kDeviceOpen);
      led->setToolTip(id);
      break;
    case DeviceState::Absent:
      led->setColour(kDeviceAbsent);
      led->setToolTip(id + QStringLiteral(": 未接続"));
      break;
    case DeviceState::Lost:
      led->setColour(kDeviceLost);
      led->setToolTip(id + QStringLiteral(": 応答なし"));
      break;
  }
}

// Locks the controls, prepares the log and the data, then runs the engine and reports the result.
// Everything after start_timer belongs to the finished run, since that call returns only when the
// run has ended.
void MonitorWindow::startControl() {
  // start_timer keeps handling events, so this handler could be entered again during a run; a
  // second pass would start the engine twice.
  if (in_run_) return;
  showStartControl(false);
  showStopControl(true);
  showMenus(false);
  lockComment(true);

  ELM327_Info& settings = device();
  const QString comment = trimSpaces(tb_log_comment_->text());
  if (refusesStart(comment, settings)) {
    showMessageBox(
        {this, QMessageBox::Critical, settings.Application_title,
         QStringLiteral("「コメントをサブフォルダにして保存する」が有効になっています。\r\n"
                        "コメントを記入して下さい。"),
         QMessageBox::Ok});
    return;
  }
  // Only an accepted comment reaches the settings, trimmed and cut to 50 characters; the text box
  // itself is not changed.
  settings.t_LogComment = storedComment(comment);

  if (logsToSpreadsheet(settings)) {
    // Created before the engine starts, because objExcel hands it out during the run. Hidden,
    // non-interactive and without alerts, it cannot stop the run with a dialog of its own.
    obj_excel_ = std::make_unique<SpreadsheetApplication>();
    obj_excel_->Visible = false;
    obj_excel_->ScreenUpdating = false;
    obj_excel_->Interactive = false;
    obj_excel_->DisplayAlerts = false;
  }

  showStatus(QStringLiteral("通信初期処理中"));
  tb_status_->setFocus();

  if (isAnalog()) {
    USB_Probe().Data_ALL_Clear();
  } else {
    // Bits from the previous run must not be taken for readings of this one, so the LEDs go dark
    // before the first values arrive.
    blackenBitLeds();
    USB_IO().Data_ALL_Clear();
    USB_IO().Data_ALL_Set(settings);
  }

  // From here closeEvent refuses to close the window, until stopControl sets the flag back to 0.
  rx_flag_ = 1;
  if (!form_bg_) return;
  // Another monitor window may have been loaded since this one: the engine must watch the
  // window whose stop control ends the run.
  wireEngine();
  // Set around start_timer only. While it is true, the strip reads the engine's run data and the
  // display's copy of the readings, and stopControl keeps the spreadsheet application alive
  // instead of quitting it.
  in_run_ = true;
  refreshStates();
  form_bg_->start_timer();
  in_run_ = false;
  refreshStates();

  // stopControl parked the application here during the run. The last buffer has been written by
  // now, so it can quit.
  if (quitting_excel_) {
    quitting_excel_->Quit();
    quitting_excel_.reset();
  }
  // Must come before reportLogFailures, which clears the failure list this status text is made
  // from.
  showLastLog();
  reportLogFailures();
}

// Names the newest written file and the newest failed one; earlier failures appear only in the
// message box. If neither exists, for instance with logging off, the status line is left as it is.
void MonitorWindow::showLastLog() {
  const QString written = form_bg_->lastLogFile();
  const std::vector<LogFailure>& failures = form_bg_->Excel_DB().failures();
  const QString failed = failures.empty() ? QString() : failures.back().path;
  if (written.isEmpty() && failed.isEmpty()) return;
  QStringList tip;
  if (!written.isEmpty()) tip << QDir::toNativeSeparators(written);
  if (!failed.isEmpty()) tip << QDir::toNativeSeparators(failed);
  showStatus(lastLogStatusText(written, failed), tip.join(u'\n'));
}

// Undoes what startControl locked. Normally it runs while startControl is still waiting in
// start_timer, so the engine finishes its work after this returns. It also works outside a run,
// where it just restores the controls.
void MonitorWindow::stopControl() {
  rx_flag_ = 0;
  showStopControl(false);
  blackenBitLeds();
  showStatus(QString());
  tb_status_->setFocus();
  showStartControl(true);
  showMenus(true);
  lockComment(false);

  // The pointer is checked as well, because a start that was refused leaves the stop control
  // enabled without having created an application.
  if (logsToSpreadsheet(device()) && obj_excel_) {
    obj_excel_->ScreenUpdating = true;
    obj_excel_->Interactive = true;
    obj_excel_->DisplayAlerts = true;
    // The engine writes the last buffer through this application after this handler returns,
    // so within a run it quits once the run has ended.
    if (in_run_) {
      // Moving the pointer does not move the object, so a pointer obtained earlier from objExcel
      // stays valid. objExcel itself returns null from now on.
      quitting_excel_ = std::move(obj_excel_);
    } else {
      obj_excel_->Quit();
      obj_excel_.reset();
    }
  }
}

// The enabled stop control is the test for something to stop. stopControl disables it, so a second
// call does nothing.
void MonitorWindow::forceStop() {
  if (pic_disconnect_->isEnabled()) stopControl();
}

// Reached from a menu that is hidden during a run, which keeps the search from reopening devices
// the sampling thread is using.
void MonitorWindow::searchDevices() {
  const QString question = isAnalog() ? QStringLiteral("アナログ入力デバイスを再検索します。")
                                      : QStringLiteral("USB-IO を再検索します。");
  const auto answer = showMessageBox({this, QMessageBox::Warning, device().Application_title,
                                      question + QStringLiteral("\r\nよろしいですか？"),
                                      QMessageBox::Ok | QMessageBox::Cancel});
  // Dismissing the box counts as a refusal too, and the devices stay open as they were.
  if (answer != QMessageBox::Ok) return;

  if (isAnalog()) {
    USB_Probe().ResetDevices();
  } else {
    USB_IO().Param_ALL_Clear();
    USB_IO().openDevice();
  }
  // The search may have changed which devices exist, so the LEDs and then the start control follow
  // the new result; with no device found, start is disabled.
  View_DeviceLED();
  enableStartByDevices();
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
  // While a dialog keeps the window disabled the operator cannot close it, by its close box
  // either; the program's own close requests (the end of the session) still reach it.
  if (event->spontaneous() && !isEnabled()) {
    event->ignore();
    return;
  }
  QTimer* timer = displayTimer();
  // The flag drops as soon as stop is pressed, but the display timer may still be active for the
  // same run. Both must be at rest before the window goes.
  if (rx_flag_ == 1 || (timer && timer->isActive())) {
    event->ignore();
    return;
  }
  // Lets events already queued for this window be handled while its controls and the engine are
  // still there.
  QCoreApplication::processEvents();
  if (timer) timer->stop();
  event->accept();
  // Every window still accepts its own close, but only the first one calls unloadAll. Without this
  // test each window closed by unloadAll would call it again.
  if (unloadingAll) return;
  unloadingAll = true;
  commands_.unloadAll(*this);
  unloadingAll = false;
}

void MonitorWindow::setStatusText(const QString& text) {
  showStatus(text);
}

// The accessible description carries the full path when there is a tooltip, as the visible text
// may hold only a short form.
void MonitorWindow::showStatus(const QString& text, const QString& tip) {
  tb_status_->showStatus(text, tip);
  tb_status_->setAccessibleDescription(tip.isEmpty() ? text : tip);
  refreshStates();
}

void MonitorWindow::setSettingsNotes(const QStringList& notes) {
  settings_notes_ = notes;
  refreshStates();
}

// The source is called at each refresh, so it should be quick. An empty function makes the strip
// show publishing without a state.
void MonitorWindow::setPublishStatusSource(std::function<publish::PublishState()> source) {
  publish_status_ = std::move(source);
  refreshStates();
}

void MonitorWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Refreshed before the timer starts, so the strip is current at once and not only after the
  // first half second.
  refreshStates();
  state_timer_->start();
  // The operator starts a run from the keyboard as soon as the window is there.
  if (pic_connect_->isEnabled() && !in_run_) pic_connect_->setFocus();
}

void MonitorWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  state_timer_->stop();
}

// During a run the failure comes from the engine's current log file and lastFile stays empty;
// afterwards both come from the finished run's records. Without an engine only the settings part
// is filled in.
LogState MonitorWindow::logState() const {
  const ELM327_Info& settings = device();
  LogState state;
  state.enabled = settings.t_LogSave_Enable == 1;
  state.format = settings.t_LogSaveFormat;
  state.running = in_run_;
  if (!form_bg_) return state;
  state.rows = form_bg_->loggedRows();
  state.folder = form_bg_->logFolder();
  if (in_run_) {
    state.failedFile = form_bg_->failedLogFile();
    state.failure = form_bg_->failedLogReason();
  } else {
    state.lastFile = form_bg_->lastLogFile();
    const std::vector<LogFailure>& failures = form_bg_->Excel_DB().failures();
    if (!failures.empty()) {
      state.failedFile = failures.back().path;
      state.failure = failures.back().reason;
    }
  }
  return state;
}

// The journal may be absent, which leaves the failure texts empty. The Japanese text is added only
// for a nonzero system error code; a failure without one keeps just its plain text.
ProtectionState MonitorWindow::protectionState() const {
  ProtectionState state;
  const ELM327_Info& settings = device();
  state.logging = settings.t_LogSave_Enable == 1 &&
                  (settings.t_LogSaveFormat == 1 || settings.t_LogSaveFormat == 2);
  if (!form_bg_) return state;
  state.journalFolder = form_bg_->journalFolder;
  if (const RunJournal* journal = form_bg_->journal()) {
    state.failure = journal->failure();
    if (const int error = journal->failureError(); error != 0)
      state.failureJapanese = QStringLiteral("ジャーナル: ") + japaneseSystemReason(error);
  }
  return state;
}

DevicesState MonitorWindow::devicesState() const {
  DevicesState state;
  const auto add = [&](int16_t number, bool lost, double replyMs) {
    state.devices.push_back({number, lost, replyMs});
  };
  // The slot number is signed while the arrays take an unsigned index, so the cast is kept in one
  // place. Callers pass only slots that forEachConnected reports.
  const auto at = [](const auto& array, int16_t i) { return array[static_cast<std::size_t>(i)]; };
  if (in_run_ && form_bg_) {
    // The sampling thread owns the device objects: the display's copy tells.
    const DisplayReadings& shown = form_bg_->shownReadings();
    if (isAnalog())
      forEachConnected(shown.probeSlots, shown.probeDevices, [&](int16_t j) {
        add(j, at(shown.probeLost, j), at(shown.probeReplyMs, j));
      });
    else
      forEachConnected(shown.ioSlots, shown.ioDevices,
                       [&](int16_t i) { add(i, at(shown.ioLost, i), at(shown.ioReplyMs, i)); });
  } else if (isAnalog()) {
    // Outside a run no sampling thread uses the device objects, so they can be read directly.
    const ORV_USB_Probe& probes = USB_Probe();
    forEachConnected(probes.HidCh, probes.max_device,
                     [&](int16_t j) { add(j, probes.isLost(j), probes.replyTimeMs(j)); });
  } else {
    const USB_IO_IF& io = USB_IO();
    forEachConnected(io.HidCh, io.max_device,
                     [&](int16_t i) { add(i, io.isLost(i), io.replyTimeMs(i)); });
  }
  return state;
}

// Reads every state anew and hands it to the strip. Besides the timer, each step that changes a
// state calls it, so it must be cheap and safe to repeat.
void MonitorWindow::refreshStates() {
  // showStatus and the setters can come here before the strip is built or without settings; there
  // is nothing to show then.
  if (!strip_ || !objects_.device) return;
  std::optional<publish::PublishState> publishing;
  if (publish_status_) publishing = publish_status_();
  strip_->show(StateStrip::Log, logItem(logState()));
  strip_->show(StateStrip::Protection, protectionItem(protectionState()));
  // Until the run's first pass has been painted the devices keep what they showed before it.
  const DisplayReadings* shown = form_bg_ ? &form_bg_->shownReadings() : nullptr;
  // A device count of 0 in the display's copy means no pass has been painted yet. Showing it would
  // make the strip report no devices for a moment at each start.
  if (!in_run_ || (shown && (isAnalog() ? shown->probeDevices : shown->ioDevices) > 0))
    strip_->show(StateStrip::Devices, devicesItem(devicesState()));
  strip_->show(StateStrip::Publishing, publishingItem(publishing));
  strip_->show(StateStrip::Settings, settingsItem(settings_notes_));
  if (!isVisible()) return;
  // For a person on a terminal: each change once, a count that only moved now and then.
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  // Stops before the Settings item, whose notes went to stderr at start-up. The two arrays
  // therefore need one entry for each item in front of it.
  for (int i = 0; i < StateStrip::Settings; ++i) {
    const QString& text = strip_->item(static_cast<StateStrip::Item>(i)).text;
    QString& printed = state_printed_[static_cast<std::size_t>(i)];
    int64_t& printedMs = state_printed_ms_[static_cast<std::size_t>(i)];
    // A text of the same shape 4 seconds after the last print is held back; after 10 seconds it
    // goes out. A text of another shape, such as a new failure, is printed at once. Held texts do
    // not move the time, so a steady count cannot postpone its own print.
    if (text == printed || (sameShape(printed, text) && now - printedMs < kCountPrintInterval))
      continue;
    printed = text;
    printedMs = now;
    std::fprintf(stderr, "kestrine: %s\n", text.toLocal8Bit().constData());
  }
}

// The engine addresses any window alike. Where bitLeds_ is empty the range test turns the call
// into nothing, and panels_ works the same way for the two functions below.
void MonitorWindow::setBitLedColor(int bit, int32_t colour) {
  if (bit >= 0 && bit < static_cast<int>(bitLeds_.size())) bitLeds_[bit]->setColour(colour);
}

void MonitorWindow::setValueText(int index, const QString& text) {
  if (index >= 0 && index < static_cast<int>(panels_.size())) panels_[index].value->setText(text);
}

void MonitorWindow::setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                                       const QString& average) {
  if (index < 0 || index >= static_cast<int>(panels_.size())) return;
  const ValuePanel& panel = panels_[index];
  panel.maximum->setText(maximum);
  panel.minimum->setText(minimum);
  panel.average->setText(average);
}

void MonitorWindow::blackenBitLeds() {
  for (ColourBox* led : bitLeds_) led->setColour(kBitLedOff);
}

void MonitorWindow::showStartControl(bool enabled) {
  pic_connect_->setEnabled(enabled);
  pic_connect_->setPixmap(
      buttonPicture(enabled ? ButtonPicture::Pic_bt_On_E : ButtonPicture::Pic_bt_On_D));
}

void MonitorWindow::showStopControl(bool enabled) {
  pic_disconnect_->setEnabled(enabled);
  pic_disconnect_->setPixmap(
      buttonPicture(enabled ? ButtonPicture::Pic_bt_OFF_E : ButtonPicture::Pic_bt_OFF_D));
}

// Hides the entries in the menu bar and keeps the menus themselves, so their commands and names
// survive the run.
void MonitorWindow::showMenus(bool shown) {
  for (QMenu* menu : menus_) menu->menuAction()->setVisible(shown);
}

void MonitorWindow::lockComment(bool locked) {
  // Read-only rather than disabled: the comment can still be selected and copied during a run.
  tb_log_comment_->setReadOnly(locked);
  setForeColor(tb_log_comment_, locked ? kCommentRunText : kCommentIdleText);
  setBackColor(tb_log_comment_, locked ? kDarkBox : kCommentIdleBack);
}

// Uses the number of devices found, not max_device, so the slots a device object offers do not
// enable the start by themselves.
void MonitorWindow::enableStartByDevices() {
  showStartControl(deviceCount() != 0);
}

int MonitorWindow::deviceCount() const {
  return isAnalog() ? USB_Probe().FindDevice : USB_IO().FindDevice;
}

// The timer is a member of the engine: callers must not keep the pointer or delete it. Null means
// there is no engine, and closeEvent then has no timer to wait for.
QTimer* MonitorWindow::displayTimer() const {
  if (!form_bg_) return nullptr;
  return isAnalog() ? &form_bg_->TimerUSB_Probe : &form_bg_->TimerBackView;
}

// Notices about the log location are shown even when every file was written; failures follow in a
// box of their own.
void MonitorWindow::reportLogFailures() {
  Excel_OutputDB& logger = form_bg_->Excel_DB();
  if (const QStringList notices = logger.naming.takeNotices(); !notices.isEmpty())
    showMessageBox({this, QMessageBox::Warning, device().Application_title,
                    notices.join(QStringLiteral("\n\n")), QMessageBox::Ok});
  if (logger.failures().empty()) return;
  showMessageBox({this, QMessageBox::Warning, device().Application_title,
                  logFailureText(logger.failures()), QMessageBox::Ok});
  // Cleared only after the operator has seen the list, so the next run's report does not repeat
  // these files.
  logger.clearFailures();
}

}  // namespace kestrine
