// Start and stop, the refused start, the comment, closing, the menus and the device search of the
// monitor windows, with the real engine and simulated devices.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <vector>

#include "common/spreadsheet_application.h"
#include "logging/excel_output_db.h"
#include "monitor_fixture.h"
#include "tests/support/simulated_devices.h"
#include "views/state_strip.h"
#include "views/status_line.h"

namespace kestrine::test {
namespace {

// Colours are 0x00BBGGRR, as background() returns them. kDark is a bit that reads 0 on an open
// device; the bits of a device that is not open are plain black.
constexpr int32_t kDark = 0x1E1E1E;
constexpr int32_t kLit = 0x00FF00;
// The LED of a device that was not found, as opposed to one that was open and then lost.
constexpr int32_t kAbsent = 0x646464;

const char* const kMenuTitles[] = {"menu_file", "menu_tool", "menu_help"};

// Keeps the captions a menu asks the style to draw on its separators.
class SeparatorCaptions : public QProxyStyle {
 public:
  // Mutable because drawControl() is const in QStyle and still has to record.
  mutable QStringList drawn;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // The cast gives null for options of another type, so controls other than menu items pass
    // through unrecorded.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item && item->menuItemType == QStyleOptionMenuItem::Separator)
      drawn.append(item->text);
    // The base style still draws everything, so recording does not change how the menu is painted.
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// What the operator sees of the start and stop controls, the menus and the comment box.
struct Look {
  bool startEnabled;
  bool stopEnabled;
  bool menusShown;
  bool commentLocked;
};

// Checks the enabled state and the picture of each control separately, because a label can be
// disabled and still show its enabled picture. Action visibility is a property of the action, so
// this also works on a window that was never shown.
void expectLook(const MonitorWindow& window, const Look& look) {
  auto* start = control<QLabel>(window, QStringLiteral("Pic_Connect"));
  auto* stop = control<QLabel>(window, QStringLiteral("Pic_Disconnect"));
  auto* comment = control<QLineEdit>(window, QStringLiteral("TB_LogComment"));
  EXPECT_EQ(start->isEnabled(), look.startEnabled);
  EXPECT_TRUE(
      shows(start, look.startEnabled ? ButtonPicture::Pic_bt_On_E : ButtonPicture::Pic_bt_On_D));
  EXPECT_EQ(stop->isEnabled(), look.stopEnabled);
  EXPECT_TRUE(
      shows(stop, look.stopEnabled ? ButtonPicture::Pic_bt_OFF_E : ButtonPicture::Pic_bt_OFF_D));
  for (const char* title : kMenuTitles)
    EXPECT_EQ(menuAction(window, title)->isVisible(), look.menusShown) << title;
  EXPECT_EQ(comment->isReadOnly(), look.commentLocked);
  EXPECT_EQ(background(comment), look.commentLocked ? 0x505050 : 0xB4B4B4);
  EXPECT_EQ(foreground(comment), look.commentLocked ? 0xC0C0C0 : 0x000000);
}

// The fields are start, stop, menus and comment lock. A window without a device has a third look,
// {false, false, true, false}, which the search tests spell out.
constexpr Look kIdle{true, false, true, false};
constexpr Look kRunning{false, true, false, true};

using MonitorWindowTest = MonitorFixture;

TEST_F(MonitorWindowTest, ALongStatusIsReadFromItsStartAndWholeInItsTooltip) {
  const QString status = QStringLiteral(
      "通信中　ログ出力(csv)　応答なし: ch0 ch1 ch2 ch5 ch9 ch15　ログ出力失敗: SD.csv");
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->show();
    auto* box = control<QLineEdit>(*window, QStringLiteral("TB_Status"));
    // Puts the cursor at the end first, so that finding it at 0 below proves that setting the
    // status moved it.
    box->end(false);
    window->setStatusText(status);
    // A precondition: a status that fits the box would make the scrolling checks below
    // meaningless.
    ASSERT_GT(box->fontMetrics().horizontalAdvance(status), box->width());
    // QLineEdit settles its horizontal scroll while painting, so the cursor rectangle is read only
    // after a forced paint.
    box->grab();
    EXPECT_EQ(box->cursorPosition(), 0);
    EXPECT_LT(box->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), box->width() / 4);
    EXPECT_EQ(box->toolTip(), status);
    // Too long for every view's line: it moves until its end has been shown.
    auto* line = qobject_cast<StatusLine*>(box);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->moving());
    // A text that fits ends the movement and resets the offset, so a short status is not left
    // shifted by the long one before it.
    window->setStatusText(QStringLiteral("通信中"));
    EXPECT_FALSE(line->moving());
    EXPECT_EQ(line->offset(), 0);
  }
}

