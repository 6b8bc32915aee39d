// The trend window on the offscreen platform: its curves are drawn where the values put them, it
// ticks what its view shows, saves what it shows with a title, its file dialogs open in the log
// folder, its buttons stay put, and the monitor windows open it from their tools menu and with
// Ctrl+T, during a run too.
#include "trend/trend_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "tests/logging/log_run.h"
#include "tests/support/simulated_devices.h"
#include "tests/views/monitor_fixture.h"

namespace kestrine::trend {
namespace {

// Processes events until `done` holds or 10 s have gone.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QTest::qWait(10);
  return done();
}

// Waits until a frame shows every change made so far.
bool waitForNewFrame(TrendWindow& window) {
  const int seen = window.frames();
  return waitFor([&] { return window.frames() > seen && window.settled(); });
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
         std::abs(qBlue(a) - qBlue(b)) < 40;
}

// Whether a pixel of `colour` lies within two pixels of (x, y).
bool drawnNear(const QImage& image, int x, int y, QRgb colour) {
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy)
      if (image.rect().contains(x + dx, y + dy) && near(image.pixel(x + dx, y + dy), colour))
        return true;
  return false;
}

TEST(TrendWindow, CurvesAppearWhereTheValuesPutThem) {
  // A channel log: ch0 at 20 for five seconds, then at 80; ch3 at 50 throughout.
  test::LogRun run;
  run.device.t_ViewCh = 3;
  run.connectSlots({0, 3});
  run.start();
  for (int i = 0; i < 100; ++i) {
    run.io.USBIO_Value.set(0, i < 50 ? 20.0 : 80.0);
    run.io.USBIO_Value.set(3, 50.0);
    run.sample(i * 100.0);
  }
  run.stop();

  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.usbio_FontColor.set(0, 0x0000FF);  // red
  settings.usbio_FontColor.set(3, 0xFF0000);  // blue
  TrendWindow window({&settings, nullptr, nullptr, nullptr, 3});
  window.resize(900, 500);
  window.show();
  window.openLogs({run.folder.filePath(run.files().front())});
  ASSERT_TRUE(waitFor([&] { return window.showsLog(); }));
  window.setFixedRange(0.0, 100.0);
  ASSERT_TRUE(waitForNewFrame(window));

  const QImage image = window.frame();
  const PlotResult& shown = window.lastResult();
  EXPECT_EQ(shown.t0, 0.0);
  EXPECT_EQ(shown.t1, 9900.0);
  const QRect area = shown.valueArea;
  const auto x = [&](double t) {
    return area.left() + static_cast<int>(t / 9900.0 * area.width());
  };
  const auto y = [&](double v) {
    return area.bottom() - static_cast<int>(v / 100.0 * area.height());
  };
  const QRgb red = qRgb(255, 0, 0);
  const QRgb blue = qRgb(0, 0, 255);
  EXPECT_TRUE(drawnNear(image, x(2500), y(20), red));
  EXPECT_FALSE(drawnNear(image, x(2500), y(80), red));
  EXPECT_TRUE(drawnNear(image, x(7500), y(80), red));
  EXPECT_FALSE(drawnNear(image, x(7500), y(20), red));
  EXPECT_TRUE(drawnNear(image, x(1000), y(50), blue));
  EXPECT_TRUE(drawnNear(image, x(9000), y(50), blue));
  // The step from 20 to 80 is drawn at five seconds.
  EXPECT_TRUE(drawnNear(image, x(4950), y(50), red));
  EXPECT_FALSE(drawnNear(image, x(3000), y(50), red));

  // Unticked, a curve is gone.
  window.setTicked(0, false);
  ASSERT_TRUE(waitForNewFrame(window));
  EXPECT_FALSE(drawnNear(window.frame(), x(2500), y(20), red));
  EXPECT_TRUE(drawnNear(window.frame(), x(1000), y(50), blue));

  QTemporaryDir folder;
  const QString png = folder.filePath(QStringLiteral("trend.png"));
  ASSERT_TRUE(window.savePng(png));
  const QImage saved(png);
  EXPECT_FALSE(saved.isNull());
  EXPECT_GE(saved.width(), image.width());
  EXPECT_GT(saved.height(), image.height()) << "a title line above the window's picture";
  EXPECT_TRUE(window.pictureTitleText().startsWith(QStringLiteral("ログ ") + run.files().front()))
      << window.pictureTitleText().toStdString();
  EXPECT_TRUE(window.pictureTitleText().endsWith(QStringLiteral("（0.0 〜 9.9 秒）")))
      << window.pictureTitleText().toStdString();
}

