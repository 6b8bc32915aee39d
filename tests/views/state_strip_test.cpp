// The state strip of the monitor windows in real runs on simulated devices: what an operator
// must see at a glance (logging off, a journal that cannot be written, a slow board, a pulled
// board), each item whole at the window's size and read out by accessibility tools; and the start
// and stop controls from the keyboard.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>

#include "monitor_fixture.h"
#include "tests/support/simulated_devices.h"
#include "views/state_strip.h"

namespace kestrine::test {
namespace {

constexpr int kWaitMs = 20000;

QString itemText(const MonitorWindow& window, StateStrip::Item item) {
  return window.stateStrip()->label(item)->text();
}

QString accessibleName(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->text(QAccessible::Name) : QString();
}

// Every item shows all of its text: no line cut off at the bottom, none outside the window, and
// its accessible name is what it shows.
void expectWhole(MonitorWindow& window) {
  QApplication::processEvents();
  window.layout()->activate();
  for (int i = 0; i < StateStrip::kItems; ++i) {
    QLabel* label = window.stateStrip()->label(static_cast<StateStrip::Item>(i));
    SCOPED_TRACE(label->text().toStdString());
    // The settings item shows only while a settings file was set aside.
    EXPECT_EQ(label->isVisible(), i != StateStrip::Settings || !label->text().isEmpty());
    if (!label->isVisible()) continue;
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    const QRect inWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
    EXPECT_TRUE(window.rect().contains(inWindow))
        << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
        << inWindow.height() << " in " << window.width() << "x" << window.height();
    EXPECT_EQ(accessibleName(label), label->text());
  }
}

class StateStripTest : public MonitorFixture {
 protected:
  // Runs `during` inside a run of the window, then presses stop.
  void whileRunning(MonitorWindow& window, const std::function<void()>& during) {
    run(window, during, 0);
  }
};

TEST_F(StateStripTest, EveryItemIsWholeAtEveryViewsSizeWhileCountsGrow) {
  SimulatedDevices sim({"io:0", "io:3", "probe:0"});
  usbIo.openDevice();
  probe.openDevice();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  publish::PublishState state{false, QStringLiteral("ユーザー名またはパスワードが違います"),
                              QStringLiteral("Connection Refused: not authorised."), 0, 0};
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->setPublishStatusSource([&state] { return state; });
    if (viewCh % 2 == 1)
      window->setSettingsNotes(
          {QStringLiteral("config.dat を使いません: 別の製品か別の版のファイルです "
                          "(config.dat.rejected に残しました)"),
           QStringLiteral("publish.conf を使いません: 大きすぎます (1073741824 バイト、上限 "
                          "1048576 バイト) (配信しません)")});
    window->show();
    for (const uint64_t waiting : {9ull, 10ull, 123456ull, 98765432101ull}) {
      state.rowsWaiting = waiting;
      state.rowsGivenUp = waiting / 3;
      window->refreshStates();
      EXPECT_TRUE(itemText(*window, StateStrip::Publishing)
                      .startsWith(u"配信: 未接続 (ユーザー名またはパスワードが違います) 送信待ち"));
      expectWhole(*window);
    }
    EXPECT_TRUE(itemText(*window, StateStrip::Log).startsWith(u"ログ: CSV"));
    EXPECT_EQ(itemText(*window, StateStrip::Protection), u"記録保護: 有効");
    EXPECT_EQ(itemText(*window, StateStrip::Devices),
              viewCh == 4 ? u"機器: 1/1 応答" : u"機器: 2/2 応答");
  }
  usbIo.closeAllDevice();
  probe.closeAllDevice();
}

TEST_F(StateStripTest, ARunWithLoggingOffSaysSoAndWritesNothing) {
  SimulatedDevices sim({"io:0"});
  usbIo.openDevice();
  device.t_LogSave_Enable = 0;
  auto window = open(1);
  window->show();
  EXPECT_EQ(itemText(*window, StateStrip::Log), u"ログ: なし");
  QString status;
  whileRunning(*window, [&] {
    EXPECT_EQ(itemText(*window, StateStrip::Log), u"ログ: なし");
    EXPECT_EQ(itemText(*window, StateStrip::Protection), u"記録保護: 停止 (ログなし)");
    status = control<QLineEdit>(*window, QStringLiteral("TB_Status"))->text();
  });
  EXPECT_TRUE(status.startsWith(u"通信中")) << status.toStdString();
  EXPECT_TRUE(status.contains(u"ログファイルは書かれません")) << status.toStdString();
  EXPECT_TRUE(QDir(logs.path()).entryList({QStringLiteral("SD*")}, QDir::Files).isEmpty());
  usbIo.closeAllDevice();
}

// A full disk under the journal (here: a file size limit, which holds for root too) turns the
// crash protection off mid-run; the strip says so with the reason, and says it is back once the
// journal is written again.
TEST_F(StateStripTest, AJournalThatCannotBeWrittenIsSaidMidRun) {
  SimulatedDevices sim({"io:0,port=counter"});
  usbIo.openDevice();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  device.t_LogSampling = 0;
  OperatorAnswers answers;
  auto window = open(1);
  window->show();
  QString before;
  QString failing;
  QString failingTip;
  QString recovered;
  QString logAtStart;
  whileRunning(*window, [&] {
    logAtStart = itemText(*window, StateStrip::Log);
    (void)QTest::qWaitFor([&] { return formBG.loggedRows() > 50; }, kWaitMs);
    before = itemText(*window, StateStrip::Protection);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    (void)QTest::qWaitFor(
        [&] { return itemText(*window, StateStrip::Protection).startsWith(u"記録保護: 停止"); },
        kWaitMs);
    failing = itemText(*window, StateStrip::Protection);
    failingTip = window->stateStrip()->label(StateStrip::Protection)->toolTip();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    (void)QTest::qWaitFor(
        [&] { return itemText(*window, StateStrip::Protection) == u"記録保護: 有効"; }, kWaitMs);
    recovered = itemText(*window, StateStrip::Protection);
  });
  // From the run's start the strip says where its log goes.
  EXPECT_EQ(logAtStart, QStringLiteral("ログ: CSV → ") + QFileInfo(logs.path()).fileName() + u'/');
  EXPECT_EQ(before, u"記録保護: 有効");
  EXPECT_EQ(failing, u"記録保護: 停止 (ジャーナル: ファイルが大きすぎます)");
  EXPECT_TRUE(failingTip.contains(u"File too large")) << failingTip.toStdString();
  EXPECT_EQ(recovered, u"記録保護: 有効");
  usbIo.closeAllDevice();
}

// One board answers in 20 ms: the strip names it with its reply time, and only it.
TEST_F(StateStripTest, ASlowBoardIsNamedWithItsReplyTime) {
  SimulatedDevices sim({"io:0", "io:3,delay=20"});
  usbIo.openDevice();
  auto window = open(1);
  window->show();
  QString devices;
  whileRunning(*window, [&] {
    (void)QTest::qWaitFor(
        [&] { return itemText(*window, StateStrip::Devices).contains(u"遅い: ch3"); }, kWaitMs);
    devices = itemText(*window, StateStrip::Devices);
  });
  const QRegularExpressionMatch slow =
      QRegularExpression(QStringLiteral("^機器: 2/2 応答 遅い: ch3 (\\d+) ms$")).match(devices);
  ASSERT_TRUE(slow.hasMatch()) << devices.toStdString();
  EXPECT_GE(slow.captured(1).toInt(), 19);
  EXPECT_LT(slow.captured(1).toInt(), 250);
  usbIo.closeAllDevice();
}

// A board that stops answering is named lost, and its controls look unlike those of a slot that
// never had a board, in every view.
TEST_F(StateStripTest, APulledBoardIsNamedLostAndLooksUnlikeAnEmptySlot) {
  constexpr int32_t kLostText = 0xFF00FF;
  constexpr int32_t kLostLed = 0x500050;
  const struct {
    int viewCh;
    const char* lostControl;   // a control of device 3
    const char* emptyControl;  // the same control of device 5, which has no board
    int lostBit;
  } views[] = {{1, "TB_View_Txt(3)", "TB_View_Txt(5)", 24},
               {2, "Lb_txt_View(3)", "Lb_txt_View(5)", 24},
               {3, "Lb_View_ch(3)", "Lb_View_ch(5)", 24},
               {4, "Lb_View_ch(18)", "Lb_View_ch(30)", -1}};
  for (const auto& view : views) {
    SCOPED_TRACE(view.viewCh);
    const bool probes = view.viewCh == 4;
    SimulatedDevices sim(probes ? std::vector<std::string>{"probe:0", "probe:3,silent=40"}
                                : std::vector<std::string>{"io:0", "io:3,silent=40"});
    if (probes)
      probe.openDevice();
    else
      usbIo.openDevice();
    auto window = open(view.viewCh);
    window->show();
    QWidget* lost = control(*window, QString::fromLatin1(view.lostControl));
    QWidget* empty = control(*window, QString::fromLatin1(view.emptyControl));
    QString devices;
    int32_t lostColour = 0;
    int32_t lostLed = 0;
    int32_t emptyLed = 0;
    whileRunning(*window, [&] {
      (void)QTest::qWaitFor(
          [&] { return itemText(*window, StateStrip::Devices).contains(u"応答なし: ch3"); },
          kWaitMs);
      // The display paints the lost look with its next refresh.
      (void)QTest::qWaitFor([&] { return foreground(lost) == kLostText; }, kWaitMs);
      devices = itemText(*window, StateStrip::Devices);
      lostColour = foreground(lost);
      if (view.lostBit >= 0) {
        lostLed = background(control(*window, indexed("Pic_BitLED", view.lostBit)));
        emptyLed = background(control(*window, indexed("Pic_BitLED", view.lostBit + 16)));
      }
    });
    EXPECT_EQ(devices, u"機器: 1/2 応答 応答なし: ch3");
    EXPECT_EQ(lostColour, kLostText);
    EXPECT_NE(foreground(empty), kLostText);
    EXPECT_TRUE(lost->toolTip().contains(u"ch3: 応答なし")) << lost->toolTip().toStdString();
    EXPECT_FALSE(empty->toolTip().contains(u"応答なし"));
    if (view.lostBit >= 0) {
      EXPECT_EQ(lostLed, kLostLed);
      EXPECT_NE(emptyLed, kLostLed);
    }
    if (probes)
      probe.closeAllDevice();
    else
      usbIo.closeAllDevice();
  }
}

// A fresh window: the start control has the focus, Space starts the run and Space on the stop
// control ends it; both are buttons named 開始 and 停止 for a screen reader.
TEST_F(StateStripTest, SpaceOnAFreshWindowStartsARun) {
  SimulatedDevices sim({"io:0"});
  usbIo.openDevice();
  auto window = open(1);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QWidget* start = control(*window, QStringLiteral("Pic_Connect"));
  QWidget* stop = control(*window, QStringLiteral("Pic_Disconnect"));
  QTRY_VERIFY_WITH_TIMEOUT(start->hasFocus(), kWaitMs);
  for (const auto& [button, name] : {std::pair{start, u"開始"}, std::pair{stop, u"停止"}}) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf16(name));
  }
  bool running = false;
  QTimer::singleShot(0, [&] {
    running = window->RxFlag() == 1 && !start->isEnabled() && stop->isEnabled();
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_Space);
  });
  QTest::keyClick(start, Qt::Key_Space);
  EXPECT_TRUE(running);
  EXPECT_EQ(window->RxFlag(), 0);
  EXPECT_TRUE(start->isEnabled());
  usbIo.closeAllDevice();
}

}  // namespace
}  // namespace kestrine::test