// Publishing's state is an item of the strip, not of the moving status line; a count that changes
// in the status line does not send it back to its start.
TEST_F(MonitorWindowTest, PublishingIsInTheStripAndACountDoesNotRestartTheStatusLine) {
  auto window = open(1);
  window->show();
  auto* line = qobject_cast<StatusLine*>(control<QLineEdit>(*window, QStringLiteral("TB_Status")));
  ASSERT_NE(line, nullptr);
  QLabel* publishing = window->stateStrip()->label(StateStrip::Publishing);
  EXPECT_EQ(publishing->text(), u"配信: なし");
  publish::PublishState state{true, {}, {}, 0, 0};
  // Setting the source refreshes the strip at once, as the next check shows. The source reads
  // `state` by reference, so later changes to it need only a refresh.
  window->setPublishStatusSource([&state] { return state; });
  EXPECT_EQ(publishing->text(), u"配信: 接続中");
  const auto status = [](int rows) {
    return QStringLiteral(
               "通信中　ログ出力(csv)　応答なし: ch0 ch1 ch2 ch5 ch9 ch15　ログ出力失敗: "
               "SD26121801-%1.csv")
        .arg(rows);
  };
  window->setStatusText(status(7));
  EXPECT_EQ(line->text(), status(7));
  ASSERT_TRUE(line->moving());
  // Waits out the hold at the start. The checks that follow need an offset above 0, or a restart
  // could not be told from no movement.
  QTRY_VERIFY_WITH_TIMEOUT(line->offset() > 0, 20000);
  // From 7 to 12 only digits change, even though their number grows from one to two, so the line
  // keeps its place. The next status also has different words and starts again at 0.
  window->setStatusText(status(12));
  EXPECT_EQ(line->text(), status(12));
  EXPECT_GT(line->offset(), 0);
  window->setStatusText(QStringLiteral("通信中　別の知らせ ") + status(12));
  EXPECT_EQ(line->offset(), 0);

  // Changing the state does nothing on its own. It takes refreshStates() to ask the source again.
  state = {false, QStringLiteral("接続を拒否されました"), QStringLiteral("Connection refused"), 12,
           0};
  window->refreshStates();
  EXPECT_EQ(publishing->text(), u"配信: 未接続 (接続を拒否されました) 送信待ち 12 行");
  EXPECT_TRUE(publishing->toolTip().contains(u"Connection refused"));
  EXPECT_FALSE(line->text().contains(u"配信"));
  // An empty source means that nothing is published, which brings back the caption from before the
  // first source was set.
  window->setPublishStatusSource({});
  EXPECT_EQ(publishing->text(), u"配信: なし");
}

