// Where the controls of the four windows are, what Set_FormView puts into them, and where the
// engine's writes land.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "monitor_fixture.h"

namespace kestrine::test {
namespace {

using LayoutTest = MonitorFixture;

// Opens each of the four monitor windows through the fixture and reads geometry, text, colours and
// flags back from child controls found by name. Settings go into the shared device, usbIo and
// probe objects before a window is opened, because opening it already fills the form from them; a
// later Set_FormView repeats the fill. The last test goes the other way and writes through the
// MonitorSurface interface, then looks for the result in the controls. Tables keyed by viewCh, 1
// to 4, hold what differs between the windows.
TEST_F(LayoutTest, ControlsSitWhereTheTwipsPutThem) {
  struct Spot {
    int viewCh;
    const char* name;
    int index;  // -1: not a control array
    QRect pixels;
  } spots[] = {
      {1, "client", -1, {0, 0, 206, 313}},
      {1, "Pic_Connect", -1, {6, 7, 58, 27}},
      {1, "Pic_Disconnect", -1, {71, 7, 59, 27}},
      {1, "Pic_DeviceLED", 0, {136, 9, 8, 4}},
      {1, "Pic_DeviceLED", 6, {147, 14, 8, 4}},
      {1, "Pic_DeviceLED", 15, {191, 19, 8, 4}},
      {1, "TB_Status", -1, {7, 37, 162, 13}},
      {1, "TB_LogComment", -1, {6, 53, 194, 16}},
      {1, "TB_View_Txt", 9, {106, 101, 94, 27}},
      {1, "Pic_BitLED", 12, {58, 121, 8, 4}},
      {1, "Pic_BitLED", 67, {141, 91, 8, 4}},
      {2, "client", -1, {0, 0, 605, 559}},
      {2, "Pic_Connect", -1, {7, 5, 58, 27}},
      {2, "Pic_DeviceLED", 11, {151, 19, 8, 4}},
      {2, "TB_LogComment", -1, {382, 9, 209, 16}},
      {2, "Lb_View_BackColor", 5, {156, 185, 145, 107}},
      {2, "Lb_txt_BackColor", 5, {156, 170, 145, 15}},
      {2, "Pic_BitLED", 45, {159, 254, 12, 8}},
      {2, "Lb_Bit_Comment", 45, {175, 252, 124, 13}},
      {3, "client", -1, {0, 0, 625, 300}},
      {3, "Pic_Disconnect", -1, {76, 3, 59, 27}},
      {3, "TB_Status", -1, {241, 9, 162, 13}},
      {3, "Lb_View_BackColor", 6, {316, 115, 149, 45}},
      {3, "TB_View_Txt", 6, {316, 100, 149, 15}},
      {3, "Lb_View_ch", 6, {317, 123, 148, 28}},
      {3, "Pic_BitLED", 53, {370, 117, 8, 4}},
      {3, "Lb_View_ch_MAX", 15, {536, 250, 82, 12}},
      {4, "Pic_DeviceLED", 7, {172, 14, 8, 4}},
      {4, "TB_View_Device", 3, {9, 260, 831, 15}},
      {4, "Lb_View_BackColor", 20, {286, 292, 137, 38}},
      {4, "TB_View_Txt", 47, {703, 573, 137, 15}},
      {4, "Lb_View_ch", 0, {6, 80, 139, 22}},
  };
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    auto window = open(viewCh);
    for (const Spot& spot : spots) {
      // The table is scanned again for each window, so a window is opened once and its rows may
      // stand in any order.
      if (spot.viewCh != viewCh) continue;
      const QString name =
          spot.index < 0 ? QLatin1String(spot.name) : indexed(spot.name, spot.index);
      // Names the window and control in a failure message, which would otherwise point at the same
      // line for every row.
      SCOPED_TRACE(std::to_string(viewCh) + " " + name.toStdString());
      const QWidget* widget = control(*window, name);
      // The lines below dereference the widget, so a missing control has to end the test here
      // instead of just being recorded.
      ASSERT_NE(widget, nullptr);
      // The client area starts below the menu bar, whose height is the style's.
      if (widget == window->centralWidget())
        EXPECT_EQ(widget->size(), spot.pixels.size());
      else
        EXPECT_EQ(widget->geometry(), spot.pixels);
    }
  }
}

TEST_F(LayoutTest, EachWindowHasItsOwnControlCounts) {
  struct Count {
    const char* name;
    // Indexed by viewCh - 1; a 0 means the window has no control of that name at all.
    int perWindow[4];
  } counts[] = {
      {"Pic_DeviceLED", {16, 16, 16, 8}}, {"Pic_BitLED", {128, 128, 128, 0}},
      {"TB_View_Txt", {16, 0, 16, 48}},   {"Lb_View_ch", {0, 0, 16, 48}},
      {"Lb_Bit_Comment", {0, 128, 0, 0}}, {"Lb_View_BackColor", {0, 16, 16, 48}},
      {"TB_View_Device", {0, 0, 0, 8}},
  };
  // The order must follow viewCh, since the lookup below uses viewCh - 1.
  const char* const forms[] = {"FormView_LED1", "FormView_LED2", "FormView_Value1",
                               "FormView_Value2"};
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    auto window = open(viewCh);
    EXPECT_EQ(window->viewCh(), viewCh);
    EXPECT_EQ(window->objectName(), QLatin1String(forms[viewCh - 1]));
    for (const Count& count : counts) {
      const int expected = count.perWindow[viewCh - 1];
      // Runs one index past the expected count to prove that the array ends there. For
      // Pic_DeviceLED in window 4, indexes 0 to 7 must exist and 8 must not; with a count of 0,
      // index 0 must be missing.
      for (int i = 0; i < expected + 1; ++i) {
        // findChild returns null for an unknown name, so one comparison covers both the controls
        // that must exist and the one that must not.
        EXPECT_EQ(window->findChild<QWidget*>(indexed(count.name, i)) != nullptr, i < expected)
            << viewCh << " " << count.name << "(" << i << ")";
      }
    }
  }
}

