// The value windows' panels: painted as one widget each, they must look exactly as their controls
// would paint themselves, repaint only the panels whose controls changed, and show a statistic
// too wide for its label in fewer digits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QToolTip>
#include <map>

#include "monitor_fixture.h"
#include "views/channel_panel.h"

namespace kestrine::test {
namespace {

using ValuePanelTest = MonitorFixture;

// Where two pictures of a window differ, as "x,y" of the first differing pixel and the count.
std::string difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  int count = 0;
  std::string first;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (count++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " pixels from " + first;
}

// The window as Qt paints it from the controls themselves, without the panels that stand in
// for them; the window is left as it was.
QImage paintedByTheControls(MonitorWindow& window) {
  QWidget* layer = control(window, QStringLiteral("controlLayer"));
  const QList<ChannelPanel*> panels = window.findChildren<ChannelPanel*>();
  for (ChannelPanel* panel : panels) panel->hide();
  const QRect layerGeometry = layer->geometry();
  layer->setAttribute(Qt::WA_OpaquePaintEvent, false);
  layer->setGeometry(window.centralWidget()->rect());
  layer->setUpdatesEnabled(true);
  const QImage image = window.grab().toImage();
  layer->setUpdatesEnabled(false);
  layer->setGeometry(layerGeometry);
  layer->setAttribute(Qt::WA_OpaquePaintEvent, true);
  for (ChannelPanel* panel : panels) panel->show();
  return image;
}

void expectPaintedLikeTheControls(MonitorWindow& window) {
  QCoreApplication::processEvents();
  const QImage panels = window.grab().toImage();
  EXPECT_EQ(difference(panels, paintedByTheControls(window)), "");
}

TEST_F(ValuePanelTest, PanelsLookExactlyLikeTheControlsTheyPaint) {
  for (int16_t i : {0, 3, 4, 15}) device.usbio_analysis.set(i, 1);
  device.usbio_Font_size.set(3, 28);
  device.usbio_Font_size.set(4, 9);
  device.usbio_FontColor.set(3, 0x0000FF);
  device.usbio_BackColor.set(3, 0x112233);
  device.usbio_BackColor.set(15, 0xFFFFFF);
  for (int16_t i : {0, 7, 20, 41}) probe.AN_pin_analysis.set(i, 1);
  probe.AN_pin_Font_size.set(7, 30);
  probe.AN_pin_FontColor.set(20, 0x00FFFF);
  probe.AN_pin_BackColor.set(20, 0x332211);

  // Captions of every kind: short, negative, in exponent form, wider than their labels (the
  // value labels cut them, the statistics drop digits), empty.
  const QString captions[] = {
      QStringLiteral("0"),
      QStringLiteral("-12.5"),
      QStringLiteral("108.882352941176"),
      QStringLiteral("1.23456789012345e+300"),
      QStringLiteral("-0.000123456789012345"),
      QString(),
  };
  for (int viewCh : {3, 4}) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->show();
    MonitorSurface& surface = *window;
    const int panels = viewCh == 3 ? 16 : 48;
    for (int i = 0; i < panels; ++i) {
      const int c = i % 6;
      surface.setValueText(i, captions[c]);
      surface.setStatisticsTexts(i, captions[(c + 1) % 6], captions[(c + 2) % 6],
                                 captions[(c + 3) % 6]);
    }
    for (int b = 0; b < 128; b += 3) surface.setBitLedColor(b, b % 2 ? 0x00FF00 : 0x0080FF);
    expectPaintedLikeTheControls(*window);

    // A dialog disables the window: the controls paint in their disabled colours.
    window->setEnabled(false);
    expectPaintedLikeTheControls(*window);
    window->setEnabled(true);

    // Set_FormView again after a dialog changed fonts, colours and analysis.
    device.usbio_analysis.set(3, 0);
    device.usbio_Font_size.set(0, 14);
    probe.AN_pin_analysis.set(7, 0);
    probe.AN_pin_BackColor.set(0, 0x00FF00);
    window->Set_FormView();
    expectPaintedLikeTheControls(*window);
  }
}

// Numbers drawn without Qt's text layout land on the same pixels at any size: the place of a
// line in its label depends on the font's height and the label's, down to 1/64 pixel.
TEST_F(ValuePanelTest, NumbersLookTheSameAtEveryFontSize) {
  for (int16_t i = 0; i < 16; ++i) device.usbio_Font_size.set(i, 49 + i);
  for (int16_t i = 0; i < 48; ++i) probe.AN_pin_Font_size.set(i, 1 + i);
  for (int viewCh : {3, 4}) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->show();
    for (int i = 0; i < (viewCh == 3 ? 16 : 48); ++i)
      window->setValueText(i, i % 2 ? QStringLiteral("-0.125") : QStringLiteral("9876543210"));
    expectPaintedLikeTheControls(*window);
  }
}