// The text moves only once it has been read from its start, and stops at its end for as long.
TEST(StatusTicker, HoldsAtTheStartMovesToTheEndHoldsAndStartsAgain) {
  // One cycle is 1000 ms of hold, 2000 ms of movement and 1000 ms of hold, 4000 ms in all. At 1500
  // ms the text has moved for 500 ms, which is 25 pixels; at 2999 ms it is 99.95, cut to 99. 5500
  // ms is 1500 ms into the second cycle and gives 25 again, and a negative time counts as the
  // start.
  const TickerPace pace{.holdMs = 1000, .pixelsPerSecond = 50};
  // 300 pixels of text in a 200-pixel line: 100 pixels to go, in 2 s.
  const struct {
    int64_t ms;
    int offset;
  } cases[] = {{0, 0},      {999, 0},    {1000, 0}, {1500, 25}, {2000, 50}, {2999, 99},
               {3000, 100}, {3999, 100}, {4000, 0}, {5500, 25}, {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(tickerOffset(c.ms, 300, 200, pace), c.offset) << c.ms;
  // A text that fits never moves.
  for (int64_t ms : {0, 1500, 3000}) {
    // A text exactly as wide as the line counts as fitting.
    EXPECT_EQ(tickerOffset(ms, 200, 200, pace), 0);
    EXPECT_EQ(tickerOffset(ms, 10, 200, pace), 0);
  }
}

// Lost beside absent beside open: three colours that are told apart, each named in its tooltip.
TEST_F(MonitorWindowTest, ALostDeviceLedIsMagentaAndNamedInItsTooltip) {
  // Two devices are simulated, so one window shows all three states: 0 is open, 3 is open and then
  // marked lost, and 5 was not found.
  SimulatedDevices sim({"io:0", "io:3"});
  usbIo.openDevice();
  for (int viewCh : {1, 2, 3}) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->setDeviceLost(3, true);
    const struct {
      int id;
      int32_t colour;
      const char* tip;
    } leds[] = {{0, kLit, "ch0"}, {3, 0xFF00FF, "ch3: 応答なし"}, {5, kAbsent, "ch5: 未接続"}};
    for (const auto& led : leds) {
      QWidget* box = control(*window, indexed("Pic_DeviceLED", led.id));
      EXPECT_EQ(background(box), led.colour) << led.id;
      EXPECT_EQ(box->toolTip(), QString::fromUtf8(led.tip));
    }
    window->setDeviceLost(3, false);
    // Clearing the mark has to bring back the colour of an open device, not that of an absent one,
    // because the device itself was not closed.
    EXPECT_EQ(background(control(*window, indexed("Pic_DeviceLED", 3))), kLit);
  }
  usbIo.closeAllDevice();
}

// After STOP nothing told the operator where the log went.
TEST_F(MonitorWindowTest, AfterStopTheStatusLineNamesTheLastLogFileAndItsFolder) {
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  // The start control looks only at the number of devices found, so setting it by hand allows a
  // run without any device.
  usbIo.FindDevice = 1;
  auto window = open(1);
  // With no delay the stop is pressed at the first chance, and even so short a run must leave
  // exactly one log file.
  run(*window);
  const QStringList files = QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString path = QDir(logs.path()).filePath(files.front());
  EXPECT_EQ(formBG.lastLogFile(), path);
  auto* status = control<QLineEdit>(*window, QStringLiteral("TB_Status"));
  EXPECT_EQ(status->text(), QStringLiteral("ログ保存: ") + files.front() +
                                QStringLiteral("　フォルダ: ") +
                                QDir::toNativeSeparators(logs.path()));
  EXPECT_EQ(status->toolTip(), QDir::toNativeSeparators(path));

  // The next run starts afresh: a run that logs nothing names no file.
  device.t_LogSave_Enable = 0;
  // The file of the first run is still in the folder, so an empty name here shows that the window
  // reports the run and not what the folder holds.
  run(*window);
  EXPECT_EQ(formBG.lastLogFile(), QString());
  EXPECT_EQ(status->text(), QString());
}

TEST_F(MonitorWindowTest, RunShowsTheBitsAndStopReturnsToIdle) {
  SimulatedDevices sim({"io:0,port=fixed:0xA5"});
  usbIo.openDevice();
  auto window = open(1);
  window->show();
  // The blanks around the comment are there to be trimmed; the stored comment is checked after the
  // run.
  control<QLineEdit>(*window, QStringLiteral("TB_LogComment"))->setText(QStringLiteral("  run 1 "));
  expectLook(*window, kIdle);

  // The 300 ms before the checks give the display timer time to paint the bits at least once.
  run(
      *window,
      [&] {
        EXPECT_EQ(window->RxFlag(), 1);
        expectLook(*window, kRunning);
        EXPECT_EQ(control<QLineEdit>(*window, QStringLiteral("TB_Status"))->text(),
                  QStringLiteral("通信中　ログ出力なし: ログファイルは書かれません"));
        // 0xA5: bit 8k is port bit 7.
        const int lit[8] = {1, 0, 1, 0, 0, 1, 0, 1};
        for (int b = 0; b < 8; ++b) {
          EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", b))), lit[b] ? kLit : kDark)
              << b;
        }
        EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", 8))), 0x000000)
            << "a device that is not open keeps its LEDs black";
        // Refused while the run is on. The count of unload commands after the run confirms that
        // the refusal also kept the command from being sent.
        EXPECT_EQ(window->close(), false);
      },
      300);

  EXPECT_EQ(window->RxFlag(), 0);
  expectLook(*window, kIdle);
  EXPECT_EQ(control<QLineEdit>(*window, QStringLiteral("TB_Status"))->text(), QString());
  // All 128 bit LEDs go black, 8 for each of 16 devices, so the last bits of a run are not
  // mistaken for live ones.
  for (int b = 0; b < 128; ++b)
    EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", b))), 0x000000) << b;
  EXPECT_EQ(device.t_LogComment, QStringLiteral("run 1"));
  EXPECT_FALSE(formBG.TimerBackView.isActive());
  EXPECT_EQ(commands.count(QStringLiteral("unload")), 0) << "the close during the run was refused";

  // Only an accepted close sends the unload command, and it names the window that was closed.
  EXPECT_TRUE(window->close());
  ASSERT_EQ(commands.count(QStringLiteral("unload")), 1);
  EXPECT_EQ(commands.calls.back().window, window.get());
}

TEST_F(MonitorWindowTest, AnalogRunResetsThePinsAndShowsTheirValues) {
  // Pin 0 of probe 1 is index 6 in the window's labels. Index 0 belongs to a probe that is not
  // there and has to show dashes instead of a number.
  SimulatedDevices sim({"probe:1,pin0=fixed:4660"});
  probe.openDevice();
  // A leftover maximum planted before the run. It would still be 99 afterwards if the start did
  // not clear the probe data.
  probe.USBProbe_ValueMAX.set(7, 99.0);
  auto window = open(4);
  window->show();
  expectLook(*window, kIdle);
  run(
      *window,
      [&] {
        expectLook(*window, kRunning);
        EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch", 6))->text(),
                  QStringLiteral("4660"));
        EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch", 0))->text(),
                  QStringLiteral("---"));
        EXPECT_FALSE(window->close());
      },
      300);
  expectLook(*window, kIdle);
  EXPECT_EQ(probe.USBProbe_ValueMAX.get(7), 0.0) << "the start control clears the probe data";
  EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch", 6))->text(), QStringLiteral("4660"))
      << "values keep their last captions after a run";
  probe.closeAllDevice();
}

TEST_F(MonitorWindowTest, RunIsWatchedThroughTheWindowThatStartedIt) {
  usbIo.FindDevice = 1;
  auto first = open(1);
  auto later = open(3);
  // Creating a window makes it the engine's current one, so the window opened last holds that
  // place until a run starts.
  EXPECT_EQ(formBG.obj_Form, later.get());
  // Starting the run hands the engine to the window whose start control was pressed, although
  // another was opened after it.
  run(*first, [&] {
    EXPECT_EQ(formBG.obj_Form, first.get());
    EXPECT_TRUE(formBG.TimerBackView.isActive());
  });
  EXPECT_EQ(first->RxFlag(), 0);
  // Destroying a window that is not the current one leaves the engine's pointer alone. Destroying
  // the current one must reset it to null, or the engine would hold a dangling pointer.
  later.reset();
  EXPECT_EQ(formBG.obj_Form, first.get());
  first.reset();
  EXPECT_EQ(formBG.obj_Form, nullptr);
}