TEST_F(LayoutTest, WindowsAreFixedBorderlessOrSizable) {
  auto led1 = open(1);
  EXPECT_FALSE(led1->windowFlags() & Qt::WindowMaximizeButtonHint);
  // Equal minimum and maximum sizes are what stops Qt from letting the user resize a window.
  EXPECT_EQ(led1->minimumSize(), led1->maximumSize());
  auto led2 = open(2);
  EXPECT_TRUE(led2->windowFlags() & Qt::FramelessWindowHint);
  // Window types in Qt share bits, so testing the Tool flag with a plain AND could also match
  // other types. The whole type field is masked out and compared instead.
  EXPECT_EQ(led2->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  auto value2 = open(4);
  // The central widget gets its final size from the window's layout, so the window is shown before
  // that size is read.
  value2->show();
  EXPECT_NE(value2->minimumSize(), value2->maximumSize());
  EXPECT_EQ(value2->centralWidget()->size(), QSize(847, 634));
}

TEST_F(LayoutTest, SetFormViewCommonSteps) {
  device.t_LogComment = QStringLiteral("コメント");
  // Channels 2 and 15 get the values 0 and 1, and both must light their LED: 0 counts as an open
  // channel, not as an empty one.
  usbIo.HidCh.set(2, 0);
  usbIo.HidCh.set(15, 1);
  // Only window 4 shows this one; windows 1 to 3 take their device LEDs from usbIo. The different
  // channel numbers reveal a window that reads the wrong source.
  probe.HidCh.set(7, 0);
  // One title per window at viewCh - 1. Window 1 uses the second application title, and windows 3
  // and 4 add a suffix to the first.
  const QString titles[] = {
      device.Application_title2,
      device.Application_title,
      device.Application_title + QStringLiteral("　デジタル入力"),
      device.Application_title + QStringLiteral("　アナログ入力"),
  };
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    EXPECT_EQ(window->windowTitle(), titles[viewCh - 1]);
    auto* comment = control<QLineEdit>(*window, QStringLiteral("TB_LogComment"));
    EXPECT_EQ(comment->text(), QStringLiteral("コメント"));
    EXPECT_EQ(background(comment), 0xB4B4B4);
    auto* status = control<QLineEdit>(*window, QStringLiteral("TB_Status"));
    EXPECT_TRUE(status->isReadOnly());
    EXPECT_EQ(background(status), 0x505050);
    EXPECT_EQ(foreground(status), viewCh == 1 ? 0xC0C0C0 : 0xE0E0E0);
    const int leds = viewCh == 4 ? 8 : 16;
    for (int id = 0; id < leds; ++id) {
      // This local hides the fixture's open() inside the loop body, so no window can be opened
      // from here.
      const bool open = viewCh == 4 ? id == 7 : id == 2 || id == 15;
      EXPECT_EQ(background(control(*window, indexed("Pic_DeviceLED", id))),
                open ? 0x00FF00 : 0x646464)
          << id;
    }
    EXPECT_EQ(background(window->centralWidget()), 0x404040);
  }
}

