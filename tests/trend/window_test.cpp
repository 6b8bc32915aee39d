// The trend window on the offscreen platform: its curves are drawn where the values put them, it
// ticks what its view shows, saves what it shows with a title and says where, its file dialogs
// open in the log folder, its buttons stay put, its series list reads out as shown, the log
// viewer has no live view to go back to, Ctrl+W closes it, and the monitor windows open it
// beside them from their tools menu and with Ctrl+T, during a run too, as a window of its own
// that follows the view mode.
#include "trend/trend_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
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
  FormBG engine;
  TrendWindow window({&settings, nullptr, nullptr, &engine, 3});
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

// A channel log of two channels, a second long, in `run`'s folder; its file's path.
QString smallChannelLog(test::LogRun& run) {
  run.device.t_ViewCh = 3;
  run.connectSlots({0, 3});
  run.start();
  for (int i = 0; i < 10; ++i) {
    run.io.USBIO_Value.set(0, i);
    run.sample(i * 100.0);
  }
  run.stop();
  return run.folder.filePath(run.files().front());
}

// Makes the window the active one, as a click on it would, so its keys reach it.
bool activate(QWidget& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// The log viewer shows logs and nothing live: no way back to a live view throws its log away,
// paused or not. Ctrl+W closes the viewer and a live trend alike.
TEST(TrendWindow, TheLogViewerHasNoLiveViewToGoBackToAndCtrlWClosesTheWindow) {
  test::LogRun run;
  const QString log = smallChannelLog(run);
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  FormBG engine;
  struct Case {
    const char* what;
    TrendSources sources;
    bool live;
  } cases[] = {{"viewer", TrendSources{}, false},
               {"live trend", {&settings, nullptr, nullptr, &engine, 3}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QPointer<TrendWindow> window = openTrendWindow(c.sources, nullptr);
    window->openLogs({log});
    ASSERT_TRUE(waitFor([&] { return window->showsLog(); }));
    auto* back = window->findChild<QAction*>(QStringLiteral("Bt_Live"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->isVisible(), c.live);
    EXPECT_EQ(back->isEnabled(), c.live) << "a log is shown";
    QTest::mouseClick(buttonOf(*window, "Bt_Follow"), Qt::LeftButton);
    EXPECT_FALSE(window->isFollowing());
    EXPECT_EQ(back->isEnabled(), c.live) << "paused";
    window->showLive();
    EXPECT_EQ(window->showsLog(), !c.live);

    ASSERT_TRUE(activate(*window));
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return window.isNull(); })) << "Ctrl+W did not close it";
  }
}