TEST_F(MonitorWindowTest, ForcedStopEndsTheRunLikeTheStopControl) {
  usbIo.FindDevice = 1;
  auto window = open(1);
  // A forced stop with no run going has to change nothing.
  window->forceStop();
  expectLook(*window, kIdle);
  bool ended = false;
  // The start control is clicked directly below, because the fixture's run() would press the stop
  // control itself and hide whether forceStop() ends the run.
  QTimer::singleShot(50, window.get(), [&] { window->forceStop(); });
  // Having the window as context drops this timer together with the window, so it cannot fire
  // later and read `ended` after the test has returned.
  QTimer::singleShot(5000, window.get(), [&] {
    if (!ended) qFatal("the forced stop did not end the run");
  });
  click(control(*window, QStringLiteral("Pic_Connect")));
  ended = true;
  EXPECT_EQ(window->RxFlag(), 0);
  expectLook(*window, kIdle);
}

// The comment the run stores, and the refused start when it would name the sub-folder.
TEST_F(MonitorWindowTest, CommentIsTrimmedCutOrRefused) {
  // Ten characters over the limit of 50. With the leading blank, the expected result also fixes
  // the order: trimming first leaves 50 of them, while cutting first would leave only 49.
  const QString sixty = QString(60, u'ア');
  struct Case {
    QString typed;
    int subFolder;
    bool refused;
    QString stored;
  } cases[] = {
      {QStringLiteral("  abc  "), 0, false, QStringLiteral("abc")},
      {QString(), 0, false, QString()},
      {QStringLiteral("   "), 0, false, QString()},
      {QStringLiteral(" ") + sixty, 1, false, sixty.left(50)},
      {QString(), 1, true, QStringLiteral("before")},
      {QStringLiteral("    "), 1, true, QStringLiteral("before")},
      {QStringLiteral("\u3000"), 1, false, QStringLiteral("\u3000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + " / sub-folder " + std::to_string(c.subFolder));
    // A known old value tells a refused start, which leaves it alone, from one that stores an
    // empty comment.
    device.t_LogComment = QStringLiteral("before");
    device.t_LogSave_subFolder = c.subFolder;
    usbIo.FindDevice = 1;
    auto window = open(3);
    control<QLineEdit>(*window, QStringLiteral("TB_LogComment"))->setText(c.typed);
    OperatorAnswers answers;
    if (c.refused) {
      // Clicked directly, because a refused start returns at once and the fixture's run() would
      // report that the stop control was not pressed.
      click(control(*window, QStringLiteral("Pic_Connect")));
      ASSERT_EQ(answers.shown.size(), 1u);
      const MessageBoxRequest& box = answers.shown.front();
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.buttons, QMessageBox::Ok);
      EXPECT_EQ(box.title, device.Application_title);
      EXPECT_EQ(box.text,
                QStringLiteral("「コメントをサブフォルダにして保存する」が有効になっています。\r\n"
                               "コメントを記入して下さい。"));
      EXPECT_EQ(window->RxFlag(), 0);
      // The refusal leaves the controls as they look during a run although none is going: the flag
      // is 0 and the timer is off. The operator leaves this state with the stop control.
      expectLook(*window, kRunning);
      EXPECT_EQ(control<QLineEdit>(*window, QStringLiteral("TB_Status"))->text(), QString());
      EXPECT_FALSE(formBG.TimerBackView.isActive());
      // The refused start can be closed, and the stop control leads back to idle.
      EXPECT_TRUE(window->close());
      EXPECT_EQ(commands.count(QStringLiteral("unload")), 1);
      // The commands are recorders, so the accepted close did not destroy the window and it can
      // still be driven. The list is emptied because the next case counts from zero.
      commands.calls.clear();
      click(control(*window, QStringLiteral("Pic_Disconnect")));
      expectLook(*window, kIdle);
    } else {
      // An accepted start really runs; a box would mean it was refused or that a log failed.
      run(*window);
      EXPECT_TRUE(answers.shown.empty());
    }
    EXPECT_EQ(device.t_LogComment, c.stored);
  }
}

TEST_F(MonitorWindowTest, CommentBoxShowsALongerCommentButTypingStopsAtFifty) {
  // A stored comment may be longer than what can be typed. QLineEdit's own maxLength would cut
  // these 60 characters to 50 on loading, so the limit has to apply to typing alone.
  device.t_LogComment = QString(60, u'x');
  auto window = open(1);
  window->show();
  auto* box = control<QLineEdit>(*window, QStringLiteral("TB_LogComment"));
  EXPECT_EQ(box->text().size(), 60);
  box->setFocus();
  box->end(false);
  // Keys typed into a comment that is already too long are dropped, and the part beyond 50 is not
  // cut off by the attempt.
  QTest::keyClicks(box, QStringLiteral("yy"));
  EXPECT_EQ(box->text().size(), 60);
  box->clear();
  // Of 55 keys the first 50 are kept.
  QTest::keyClicks(box, QString(55, u'z'));
  EXPECT_EQ(box->text(), QString(50, u'z'));
}

// Each kind of window watches its own timer: the analog window, 4, the probe timer, and the
// digital one the other.
TEST_F(MonitorWindowTest, CloseIsRefusedWhileTheDisplayTimerRuns) {
  for (int viewCh : {1, 4}) {
    SCOPED_TRACE(viewCh);
    commands.calls.clear();
    auto window = open(viewCh);
    QTimer& timer = viewCh == 4 ? formBG.TimerUSB_Probe : formBG.TimerBackView;
    // Starting the timer by hand isolates this condition, since no start control was pressed. The
    // long interval keeps the display from updating during the checks.
    timer.start(1000);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(commands.count(QStringLiteral("unload")), 0);
    // The refused close must not stop the display either. After timer.stop() the same window
    // closes normally, so the refusal leaves no trace.
    EXPECT_TRUE(timer.isActive());
    timer.stop();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(commands.count(QStringLiteral("unload")), 1);
  }
}

// The window system's close (the close box) reaches the window as its platform window's close
// event.
void pressCloseBox(QWidget& window) {
  // QWidget::close() would not do here: it goes straight to the widget, while the close box
  // arrives through the platform window.
  QCloseEvent event;
  QCoreApplication::sendEvent(window.windowHandle(), &event);
}

TEST_F(MonitorWindowTest, CloseBoxOfAWindowDisabledByADialogIsRefused) {
  auto window = open(3);
  window->show();
  // windowHandle() is null until the window has a platform window, so it has to be shown before
  // the close box can be pressed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->setEnabled(false);
  // The close is ignored while the window is disabled, and the same press works as soon as it is
  // enabled again.
  pressCloseBox(*window);
  EXPECT_EQ(commands.count(QStringLiteral("unload")), 0);
  EXPECT_TRUE(window->isVisible());
  window->setEnabled(true);
  pressCloseBox(*window);
  EXPECT_EQ(commands.count(QStringLiteral("unload")), 1);
}

TEST_F(MonitorWindowTest, TheProgramClosesAWindowDisabledByADialog) {
  auto window = open(1);
  window->setEnabled(false);
  // The counterpart of the close box test: close() called by the program is accepted although the
  // window is disabled, so code that shuts the program down is not held up by a dialog.
  EXPECT_TRUE(window->close());
  EXPECT_EQ(commands.count(QStringLiteral("unload")), 1);
}

// The spreadsheet application lives through the whole run, so the last buffer of the run still
// becomes a workbook, and is released afterwards.
TEST_F(MonitorWindowTest, SpreadsheetLogOutlivesTheStopControl) {
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 1;
  usbIo.FindDevice = 1;
  // The first pass has the application and writes a workbook; the second has none and writes
  // nothing. The file count after the loop therefore covers both and has to be 1.
  for (int installed : {1, 0}) {
    SCOPED_TRACE(installed);
    device.ExcelInstallCheck = installed;
    auto window = open(2);
    // Taken inside the run and afterwards only compared with null, because the window has released
    // the application by then. Its properties are read while the run is still going.
    SpreadsheetApplication* during = nullptr;
    bool hidden = false;
    OperatorAnswers answers;
    run(*window, [&] {
      during = window->objExcel();
      if (during) {
        hidden = !during->Visible && !during->ScreenUpdating && !during->Interactive &&
                 !during->DisplayAlerts && during->running();
      }
    });
    EXPECT_EQ(during != nullptr, installed == 1);
    EXPECT_EQ(hidden, installed == 1);
    // The window lets go of the application before the start control returns, in both cases.
    EXPECT_EQ(window->objExcel(), nullptr);
    // Without an application the workbook cannot be made, and the operator is told.
    EXPECT_EQ(answers.shown.size(), installed == 1 ? 0u : 1u);
  }
  EXPECT_EQ(QDir(logs.path()).entryList({QStringLiteral("*.xls")}, QDir::Files).size(), 1)
      << "the last buffer of the run reaches a live spreadsheet application";
}

TEST_F(MonitorWindowTest, LogFilesThatFailedAreReportedOnceAfterTheRun) {
  device.t_LogSave_subFolder = 1;
  usbIo.FindDevice = 1;
  auto window = open(1);
  // Fifty tabs name a sub-folder too long for the file system.
  control<QLineEdit>(*window, QStringLiteral("TB_LogComment"))->setText(QString(50, u'\t'));
  OperatorAnswers answers;
  // Failures are gathered while the run goes on and told after it, since a box during the run
  // would wait for the operator.
  run(*window, [&] { EXPECT_TRUE(answers.shown.empty()) << "nothing is shown during the run"; });
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answers.shown[0].title, device.Application_title);
  EXPECT_TRUE(answers.shown[0].text.contains(logs.path())) << answers.shown[0].text.toStdString();
  // Showing the failures also empties the list, so the next run does not report them again.
  EXPECT_TRUE(formBG.Excel_DB().failures().empty());
  // The status line names it too, in the narrowest view, with its path in the tooltip.
  auto* status = control<QLineEdit>(*window, QStringLiteral("TB_Status"));
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("ログ出力失敗: ")))
      << status->text().toStdString();
  EXPECT_TRUE(status->toolTip().startsWith(logs.path())) << status->toolTip().toStdString();
}