TEST_F(LayoutTest, SetFormViewBlackensTheBitLedsAndShowsTheComments) {
  device.usbio_comment.set(4, QStringLiteral("motor"));
  device.bit_comment.set(33, QStringLiteral("limit switch"));
  for (int viewCh = 1; viewCh <= 3; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    // Colours the first, a middle and the last LED beforehand, so that black afterwards must come
    // from Set_FormView and not from the initial state.
    for (int b : {0, 77, 127}) window->setBitLedColor(b, 0x0000FF);
    window->Set_FormView();
    for (int b : {0, 77, 127})
      EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", b))), 0x000000) << b;
    // Window 2 shows channel names in labels and has a comment per bit; windows 1 and 3 show the
    // names in line edits.
    if (viewCh == 2) {
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_txt_View", 4))->text(),
                QStringLiteral("motor"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_Bit_Comment", 33))->text(),
                QStringLiteral("limit switch"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_Bit_Comment", 34))->text(), QString())
          << "an empty bit comment replaces the form's dashes";
    } else {
      EXPECT_EQ(control<QLineEdit>(*window, indexed("TB_View_Txt", 4))->text(),
                QStringLiteral("motor"));
      // Channel 5 was given no name here, so its box falls back to "Ch" and the index.
      EXPECT_EQ(control<QLineEdit>(*window, indexed("TB_View_Txt", 5))->text(),
                QStringLiteral("Ch5"));
    }
  }
}

// A name wider than its box shows its first characters, in every window and after every fill,
// wherever the cursor was before.
TEST_F(LayoutTest, NameBoxesShowTheStartOfANameWiderThanTheBox) {
  const QString name =
      QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzアイウエオ");
  device.t_LogComment = name.left(50);
  for (int16_t i = 0; i < 16; ++i) device.usbio_comment.set(i, name);
  for (int16_t i = 0; i < 48; ++i) probe.AN_pin_comment.set(i, name);
  // The device boxes are much wider, 831 pixels in window 4, so the name is repeated three times
  // to overflow them too.
  for (int16_t j = 0; j < 8; ++j) probe.AN_ch_comment.set(j, name + name + name);
  struct Boxes {
    int viewCh;
    const char* name;
    int count;  // 0: not a control array
  } boxes[] = {
      {1, "TB_LogComment", 0}, {1, "TB_View_Txt", 16},   {2, "TB_LogComment", 0},
      {3, "TB_LogComment", 0}, {3, "TB_View_Txt", 16},   {4, "TB_LogComment", 0},
      {4, "TB_View_Txt", 48},  {4, "TB_View_Device", 8},
  };
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    auto window = open(viewCh);
    window->show();
    // The first pass checks the fill done by opening the window, the second the one by
    // Set_FormView, after the first pass has left every cursor at the end.
    for (int fill = 0; fill < 2; ++fill) {
      for (const Boxes& b : boxes) {
        if (b.viewCh != viewCh) continue;
        // A single box has count 0 but still needs one pass.
        for (int i = 0; i < std::max(b.count, 1); ++i) {
          const QString boxName = b.count ? indexed(b.name, i) : QLatin1String(b.name);
          SCOPED_TRACE(std::to_string(viewCh) + " " + boxName.toStdString());
          auto* box = control<QLineEdit>(*window, boxName);
          // Precondition for the checks below: a text that fits would show its start wherever the
          // cursor stood.
          ASSERT_GT(box->fontMetrics().horizontalAdvance(box->text()), box->width());
          EXPECT_EQ(box->cursorPosition(), 0);
          // The box scrolls its text when it paints: the cursor must still be at its left.
          box->grab();
          // The cursor's pixel position shows whether the text has scrolled. In the 831 pixel box
          // it must lie left of pixel 207; with the start scrolled out of view it would not.
          EXPECT_LT(box->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), box->width() / 4);
          // The operator leaves the cursor at the end; the next fill starts over.
          box->end(false);
        }
      }
      window->Set_FormView();
    }
  }
}