QToolButton* buttonOf(const TrendWindow& window, const char* action) {
  QToolBar* bar = window.findChild<QToolBar*>();
  QAction* found = window.findChild<QAction*>(QLatin1String(action));
  return bar && found ? qobject_cast<QToolButton*>(bar->widgetForAction(found)) : nullptr;
}

// Runs `act` on the first file dialog that opens as the modal window (from a click that waits
// for it); the dialog must be closed by `act`.
void onFileDialog(const std::function<void(QFileDialog&)>& act) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      act(*dialog);
    }
  });
  QTimer::singleShot(10000, poll, [poll] {
    poll->deleteLater();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  poll->start();
}

TEST(TrendWindow, PausedTheWayBackToLiveIsOpenAndTheButtonsStayWhereTheyAre) {
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  TrendWindow window({&settings, nullptr, nullptr, nullptr, 3});
  window.resize(1000, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QToolButton* follow = buttonOf(window, "Bt_Follow");
  QToolButton* live = buttonOf(window, "Bt_Live");
  ASSERT_NE(follow, nullptr);
  ASSERT_NE(live, nullptr);
  const auto after = [&] {
    std::vector<QRect> places;
    for (const char* name : {"Bt_OpenLog", "Bt_Live", "Bt_SavePng"})
      places.push_back(buttonOf(window, name)->geometry());
    for (const char* name : {"CB_Lanes", "CB_AutoRange", "TB_Min", "TB_Max"})
      places.push_back(window.findChild<QWidget*>(QLatin1String(name))->geometry());
    return places;
  };
  const std::vector<QRect> following = after();
  EXPECT_FALSE(live->isEnabled());

  QTest::mouseClick(follow, Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_FALSE(window.isFollowing());
  EXPECT_EQ(follow->text(), QStringLiteral("再開"));
  EXPECT_TRUE(live->isEnabled()) << "paused, the way back is open";
  EXPECT_EQ(after(), following) << "the buttons after it moved";

  QTest::mouseClick(live, Qt::LeftButton);
  QTest::qWait(50);
  EXPECT_TRUE(window.isFollowing());
  EXPECT_EQ(follow->text(), QStringLiteral("一時停止"));
  EXPECT_FALSE(live->isEnabled());
  EXPECT_EQ(after(), following);

  // Lanes take the range controls out of use: every band has its own range.
  QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("CB_Lanes")), Qt::LeftButton);
  EXPECT_TRUE(window.showsLanes());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("TB_Min"))->isEnabled());
  ASSERT_TRUE(waitForNewFrame(window));
}