TEST_F(MonitorWindowTest, LogsTakenToTheHomeFolderAreToldAfterTheRun) {
  // A plain file stands where the parent folder of Desktop would be, so that folder cannot be
  // created whatever rights the test has.
  QFile blocker(logs.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  const QString home = logs.filePath(QStringLiteral("home"));
  ASSERT_TRUE(QDir().mkpath(home));
  formBG.Excel_DB().naming.desktopFolder = [&] {
    return logs.filePath(QStringLiteral("file/Desktop"));
  };
  // Both functions refer to locals or members of this test, so they may be called only by runs
  // that end within it.
  formBG.Excel_DB().naming.homeFolder = [&] { return home; };
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  // Mode 1 takes the desktop folder. The fixture sets mode 2, which takes the folder given by path
  // and would never reach the two functions above.
  device.t_LogSaveFilePath_mode = 1;
  usbIo.FindDevice = 1;
  auto window = open(1);
  OperatorAnswers answers;
  run(*window, [&] { EXPECT_TRUE(answers.shown.empty()) << "nothing is shown during the run"; });
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answers.shown[0].title, device.Application_title);
  EXPECT_TRUE(answers.shown[0].text.startsWith(QStringLiteral("デスクトップフォルダ")))
      << answers.shown[0].text.toStdString();
  EXPECT_TRUE(answers.shown[0].text.contains(home));
  // The log itself is not lost: the one file of the run is found in the home folder.
  EXPECT_EQ(QDir(home).entryList({QStringLiteral("SD*.csv")}, QDir::Files).size(), 1);
}