// Counts the paint events of each panel.
class PanelPaints : public QObject {
 public:
  explicit PanelPaints(const MonitorWindow& window) {
    const QList<ChannelPanel*> panels = window.findChildren<ChannelPanel*>();
    for (ChannelPanel* panel : panels) panel->installEventFilter(this);
  }

  std::map<int, QRect> painted;  // panel index (its value label's) -> painted rectangle

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const auto* panel = static_cast<QWidget*>(watched);
    const QList<QLabel*> values = panel->parentWidget()->findChildren<QLabel*>();
    for (const QLabel* value : values) {
      if (!value->objectName().startsWith(QLatin1String("Lb_View_ch(")) ||
          !panel->geometry().contains(value->geometry()))
        continue;
      painted[value->objectName().mid(11).chopped(1).toInt()] =
          static_cast<QPaintEvent*>(event)->rect();
    }
    return false;
  }
};

TEST_F(ValuePanelTest, ARefreshRepaintsOnlyWhatChanged) {
  device.usbio_analysis.set(6, 1);
  auto window = open(3);
  window->show();
  QCoreApplication::processEvents();
  MonitorSurface& surface = *window;
  PanelPaints paints(*window);
  const QWidget* value = control(*window, indexed("Lb_View_ch", 5));

  surface.setValueText(5, QStringLiteral("3.5"));
  surface.setBitLedColor(8 * 9 + 2, 0x00FF00);
  QCoreApplication::processEvents();
  ASSERT_EQ(paints.painted.size(), 2u);
  EXPECT_EQ(paints.painted.count(5), 1u);
  EXPECT_EQ(paints.painted.count(9), 1u);
  EXPECT_EQ(paints.painted[5].size(), value->size()) << "only the value's rectangle";

  paints.painted.clear();
  surface.setValueText(5, QStringLiteral("3.5"));
  surface.setBitLedColor(8 * 9 + 2, 0x00FF00);
  surface.setStatisticsTexts(6, QStringLiteral("---"), QStringLiteral("---"),
                             QStringLiteral("---"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(paints.painted.empty()) << "captions and colours as they were";

  // A control a dialog changes repaints its panel too.
  device.usbio_BackColor.set(12, 0x0000FF);
  window->Set_FormView();
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.painted.count(12), 1u);
}

TEST_F(ValuePanelTest, AStatisticTooWideForItsLabelShowsFewerDigits) {
  const QString full = QStringLiteral("108.882352941176");
  device.usbio_analysis.set(2, 1);
  probe.AN_pin_analysis.set(2, 1);
  for (int viewCh : {3, 4}) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    window->show();
    window->setStatisticsTexts(2, QStringLiteral("-3.25"), full, full);
    auto* maximum = control<QLabel>(*window, indexed("Lb_View_ch_MAX", 2));
    EXPECT_EQ(maximum->text(), QStringLiteral("-3.25"));
    EXPECT_EQ(maximum->toolTip(), QString());
    for (const char* name : {"Lb_View_ch_MIN", "Lb_View_ch_Avg"}) {
      auto* label = control<QLabel>(*window, indexed(name, 2));
      const QString shown = label->text();
      EXPECT_LT(shown.size(), full.size()) << name;
      EXPECT_TRUE(full.startsWith(shown.left(shown.size() - 1))) << shown.toStdString();
      EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
      EXPECT_EQ(label->toolTip(), full);
    }
    // The panel over the labels takes the mouse and shows the label's tooltip.
    auto* average = control<QLabel>(*window, indexed("Lb_View_ch_Avg", 2));
    const QPoint at = average->geometry().center();
    QWidget* panel = window->centralWidget()->childAt(at);
    ASSERT_NE(qobject_cast<ChannelPanel*>(panel), nullptr);
    QHelpEvent hover(QEvent::ToolTip, panel->mapFrom(window->centralWidget(), at),
                     panel->mapToGlobal(panel->mapFrom(window->centralWidget(), at)));
    QCoreApplication::sendEvent(panel, &hover);
    EXPECT_EQ(QToolTip::text(), full);
    QToolTip::hideText();
    // Once the number fits again, the tooltip goes.
    window->setStatisticsTexts(2, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch_Avg", 2))->text(), QStringLiteral("3"));
    EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch_Avg", 2))->toolTip(), QString());
  }
}

// A unit stands right of its value in the value's colour and on its line, the value label giving
// up the room and still holding the bare number; without a unit the label is hidden and the value
// has its place again.
TEST_F(ValuePanelTest, AUnitStandsBesideItsValueAndNoneIsShownWithout) {
  const struct {
    int viewCh;
    int withUnit;
    QString unit;
    int32_t colour;
    int without;
  } cases[] = {{3, 3, QStringLiteral("kPa"), 0x00FFFF, 4},
               {4, 7, QStringLiteral("m/s²"), 0x0000FF, 8}};
  const auto setUnits = [this] {
    device.units.digital[3] = QStringLiteral("kPa");
    device.units.digital[5] = QStringLiteral("℃");
    device.units.analog[7] = QStringLiteral("m/s²");
  };
  setUnits();
  device.usbio_FontColor.set(3, 0x00FFFF);
  probe.AN_pin_FontColor.set(7, 0x0000FF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.viewCh);
    device.usbio_analysis.set(3, 0);
    probe.AN_pin_analysis.set(7, 0);
    auto window = open(c.viewCh);
    window->show();
    QCoreApplication::processEvents();
    auto* plain = control<QLabel>(*window, indexed("Lb_View_ch", c.without));
    const QRect place = plain->geometry();
    EXPECT_TRUE(control(*window, indexed("Lb_View_Unit", c.without))->isHidden());

    window->setValueText(c.withUnit, QStringLiteral("-12.5"));
    auto* value = control<QLabel>(*window, indexed("Lb_View_ch", c.withUnit));
    auto* unit = control<QLabel>(*window, indexed("Lb_View_Unit", c.withUnit));
    const QWidget* back = control(*window, indexed("Lb_View_BackColor", c.withUnit));
    const auto baselineOf = [](const QLabel* label, int top) {
      return top + label->fontMetrics().ascent();
    };
    const int valueBaseline =
        baselineOf(value, value->y() + (value->height() - value->fontMetrics().height()) / 2);
    EXPECT_EQ(value->text(), QStringLiteral("-12.5"));
    EXPECT_EQ(unit->text(), c.unit);
    EXPECT_TRUE(unit->isVisible());
    EXPECT_EQ(foreground(unit), c.colour);
    EXPECT_NEAR(baselineOf(unit, unit->y()), valueBaseline, 1);
    // The value ends where the unit begins, a few pixels apart; the unit is whole and inside the
    // panel.
    EXPECT_LT(value->geometry().right(), unit->geometry().left());
    EXPECT_GE(unit->geometry().left() - value->geometry().right(), 2);
    EXPECT_GE(unit->width(), unit->fontMetrics().horizontalAdvance(c.unit));
    EXPECT_TRUE(back->geometry().contains(unit->geometry()));
    expectPaintedLikeTheControls(*window);

    // With the statistics shown the unit stays clear of the maximum and the average; the minimum
    // below may reach into the room of its descenders, as it does into the value's, but not up to
    // its letters, which stand a few pixels higher if need be.
    device.usbio_analysis.set(3, 1);
    probe.AN_pin_analysis.set(7, 1);
    window->Set_FormView();
    const QRect letters(unit->x(), unit->y(), unit->width(), unit->fontMetrics().ascent());
    const struct {
      const char* name;
      bool whollyClear;
    } statistics[] = {
        {"Lb_View_ch_MAX", true}, {"Lb_View_ch_MIN", false}, {"Lb_View_ch_Avg", true}};
    for (const auto& statistic : statistics) {
      const QWidget* label = control(*window, indexed(statistic.name, c.withUnit));
      ASSERT_TRUE(label->isVisible());
      EXPECT_FALSE(letters.intersects(label->geometry())) << statistic.name;
      if (statistic.whollyClear) {
        EXPECT_FALSE(unit->geometry().intersects(label->geometry())) << statistic.name;
      }
    }
    EXPECT_NEAR(baselineOf(unit, unit->y()), valueBaseline, 5);
    expectPaintedLikeTheControls(*window);

    // A lost device's unit looks lost with its value, and takes its colour back with it.
    const int lostDevice = c.viewCh == 3 ? c.withUnit : c.withUnit / 6;
    window->setDeviceLost(lostDevice, true);
    EXPECT_EQ(foreground(unit), foreground(value));
    EXPECT_NE(foreground(unit), c.colour);
    window->setDeviceLost(lostDevice, false);
    EXPECT_EQ(foreground(unit), c.colour);

    // The unit taken away: hidden, and the value label as wide as before.
    device.units = Units{};
    window->Set_FormView();
    EXPECT_TRUE(unit->isHidden());
    EXPECT_EQ(unit->text(), QString());
    EXPECT_EQ(value->width(), place.width());
    expectPaintedLikeTheControls(*window);
    setUnits();
  }
}

}  // namespace
}  // namespace kestrine::test