TEST(TrendWindow, FileDialogsOpenInTheLogFolderAndThePictureIsNamedAndTitled) {
  QTemporaryDir logs;
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.t_LogSaveFilePath_mode = 2;
  settings.t_LogSaveFilePath = logs.path();
  TrendWindow window({&settings, nullptr, nullptr, nullptr, 3});
  window.resize(900, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.logFolder(), logs.path());

  QString opened;
  onFileDialog([&](QFileDialog& dialog) {
    opened = dialog.directory().absolutePath();
    dialog.reject();
  });
  QTest::mouseClick(buttonOf(window, "Bt_OpenLog"), Qt::LeftButton);
  EXPECT_EQ(opened, logs.path());

  QString proposed;
  onFileDialog([&](QFileDialog& dialog) {
    opened = dialog.directory().absolutePath();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) {
      dialog.reject();
      return;
    }
    proposed = name->text();
    // The operator types a name of their own, without a suffix.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, QStringLiteral("heat"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  opened.clear();
  QTest::mouseClick(buttonOf(window, "Bt_SavePng"), Qt::LeftButton);
  EXPECT_EQ(opened, logs.path());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^trend-\\d{8}-\\d{6}\\.png$")).match(proposed).hasMatch())
      << proposed.toStdString();
  const QImage saved(logs.filePath(QStringLiteral("heat.png")));
  ASSERT_FALSE(saved.isNull()) << "heat.png was not written";
  EXPECT_GT(saved.height(), window.centralWidget()->height());
}

TEST(TrendWindow, OpeningTicksEveryChannelItsViewShowsForTheConnectedDevices) {
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  io.HidCh.set(3, 1);
  ORV_USB_Probe probe;
  probe.HidCh.set(2, 0);
  struct Case {
    int viewCh;
    std::size_t listed;
    std::size_t ticked;
  } cases[] = {{1, 18, 16}, {2, 18, 16}, {3, 18, 18}, {4, 6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewCh);
    TrendWindow window({&settings, &io, &probe, nullptr, c.viewCh});
    ASSERT_EQ(window.series().size(), c.listed);
    std::size_t ticked = 0;
    for (int i = 0; i < static_cast<int>(c.listed); ++i) ticked += window.isTicked(i) ? 1 : 0;
    EXPECT_EQ(ticked, c.ticked);
    // Settings colours that repeat (every bit is green by default) give way to the twelve of the
    // palette: the first two series of each kind keep theirs.
    QSet<int32_t> colours;
    for (const SeriesInfo& s : window.series()) colours.insert(s.colour);
    EXPECT_EQ(static_cast<std::size_t>(colours.size()), std::min<std::size_t>(c.listed, 14));
    EXPECT_EQ(window.series().front().colour,
              c.viewCh == 4 ? probe.AN_pin_FontColor.get(12) : settings.usbio_FontColor.get(0));
  }
}

class TrendMenu : public test::MonitorFixture {};

TEST_F(TrendMenu, EveryMonitorWindowOpensTrendWindowsFromItsToolsMenu) {
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    QAction* entry = test::menuAction(*window, "menu_trend");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("トレンド\tCtrl+T")) << "the entry names its key";
    entry->trigger();
    entry->trigger();
    const QList<TrendWindow*> trends = window->findChildren<TrendWindow*>();
    ASSERT_EQ(trends.size(), 2);
    EXPECT_TRUE(trends.front()->isVisible());
    EXPECT_EQ(trends.front()->windowTitle(), QStringLiteral("トレンド"));
  }
}

// During a run the menus are hidden; Ctrl+T still opens the trend on every monitor window, with
// the keyboard in the comment box too.
TEST_F(TrendMenu, CtrlTOpensTheTrendDuringARunWithTheMenusHidden) {
  test::SimulatedDevices sim({"io:0,port=counter", "probe:1"});
  usbIo.openDevice();
  probe.openDevice();
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    test::control<QLineEdit>(*window, QStringLiteral("TB_LogComment"))->setFocus();
    run(
        *window,
        [&] {
          EXPECT_FALSE(test::menuAction(*window, "menu_tool")->isVisible()) << "menus hidden";
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
          EXPECT_EQ(window->findChildren<TrendWindow*>().size(), 1);
        },
        200);
    EXPECT_EQ(window->findChildren<TrendWindow*>().size(), 1);
  }
  usbIo.closeAllDevice();
  probe.closeAllDevice();
}

}  // namespace
}  // namespace kestrine::trend