TEST_F(MonitorWindowTest, MenusHaveTheirCaptionsAndCallTheCommands) {
  // An empty caption means that the kind of window must not have the item. An empty command means
  // that the entry is checked for its caption but not triggered here.
  struct Entry {
    const char* name;
    QString digital;
    QString analog;
    QString command;
  } entries[] = {
      {"menu_file", QStringLiteral("ファイル(&F)"), QStringLiteral("ファイル(&F)"), {}},
      {"menu_file_close", QStringLiteral("終了(&X)"), QStringLiteral("終了(&X)"), {}},
      {"menu_tool", QStringLiteral("ツール(&T)"), QStringLiteral("ツール(&T)"), {}},
      {"menu_common_setting", QStringLiteral("共通設定"), QStringLiteral("共通設定"),
       QStringLiteral("common")},
      {"menu_opt_function1", QStringLiteral("Ch設定"), QStringLiteral("Ch設定 （アナログ入力）"),
       QStringLiteral("channel")},
      {"menu_opt_search",
       QStringLiteral("デバイス再検索 （USB-IO）"),
       QStringLiteral("デバイス再検索 "),
       {}},
      {"menu_opt_write_usbio",
       QStringLiteral("マイコン設定書込 (USB-IO)"),
       {},
       QStringLiteral("flash")},
      {"menu_help", QStringLiteral("ヘルプ(&H)"), QStringLiteral("ヘルプ(&H)"), {}},
      {"menu_help_version", QStringLiteral("バージョン情報(&A)"),
       QStringLiteral("バージョン情報(&A)"), QStringLiteral("version")},
  };
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    for (const Entry& entry : entries) {
      const QString& caption = viewCh == 4 ? entry.analog : entry.digital;
      // Searched directly because control() reports a missing item as a failure, and for the
      // analog window a missing item can be the right result.
      auto* action = window->findChild<QAction*>(QLatin1String(entry.name));
      if (caption.isEmpty()) {
        EXPECT_EQ(action, nullptr) << entry.name;
        continue;
      }
      ASSERT_NE(action, nullptr) << entry.name;
      EXPECT_EQ(action->text(), caption);
      if (entry.command.isEmpty()) continue;
      // Emptied before each trigger, so that exactly one recorded call proves one item sends one
      // command, for the window it belongs to.
      commands.calls.clear();
      action->trigger();
      ASSERT_EQ(commands.calls.size(), 1u) << entry.name;
      EXPECT_EQ(commands.calls[0].command, entry.command);
      EXPECT_EQ(commands.calls[0].window, window.get());
    }
    // Tools: settings, channel settings, a separator, then the device commands.
    const QList<QAction*> tools = control<QMenu>(*window, QStringLiteral("menu_tool"))->actions();
    // Stops the test here, because the entries are indexed up to 3 below.
    ASSERT_GE(tools.size(), 4);
    EXPECT_EQ(tools[0]->objectName(), QStringLiteral("menu_common_setting"));
    EXPECT_TRUE(tools[2]->isSeparator());
    EXPECT_EQ(tools[2]->text(), QStringLiteral("-"));
    EXPECT_EQ(tools[3]->objectName(), QStringLiteral("menu_opt_search"));
    // The separator's caption names it; it shows a plain line.
    auto* toolMenu = control<QMenu>(*window, QStringLiteral("menu_tool"));
    // setStyle() does not take ownership, so the menu is given back its default style before this
    // local object goes out of scope.
    SeparatorCaptions style;
    toolMenu->setStyle(&style);
    // Painting into a pixmap makes the menu ask its style for every item without popping up, which
    // would need an operator to close it.
    toolMenu->grab();
    toolMenu->setStyle(nullptr);
    // One entry in the list means one separator, and its empty text means that the action's "-"
    // was not passed on to be drawn.
    EXPECT_EQ(style.drawn, QStringList{QString()});

    commands.calls.clear();
    menuAction(*window, "menu_file_close")->trigger();
    EXPECT_EQ(commands.count(QStringLiteral("unload")), 1);
  }
}