// A saved picture's full path is said in the window, where the accessibility tools read it too;
// so is a picture that could not be written.
TEST(TrendWindow, SavingAPictureSaysWhereItWent) {
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  TrendWindow window({&settings, nullptr, nullptr, nullptr, 3});
  window.resize(900, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* message = window.findChild<QLabel*>(QStringLiteral("TB_TrendMessage"));
  ASSERT_NE(message, nullptr);
  const auto readOut = [&] {
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(message);
    return label ? label->text(QAccessible::Name) : QString();
  };

  QTemporaryDir folder;
  const QString before = QDir::currentPath();
  QDir::setCurrent(folder.path());
  const bool saved = window.savePng(QStringLiteral("trend.png"));
  QDir::setCurrent(before);
  ASSERT_TRUE(saved);
  const QString full = QDir(folder.path()).absoluteFilePath(QStringLiteral("trend.png"));
  ASSERT_TRUE(QFileInfo::exists(full));
  EXPECT_EQ(window.messageText(), QStringLiteral("PNG を保存しました: ") + full);
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ(readOut(), window.messageText());

  const QString missing = folder.filePath(QStringLiteral("no/such/folder/trend.png"));
  EXPECT_FALSE(window.savePng(missing));
  EXPECT_TRUE(window.messageText().startsWith(QStringLiteral("保存できませんでした: ") + missing))
      << window.messageText().toStdString();
  EXPECT_EQ(readOut(), window.messageText());
}

// The accessibility tools read every series of the list by the name and comment shown, bits
// numbered b0 to b7, with its tick.
TEST(TrendWindow, TheSeriesListReadsOutEachSeriesAsShown) {
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.usbio_comment.set(0, QStringLiteral("流量"));
  settings.bit_comment.set(3, QStringLiteral("圧力スイッチ"));
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  TrendWindow window({&settings, &io, nullptr, nullptr, 1});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QStringList shown = {QStringLiteral("ch0  流量"),
                             QStringLiteral("ch0 b0"),
                             QStringLiteral("ch0 b1"),
                             QStringLiteral("ch0 b2"),
                             QStringLiteral("ch0 b3  圧力スイッチ"),
                             QStringLiteral("ch0 b4"),
                             QStringLiteral("ch0 b5"),
                             QStringLiteral("ch0 b6"),
                             QStringLiteral("ch0 b7")};
  auto* legend = window.findChild<QListWidget*>(QStringLiteral("LB_Legend"));
  ASSERT_NE(legend, nullptr);
  ASSERT_EQ(legend->count(), shown.size());
  for (int i = 0; i < legend->count(); ++i) EXPECT_EQ(legend->item(i)->text(), shown[i]);

  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(legend);
  ASSERT_NE(list, nullptr);
  QStringList names;
  std::vector<bool> checked;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* item = list->child(i);
    if (!item || item->role() != QAccessible::ListItem) continue;
    names << item->text(QAccessible::Name);
    checked.push_back(item->state().checked);
  }
  EXPECT_EQ(names, shown);
  // The LED view ticks the bits, not the channel's value.
  const std::vector<bool> ticks = {false, true, true, true, true, true, true, true, true};
  EXPECT_EQ(checked, ticks);
}

// Live, a value series takes its unit from the settings: in the list, in its band and on the
// shared axis. A log's series take the units its titles tell, and none from the settings.
TEST(TrendWindow, SeriesCarryTheirUnitsLiveFromTheSettingsAndFromALogItsOwn) {
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.usbio_comment.set(0, QStringLiteral("流量"));
  settings.units.digital[0] = QStringLiteral("V");
  settings.units.digital[3] = QStringLiteral("A");
  settings.units.analog[13] = QStringLiteral("℃");
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  ORV_USB_Probe probe;
  probe.HidCh.set(2, 0);
  const auto legendTexts = [](const TrendWindow& window) {
    QStringList texts;
    const auto* legend = window.findChild<QListWidget*>(QStringLiteral("LB_Legend"));
    for (int i = 0; legend && i < legend->count(); ++i) texts << legend->item(i)->text();
    return texts;
  };

  TrendWindow digital({&settings, &io, &probe, nullptr, 3});
  digital.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&digital));
  EXPECT_EQ(legendTexts(digital).value(0), QStringLiteral("ch0 [V]  流量"));
  EXPECT_EQ(legendTexts(digital).value(1), QStringLiteral("ch0 b0"));
  ASSERT_TRUE(waitForNewFrame(digital));
  EXPECT_EQ(digital.lastResult().axisUnit, QStringLiteral("V"));
  digital.setLanes(true);
  ASSERT_TRUE(waitForNewFrame(digital));
  ASSERT_EQ(digital.lastResult().valueLanes.size(), 1u);
  EXPECT_EQ(digital.lastResult().valueLanes[0].title, QStringLiteral("ch0 [V]  流量"));

  TrendWindow analog({&settings, &io, &probe, nullptr, 4});
  const QStringList pins = legendTexts(analog);
  ASSERT_EQ(pins.size(), 6);
  EXPECT_EQ(pins[0], QStringLiteral("Ch2-1  入力1"));
  EXPECT_EQ(pins[1], QStringLiteral("Ch2-2 [℃]  入力2"));

  test::LogRun run;
  run.device.units.digital[3] = QStringLiteral("kPa");
  const QString log = smallChannelLog(run);
  digital.openLogs({log});
  ASSERT_TRUE(waitFor([&] { return digital.showsLog(); }));
  ASSERT_EQ(digital.series().size(), 2u);
  EXPECT_TRUE(digital.series()[0].unit.isEmpty()) << "the log gives ch0 no unit";
  EXPECT_EQ(digital.series()[1].unit, QStringLiteral("kPa"));
  // The log's own comments, as it wrote them.
  EXPECT_EQ(legendTexts(digital),
            (QStringList{QStringLiteral("ch0  Ch0"), QStringLiteral("ch3 [kPa]  Ch3")}));
}