TEST_F(LayoutTest, ValuePanelsTakeFontColoursAndAnalysisFromTheSettings) {
  device.usbio_Font_size.set(3, 28);
  device.usbio_FontColor.set(3, 0x0000FF);
  device.usbio_BackColor.set(3, 0x112233);
  device.usbio_analysis.set(3, 1);
  // A size of 0 must come out as 1 point, as the row for channel 4 expects, because Qt does not
  // accept a font size of 0.
  device.usbio_Font_size.set(4, 0);
  probe.AN_ch_comment.set(5, QStringLiteral("probe five"));
  probe.AN_pin_comment.set(31, QStringLiteral("pressure"));
  probe.AN_pin_Font_size.set(31, 12);
  probe.AN_pin_FontColor.set(31, 0x00FFFF);
  probe.AN_pin_BackColor.set(31, 0x332211);
  probe.AN_pin_analysis.set(31, 1);
  // Expected look of one panel. Channel 3 has every setting changed except its name, channel 2
  // keeps the defaults, and 31 does the same for window 4 with the probe settings.
  struct Panel {
    int viewCh;
    int index;
    int points;
    int32_t text;
    int32_t back;
    bool analysis;
    QString name;
  } panels[] = {
      {3, 3, 28, 0x0000FF, 0x112233, true, QStringLiteral("Ch3")},
      {3, 2, 20, 0xE0E0E0, 0x505050, false, QStringLiteral("Ch2")},
      {3, 4, 1, 0xE0E0E0, 0x505050, false, QStringLiteral("Ch4")},
      {4, 31, 12, 0x00FFFF, 0x332211, true, QStringLiteral("pressure")},
  };
  for (const Panel& p : panels) {
    SCOPED_TRACE(std::to_string(p.viewCh) + " " + std::to_string(p.index));
    auto window = open(p.viewCh);
    // isVisible is false for any child of a hidden window, so without this the analysis check
    // below would fail for panels with analysis on.
    window->show();
    auto* value = control<QLabel>(*window, indexed("Lb_View_ch", p.index));
    EXPECT_EQ(value->font().pointSize(), p.points);
    EXPECT_EQ(value->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
    // Qt tries the families in order, so this one serves where the first is not installed.
    EXPECT_TRUE(value->font().families().contains(QStringLiteral("IPAPGothic")));
    EXPECT_EQ(foreground(value), p.text);
    EXPECT_EQ(value->text(), QStringLiteral("---"));
    // Tested with AND because the alignment value also carries the vertical flags.
    EXPECT_TRUE(value->alignment() & Qt::AlignRight);
    EXPECT_EQ(background(control(*window, indexed("Lb_View_BackColor", p.index))), p.back);
    EXPECT_EQ(control<QLineEdit>(*window, indexed("TB_View_Txt", p.index))->text(), p.name);
    // These colours are the same for every panel; the analysis setting decides only whether the
    // labels are visible, and they exist either way.
    const std::pair<const char*, int32_t> statistics[] = {
        {"Lb_View_ch_MAX", 0x8080FF}, {"Lb_View_ch_MIN", 0xFFC0C0}, {"Lb_View_ch_Avg", 0x80FF80}};
    for (const auto& [name, colour] : statistics) {
      auto* label = control<QLabel>(*window, indexed(name, p.index));
      EXPECT_EQ(label->isVisible(), p.analysis) << name;
      EXPECT_EQ(foreground(label), colour) << name;
    }
    if (p.viewCh == 4) {
      EXPECT_EQ(control<QLineEdit>(*window, indexed("TB_View_Device", 5))->text(),
                QStringLiteral("probe five"));
    }
  }
}

TEST_F(LayoutTest, EngineWritesLandInTheirControls) {
  for (int viewCh = 1; viewCh <= 4; ++viewCh) {
    SCOPED_TRACE(viewCh);
    auto window = open(viewCh);
    // The calls go through the interface, so they exercise the window's overrides and not just its
    // own methods.
    MonitorSurface& surface = *window;
    surface.setStatusText(QStringLiteral("通信中"));
    EXPECT_EQ(control<QLineEdit>(*window, QStringLiteral("TB_Status"))->text(),
              QStringLiteral("通信中"));
    // Indexes the window has no control for change nothing.
    surface.setBitLedColor(-1, 0x0000FF);
    // The bit LEDs end at 127, so 128 is the first index past them; window 4 has none, so there
    // every index is out of range.
    surface.setBitLedColor(128, 0x0000FF);
    // Past the end in every window: the value labels stop at 15 in window 3 and at 47 in window 4,
    // and windows 1 and 2 have none.
    surface.setValueText(48, QStringLiteral("9"));
    surface.setStatisticsTexts(-1, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    if (viewCh != 4) {
      surface.setBitLedColor(93, 0x1E1E1E);
      surface.setBitLedColor(94, 0x0080FF);
      EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", 93))), 0x1E1E1E);
      EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", 94))), 0x0080FF);
      // The untouched neighbour must stay black, which catches a write that lands one index too
      // far.
      EXPECT_EQ(background(control(*window, indexed("Pic_BitLED", 95))), 0x000000);
    }
    if (viewCh >= 3) {
      // The highest index is used because an off-by-one bounds check would drop the write there.
      const int last = viewCh == 3 ? 15 : 47;
      surface.setValueText(last, QStringLiteral("-12.5"));
      surface.setStatisticsTexts(last, QStringLiteral("3"), QStringLiteral("-20"),
                                 QStringLiteral("0.125"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch", last))->text(),
                QStringLiteral("-12.5"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch_MAX", last))->text(),
                QStringLiteral("3"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch_MIN", last))->text(),
                QStringLiteral("-20"));
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch_Avg", last))->text(),
                QStringLiteral("0.125"));
      // The panel before it must still show the dashes of the fill, so the write reached one panel
      // only.
      EXPECT_EQ(control<QLabel>(*window, indexed("Lb_View_ch", last - 1))->text(),
                QStringLiteral("---"));
    }
  }
}

}  // namespace
}  // namespace kestrine::test