TEST_F(MonitorWindowTest, DigitalSearchOpensTheDevicesAfterConfirmation) {
  auto window = open(1);
  // No device has been found yet, so neither control can be used. The simulated devices are
  // created after the window to keep this first look free of them.
  expectLook(*window, {false, false, true, false});
  SimulatedDevices sim({"io:0", "io:3"});
  QAction* search = menuAction(*window, "menu_opt_search");
  {
    // Cancel has to leave everything as it was. The block restores the earlier handler before the
    // second one is installed, so the two do not overlap.
    OperatorAnswers answers(QMessageBox::Cancel);
    search->trigger();
    ASSERT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(answers.shown[0].title, device.Application_title);
    EXPECT_EQ(answers.shown[0].text, QStringLiteral("USB-IO を再検索します。\r\nよろしいですか？"));
    EXPECT_EQ(usbIo.FindDevice, 0);
    EXPECT_FALSE(control(*window, QStringLiteral("Pic_Connect"))->isEnabled());
  }
  OperatorAnswers answers(QMessageBox::Ok);
  search->trigger();
  // FindDevice is a count and not an id: devices 0 and 3 give 2, and the LEDs below tell which
  // ones they are.
  EXPECT_EQ(usbIo.FindDevice, 2);
  for (int id = 0; id < 16; ++id) {
    EXPECT_EQ(background(control(*window, indexed("Pic_DeviceLED", id))),
              id == 0 || id == 3 ? kLit : kAbsent)
        << id;
  }
  expectLook(*window, kIdle);

  sim.stop();
  NoDevicesAttached none;
  // A search that finds nothing has to take the result of the last one back, down to a disabled
  // start control.
  search->trigger();
  EXPECT_EQ(usbIo.FindDevice, 0);
  expectLook(*window, {false, false, true, false});
  usbIo.closeAllDevice();
}

TEST_F(MonitorWindowTest, AnalogSearchKeepsThePinSettings) {
  // Settings planted for one probe and one pin. A search that cleared the whole probe object would
  // lose them all; only the measured value set last may go.
  probe.AN_ch_comment.set(2, QStringLiteral("probe two"));
  probe.AN_pin_comment.set(13, QStringLiteral("pin 13"));
  probe.AN_pin_multiply.set(13, 0.25);
  probe.AN_pin_addition.set(13, -4.0);
  probe.AN_pin_analysis.set(13, 1);
  probe.AN_pin_round_On.set(13, 1);
  probe.AN_pin_Font_size.set(13, 30);
  probe.AN_pin_FontColor.set(13, 0x123456);
  probe.AN_pin_BackColor.set(13, 0x654321);
  probe.USBProbe_Value.set(13, 5.0);
  // The window is opened before the device is simulated, so it is the search that has to find the
  // probe and light its LED.
  auto window = open(4);
  SimulatedDevices sim({"probe:2"});
  OperatorAnswers answers(QMessageBox::Ok);
  menuAction(*window, "menu_opt_search")->trigger();
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].text,
            QStringLiteral("アナログ入力デバイスを再検索します。\r\nよろしいですか？"));
  // One probe is found although its id is 2, and only the LED of that id lights up.
  EXPECT_EQ(probe.FindDevice, 1);
  EXPECT_EQ(probe.AN_ch_comment.get(2), QStringLiteral("probe two"));
  EXPECT_EQ(probe.AN_pin_comment.get(13), QStringLiteral("pin 13"));
  EXPECT_EQ(probe.AN_pin_multiply.get(13), 0.25);
  EXPECT_EQ(probe.AN_pin_addition.get(13), -4.0);
  EXPECT_EQ(probe.AN_pin_analysis.get(13), 1);
  EXPECT_EQ(probe.AN_pin_round_On.get(13), 1);
  EXPECT_EQ(probe.AN_pin_Font_size.get(13), 30);
  EXPECT_EQ(probe.AN_pin_FontColor.get(13), 0x123456);
  EXPECT_EQ(probe.AN_pin_BackColor.get(13), 0x654321);
  EXPECT_EQ(probe.USBProbe_Value.get(13), 0.0) << "measured data is reset";
  for (int id = 0; id < 8; ++id) {
    EXPECT_EQ(background(control(*window, indexed("Pic_DeviceLED", id))), id == 2 ? kLit : kAbsent)
        << id;
  }
  expectLook(*window, kIdle);
  probe.closeAllDevice();
}

// The start control follows the device object of the window's kind.
TEST_F(MonitorWindowTest, StartControlFollowsFindDevice) {
  // Several cases give devices of the wrong kind: three probes do not enable a digital window, and
  // five USB-IO devices do not enable the analog one.
  struct Case {
    int viewCh;
    int16_t digitalFound;
    int32_t probesFound;
    bool enabled;
  } cases[] = {
      {1, 0, 3, false}, {1, 2, 0, true},  {2, 1, 0, true}, {3, 0, 0, false},
      {3, 16, 0, true}, {4, 5, 0, false}, {4, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewCh);
    // Both counts are set before the window is opened, because the look is checked right after
    // creation with no search in between.
    usbIo.FindDevice = c.digitalFound;
    probe.FindDevice = c.probesFound;
    auto window = open(c.viewCh);
    expectLook(*window, {c.enabled, false, true, false});
  }
}

}  // namespace
}  // namespace kestrine::test