class TrendMenu : public test::MonitorFixture {};

TEST_F(TrendMenu, EveryMonitorWindowOpensTrendWindowsFromItsToolsMenu) {
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    QAction* entry = test::menuAction(*window, "menu_trend");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("トレンド\tCtrl+T")) << "the entry names its key";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    entry->trigger();
    entry->trigger();
    const QList<TrendWindow*> trends = trendWindows();
    ASSERT_EQ(trends.size(), 2);
    for (TrendWindow* trend : trends) {
      EXPECT_EQ(trend->parentWidget(), nullptr) << "a window of its own";
      EXPECT_TRUE(trend->isVisible());
      EXPECT_EQ(trend->windowTitle(), QStringLiteral("トレンド"));
      // Beside the monitor window as far as the screen allows, never over its start and stop.
      const QRect frame = trend->frameGeometry();
      EXPECT_TRUE(window->screen()->availableGeometry().contains(frame));
      for (const char* name : {"Pic_Connect", "Pic_Disconnect"}) {
        const QWidget* control = test::control(*window, QLatin1String(name));
        EXPECT_FALSE(frame.intersects(QRect(control->mapToGlobal(QPoint()), control->size())))
            << name;
      }
    }
    qDeleteAll(trends);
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
          EXPECT_EQ(trendWindows().size(), 1);
        },
        200);
    EXPECT_EQ(trendWindows().size(), 1);
    qDeleteAll(trendWindows());
  }
  usbIo.closeAllDevice();
  probe.closeAllDevice();
}

// Whether the view mode ticks series of this kind: the LEDs show the bits, the digital values
// the channels and their bits, the analog view the probes' inputs.
bool tickedIn(int viewCh, SeriesInfo::Kind kind) {
  switch (kind) {
    case SeriesInfo::Kind::Bit:
      return viewCh <= 3;
    case SeriesInfo::Kind::ChannelValue:
      return viewCh == 3;
    case SeriesInfo::Kind::Pin:
      return viewCh == 4;
  }
  return false;
}

// Each series listed is of the kinds the view mode lists and ticked as the view mode ticks it.
void expectViewSeries(const TrendWindow& trend, int viewCh, std::size_t listed) {
  ASSERT_EQ(trend.series().size(), listed);
  for (int i = 0; i < static_cast<int>(listed); ++i) {
    const SeriesInfo& s = trend.series()[static_cast<std::size_t>(i)];
    SCOPED_TRACE(s.name.toStdString());
    EXPECT_EQ(s.kind == SeriesInfo::Kind::Pin, viewCh == 4);
    EXPECT_EQ(trend.isTicked(i), tickedIn(viewCh, s.kind));
  }
}