namespace kestrine::test {
namespace {

// Opens a modal window the way the operator meets one and closes it after heldMs; meanwhile
// `inside` runs once, insideMs after it opened.
struct ModalCase {
  const char* name;
  // Has to block until the modal window is closed, heldMs after it opened, so that the caller
  // knows how long the window thread was held.
  std::function<void(int heldMs)> open;
};

void closeModalAfter(int heldMs) {
  // Queued before exec(), which does not return by itself. The timer then fires in the modal
  // window's own event loop, and does nothing if no modal window is open.
  QTimer::singleShot(heldMs, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
}

const ModalCase kModals[] = {
    {"message box",
     [](int heldMs) {
       QMessageBox box(QMessageBox::Information, QStringLiteral("box"), QStringLiteral("open"),
                       QMessageBox::Ok);
       closeModalAfter(heldMs);
       box.exec();
     }},
    {"file dialog",
     [](int heldMs) {
       QFileDialog dialog(nullptr, QStringLiteral("dialog"));
       // A native dialog is drawn by the platform and need not be the active modal widget, so the
       // timer could not close it. Qt's own dialog can be found and closed like any widget.
       dialog.setOption(QFileDialog::DontUseNativeDialog);
       closeModalAfter(heldMs);
       dialog.exec();
     }},
};

}  // namespace

// The window thread waits inside the box or dialog; the passes do not, so the log has no hole.
TEST_F(MonitorWindowTest, RunLogsOnWhileTheWindowWaitsInABoxOrADialog) {
  SimulatedDevices sim({"io:0,port=counter"});
  usbIo.openDevice();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  device.t_LogSampling = 10;
  // Sampling every 10 ms against 1500 ms of waiting keeps the two outcomes far apart: a blocked
  // pass leaves a gap near 1500, while the limit below is 500, which still allows for a slow
  // machine.
  constexpr int kHeldMs = 1500;
  for (const ModalCase& modal : kModals) {
    SCOPED_TRACE(modal.name);
    // Each case logs into its own folder, so that times of two runs are not joined into one list.
    // Declared before the window, it is also removed after it.
    QTemporaryDir folder;
    device.t_LogSaveFilePath = folder.path();
    auto window = open(3);
    window->show();
    // The box opens about 100 ms into the run and closes about 1600 ms into it.
    run(
        *window, [&] { modal.open(kHeldMs); }, 100);
    const std::vector<double> times = loggedTimes(folder.path());
    ASSERT_FALSE(times.empty());
    // Rows have to reach past the length of the wait; a log that ended when the box opened would
    // stop near 100 ms and show no gap at all.
    EXPECT_GE(times.back(), kHeldMs);
    // A pass that waited for the window would leave a hole as long as the box stayed open.
    EXPECT_LT(longestGap(times), kHeldMs / 3) << times.size() << " rows";
  }
}

// A stop that comes while a box is open (a signal, the end of the session) ends the passes at
// once; the run's end follows when the box closes, with every row taken in the log.
TEST_F(MonitorWindowTest, StopWhileABoxIsOpenEndsThePassesAndKeepsTheLog) {
  SimulatedDevices sim({"io:0,port=counter"});
  usbIo.openDevice();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  device.t_LogSampling = 10;
  auto window = open(1);
  window->show();
  // No number of rows equals -1, so the comparison fails if the timer that reads the count never
  // fired.
  int64_t rowsAtStop = -1;
  run(
      *window,
      [&] {
        // Both timers are started before the box opens and fire inside its event loop. From the
        // start of the run, the box opens at about 100 ms, the stop comes at 300, the rows are
        // counted at 800 and the box closes at 1600.
        QTimer::singleShot(200, [&] {
          window->forceStop();
          // The flag falls at once, while the click on the start control is still waiting for the
          // box to close.
          EXPECT_EQ(window->RxFlag(), 0);
        });
        // The passes have ended well before the box closes.
        QTimer::singleShot(700, [&] { rowsAtStop = formBG.loggedRows(); });
        // Returns only when the box has closed. The fixture then presses the stop control as
        // usual, on a run whose passes have already ended.
        kModals[0].open(1500);
      },
      100);
  const std::vector<double> times = loggedTimes(logs.path());
  ASSERT_FALSE(times.empty());
  // The file holds exactly the rows counted while the box was still open: a larger number would
  // mean passes went on, a smaller one that rows were lost at the end.
  EXPECT_EQ(static_cast<int64_t>(times.size()), rowsAtStop) << "no row after the stop";
  // The stop falls near 300 ms and the box closes near 1600. A last row between 200 and 1000
  // therefore shows that the passes ran on under the box and ended with the stop, not with the
  // box.
  EXPECT_LT(times.back(), 1000.0);
  EXPECT_GE(times.back(), 200.0);
}

}  // namespace kestrine::test