// Ctrl+T during a run opens a trend that joins the run: the series of the run's view, ticked as
// in a trend opened before the start, and the run's start time.
TEST_F(TrendMenu, OpenedDuringARunTheTrendShowsThatViewsSeriesAndTheRunsStart) {
  test::SimulatedDevices sim({"io:0,port=counter", "io:2,port=counter", "probe:1"});
  usbIo.openDevice();
  probe.openDevice();
  struct Case {
    int viewCh;
    std::size_t listed;
  } cases[] = {{1, 18}, {2, 18}, {3, 18}, {4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewCh);
    auto window = open(c.viewCh);
    test::menuAction(*window, "menu_trend")->trigger();
    QPointer<TrendWindow> before = trendWindows().back();
    QPointer<TrendWindow> during;
    run(
        *window,
        [&] {
          ASSERT_TRUE(activate(*window));
          QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
          ASSERT_EQ(trendWindows().size(), 2);
          during = trendWindows().back();
          ASSERT_TRUE(waitFor(
              [&] { return before->liveStart().isValid() && during->liveStart().isValid(); }));
          expectViewSeries(*during, c.viewCh, c.listed);
          EXPECT_EQ(during->series(), before->series());
          for (int i = 0; i < static_cast<int>(c.listed); ++i)
            EXPECT_EQ(during->isTicked(i), before->isTicked(i)) << i;
          EXPECT_LT(std::abs(during->liveStart().msecsTo(before->liveStart())), 1000);
          EXPECT_TRUE(during->statusText().startsWith(
              QStringLiteral("ライブ: ") +
              during->liveStart().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" 開始")))
              << during->statusText().toStdString();
        },
        200);
    qDeleteAll(trendWindows());
  }
  usbIo.closeAllDevice();
  probe.closeAllDevice();
}

// A settings dialog disables its monitor window, not the trend beside it. A change of view mode
// brings the trend the new view's series: made in the settings (the common settings dialog
// hides one monitor window and shows the other), by a run of another view, or by another
// monitor window opening a trend. The last run's rows go when they are the other view's series.
TEST_F(TrendMenu, TheTrendStaysInUseWhileADialogIsOpenAndFollowsTheViewMode) {
  test::SimulatedDevices sim({"io:0,port=counter", "probe:1"});
  usbIo.openDevice();
  probe.openDevice();
  auto digital = open(1);
  digital->show();
  test::menuAction(*digital, "menu_trend")->trigger();
  QPointer<TrendWindow> trend = trendWindows().back();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(trend));
  expectViewSeries(*trend, 1, 9);

  digital->setEnabled(false);
  EXPECT_TRUE(trend->isEnabled());
  QTest::mouseClick(buttonOf(*trend, "Bt_Follow"), Qt::LeftButton);
  EXPECT_FALSE(trend->isFollowing()) << "the trend's controls answer";
  trend->setFollowing(true);
  digital->setEnabled(true);

  // The view mode changes in the settings.
  auto analog = open(4);
  digital->hide();
  analog->show();
  EXPECT_TRUE(trend->isVisible());
  ASSERT_TRUE(waitFor([&] { return trend->view() == 4; }));
  expectViewSeries(*trend, 4, 6);
  run(
      *analog, [&] { EXPECT_TRUE(waitFor([&] { return trend->liveStart().isValid(); })); }, 0);
  expectViewSeries(*trend, 4, 6);
  device.t_ViewCh = 1;
  analog->hide();
  digital->show();
  ASSERT_TRUE(waitFor([&] { return trend->view() == 1; }));
  expectViewSeries(*trend, 1, 9);
  EXPECT_FALSE(trend->liveStart().isValid()) << "the analog run's rows stayed";
  EXPECT_TRUE(trend->statusText().isEmpty()) << trend->statusText().toStdString();

  // Trends that do not see the settings: a run of another view, and another monitor window
  // opening a trend.
  QPointer<TrendWindow> unaware = openTrendWindow({nullptr, &usbIo, &probe, &formBG, 1}, nullptr);
  expectViewSeries(*unaware, 1, 9);
  device.t_ViewCh = 4;
  run(
      *analog, [&] { EXPECT_TRUE(waitFor([&] { return unaware->view() == 4; })); }, 0);
  expectViewSeries(*unaware, 4, 6);
  EXPECT_TRUE(unaware->liveStart().isValid());
  openTrendWindow({nullptr, &usbIo, &probe, &formBG, 1}, digital.get());
  EXPECT_EQ(unaware->view(), 1);
  expectViewSeries(*unaware, 1, 9);
  EXPECT_FALSE(unaware->liveStart().isValid());

  qDeleteAll(trendWindows());
  usbIo.closeAllDevice();
  probe.closeAllDevice();
}

}  // namespace
}  // namespace kestrine::trend
