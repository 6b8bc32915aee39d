/*
 * Drives the channel settings dialog through its controls and checks what reaches `device`. A test
 * opens the dialog on a monitor window, types or clicks into controls found by name and index,
 * confirms or cancels, then reads the settings arrays back. Edits stay in the dialog until OK, and
 * a single refused number box keeps OK from storing anything, so several tests compare against a
 * copy of the settings taken beforehand. The fixture's `device` and `usbIo` must be prepared
 * before open(), since the dialog shows the values they hold when it is filled.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "dialog_fixture.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "shell/form_help.h"

namespace kestrine::test {
namespace {

class ChannelSetting : public DialogFixture {
 protected:
  // Opened from the LED window of view mode 1.
  QWidget* open() { return kestrine::openChannelSetting(show(1)); }

  static QLineEdit* box(QWidget* dialog, const char* name, int index) {
    return control<QLineEdit>(dialog, indexed(name, index));
  }
  static void ok(QWidget* dialog) { click(control(dialog, QStringLiteral("Bt_OK"))); }

  // Types `text` into box `name` of control-array element `index` and confirms.
  void typeAndConfirm(const char* name, int index, const QString& text) {
    // Opens the dialog afresh for each value. Nothing here checks that OK accepted the text, so
    // callers compare the stored setting.
    QWidget* dialog = open();
    type(box(dialog, name, index), text);
    ok(dialog);
  }
};

// The start bit is typed counted from 1 as it is stored; the label beside it names the bit.
TEST_F(ChannelSetting, StartBitIsAWholeNumberFrom1To8) {
  const struct {
    const char* typed;
    int32_t stored;
  } cases[] = {{"1", 1}, {"8", 8}, {"2.5", 2}, {"3.5", 4}, {" 5 ", 5}};
  // Halves go to the even neighbour, so 2.5 is stored as 2 and 3.5 as 4; blanks around the digit
  // are dropped.
  for (const auto& c : cases) {
    typeAndConfirm("TB_StartBit", 6, QString::fromUtf8(c.typed));
    EXPECT_EQ(device.usbio_StartBit.get(6), c.stored) << '"' << c.typed << '"';
  }
  QWidget* dialog = open();
  type(box(dialog, "TB_StartBit", 6), QStringLiteral("3"));
  // The label counts bits from 0, so start bit 3 reads b2.
  EXPECT_EQ(refusalOf(dialog, "TB_StartBit", 6)->text(), QStringLiteral("= b2 から"));
}

// A stored value no box can show (a damaged settings file) shows as "0", which is refused.
TEST_F(ChannelSetting, AStoredStartBitOrLengthOutOfRangeShows0AndIsRefused) {
  device.usbio_StartBit.set(2, 0);
  device.usbio_StartBit.set(3, 9);
  device.usbio_DataLength.set(4, 129);
  // Copied after the damage, so the later comparison expects the bad values to be still in place.
  const ELM327_Info before = device;
  QWidget* dialog = open();
  EXPECT_EQ(box(dialog, "TB_StartBit", 2)->text(), QStringLiteral("0"));
  EXPECT_EQ(box(dialog, "TB_StartBit", 3)->text(), QStringLiteral("0"));
  EXPECT_EQ(box(dialog, "TB_Length", 4)->text(), QStringLiteral("0"));
  EXPECT_EQ(box(dialog, "TB_StartBit", 4)->text(), QStringLiteral("1"));
  EXPECT_EQ(refusalOf(dialog, "TB_StartBit", 3)->text(), QStringLiteral("1～8を入力"));
  EXPECT_EQ(refusalOf(dialog, "TB_Length", 4)->text(), QStringLiteral("1～128を入力"));
  EXPECT_EQ(refusalOf(dialog, "TB_Length", 3)->text(), QString());

  // OK goes to the first refused box, and again after it is mended, until none is left.
  ok(dialog);
  // Channel 2 comes before channel 3, and both start bits are mended before the next OK, which
  // then finds the length of channel 4.
  EXPECT_EQ(dialog->focusWidget(), box(dialog, "TB_StartBit", 2));
  type(box(dialog, "TB_StartBit", 2), QStringLiteral("2"));
  type(box(dialog, "TB_StartBit", 3), QStringLiteral("8"));
  ok(dialog);
  EXPECT_EQ(dialog->focusWidget(), box(dialog, "TB_Length", 4));
  // The two mended start bits are not stored either while the length is still refused.
  EXPECT_TRUE(settingsOf(device) == settingsOf(before));
  type(box(dialog, "TB_Length", 4), QStringLiteral("8"));
  ok(dialog);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(device.usbio_StartBit.get(2), 2);
  EXPECT_EQ(device.usbio_StartBit.get(3), 8);
  EXPECT_EQ(device.usbio_DataLength.get(4), 8);
}

TEST_F(ChannelSetting, BitLengthFrom1To128IsCappedAtTheBitsLeftFromTheStartBit) {
  // The rows fit a limit of 136 - 8 * channel - (start bit - 1): channel 15 from bit 1 has 136 -
  // 120 - 0 = 16 left, channel 14 from bit 8 has 136 - 112 - 7 = 17. Channel 0 from bit 8 would
  // have 129, so there the typed maximum of 128 stands.
  const struct {
    int channel;
    const char* startBit;
    const char* typed;
    int32_t stored;
  } cases[] = {
      {15, "1", "20", 16},  {0, "1", "20", 20},   {0, "8", "128", 128},
      {14, "8", "128", 17}, {3, "1", "12.5", 12}, {3, "1", "1", 1},
  };
  for (const auto& c : cases) {
    QWidget* dialog = open();
    type(box(dialog, "TB_StartBit", c.channel), QString::fromUtf8(c.startBit));
    type(box(dialog, "TB_Length", c.channel), QString::fromUtf8(c.typed));
    ok(dialog);
    EXPECT_EQ(device.usbio_DataLength.get(static_cast<int16_t>(c.channel)), c.stored)
        << "channel " << c.channel << " start bit " << c.startBit << " length " << c.typed;
  }
}

TEST_F(ChannelSetting, FontSizeAndRoundingDigitAreWholeNumbersInTheirRanges) {
  const struct {
    const char* box;
    const char* typed;
    int32_t stored;
  } cases[] = {{"TB_Font_size", "8", 8},     {"TB_Font_size", "64", 64},
               {"TB_Font_size", "63.5", 64}, {"TB_round_value", "2.5", 2},
               {"TB_round_value", "10", 10}, {"TB_round_value", " 1 ", 1}};
  // 63.5 rounds up to 64, the largest font size accepted, and 2.5 rounds down to the even 2.
  for (const auto& c : cases) {
    typeAndConfirm(c.box, 9, QString::fromUtf8(c.typed));
    const bool font = QLatin1String(c.box) == QLatin1String("TB_Font_size");
    EXPECT_EQ(font ? device.usbio_Font_size.get(9) : device.usbio_round_value.get(9), c.stored)
        << c.box << " \"" << c.typed << '"';
  }
}

// "abc" as a factor and 999 as a font size fell back to 1 and 26 without a word: every number
// box now refuses what it cannot store, saying why beside it, and OK stores nothing until the box
// is mended.
TEST_F(ChannelSetting, NumbersItCannotStoreAreRefusedBesideTheirBoxAndOKStoresNothing) {
  const struct {
    const char* box;
    std::vector<const char*> refused;
    const char* reason;
    const char* mended;
  } boxes[] = {
      {"TB_StartBit", {"0", "9", "-1", "abc", ""}, "1～8を入力", "3"},
      {"TB_Length", {"0", "129", "x", ""}, "1～128を入力", "3"},
      {"TB_multiply", {"abc", ""}, "数値を入力", "3"},
      {"TB_addition", {"1,5", ""}, "数値を入力", "3"},
      {"TB_round_value", {"0", "10.6", ""}, "1～10を入力", "3"},
      {"TB_Font_size", {"999", "7", "65", "x", ""}, "8～64を入力", "30"},
  };
  const ELM327_Info before = device;
  for (const auto& b : boxes) {
    QWidget* dialog = open();
    // A valid edit in another box of the same channel: it must be held back with the refused
    // number and stored once that is mended.
    const QString comment = QStringLiteral("with ") + QLatin1String(b.box);
    type(box(dialog, "TB_cmt_ch", 9), comment);
    for (const char* typed : b.refused) {
      SCOPED_TRACE(std::string(b.box) + " \"" + typed + '"');
      expectRefusedAtOK(dialog, b.box, 9, QString::fromUtf8(typed), QString::fromUtf8(b.reason));
      EXPECT_TRUE(settingsOf(device) == settingsOf(before));
    }
    // Mended, the box says no reason any more (the start bit names its bit) and OK stores.
    type(box(dialog, b.box, 9), QString::fromUtf8(b.mended));
    const bool startBit = std::string(b.box) == "TB_StartBit";
    EXPECT_EQ(refusalOf(dialog, b.box, 9)->text(),
              startBit ? QStringLiteral("= b2 から") : QString());
    ok(dialog);
    EXPECT_FALSE(dialog->isVisible()) << b.box;
    EXPECT_EQ(device.usbio_comment.get(9), comment);
    // Puts the fixture back, since the mended box and its comment were stored and the next box
    // compares against `before` again.
    device = before;
  }
}

TEST_F(ChannelSetting, EveryRefusalFitsBesideItsBox) {
  QWidget* dialog = open();
  // All these boxes are refused at once, so their reasons show together and any that runs into a
  // neighbour on the first tab is caught.
  for (const char* name :
       {"TB_StartBit", "TB_Length", "TB_multiply", "TB_addition", "TB_round_value", "TB_Font_size"})
    type(box(dialog, name, 0), QStringLiteral("abc"));
  QWidget* page = control<QTabWidget>(dialog, QStringLiteral("SSTab1"))->widget(0);
  expectRefusalsBesideTheirBoxes(page);
  expectCaptionsAndOptionsClearOfFrameLines(page);
}

TEST_F(ChannelSetting, CommentsAreTrimmedAndCut) {
  // Trimming comes before cutting: of two blanks, 60 letters and two blanks the first 50 letters
  // remain, where cutting first would leave 48. A bit comment keeps 30 characters.
  const QString sixty = QString(60, u'あ');
  QWidget* dialog = open();
  type(box(dialog, "TB_cmt_ch", 5), QStringLiteral("  ") + sixty + QStringLiteral("  "));
  type(box(dialog, "TB_cmt_ch", 6), QStringLiteral("  short  "));
  type(box(dialog, "TB_cmt_ch", 7), QStringLiteral("   "));
  type(box(dialog, "TB_Comment_bit", 41), QStringLiteral(" ") + QString(40, u'b'));
  ok(dialog);
  EXPECT_EQ(device.usbio_comment.get(5), sixty.left(50));
  EXPECT_EQ(device.usbio_comment.get(6), QStringLiteral("short"));
  EXPECT_EQ(device.usbio_comment.get(7), QString());
  EXPECT_EQ(device.bit_comment.get(41), QString(30, u'b'));
}

TEST_F(ChannelSetting, ScalingTakesAnyNumberAndOptionsMapToTheirValues) {
  // With 7 stored the dialog checks option a; options c and d store 2 and 3.
  device.usbio_Conversion.set(2, 7);
  QWidget* dialog = open();
  EXPECT_TRUE(control<QRadioButton>(dialog, indexed("RB_Conversion_a", 2))->isChecked());
  type(box(dialog, "TB_multiply", 2), QStringLiteral(" -1.5e2 "));
  type(box(dialog, "TB_addition", 2), QStringLiteral(".25"));
  click(control(dialog, indexed("RB_Conversion_d", 2)));
  click(control(dialog, indexed("RB_Conversion_c", 3)));
  for (const char* name : {"CB_bit_turn", "CB_bit_reverse", "CB_round_On", "CB_analysis"})
    click(control(dialog, indexed(name, 2)));
  // The index here is a bit, not a channel: 17 is 8 * 2 + 1, bit 1 of channel 2. The box writes
  // device.bit_turn, which is separate from the usbio_bit_turn that CB_bit_turn writes.
  click(control(dialog, indexed("CB_bit_not", 17)));
  ok(dialog);
  EXPECT_EQ(device.usbio_multiply.get(2), -150.0);
  EXPECT_EQ(device.usbio_addition.get(2), 0.25);
  EXPECT_EQ(device.usbio_Conversion.get(2), 3);
  EXPECT_EQ(device.usbio_Conversion.get(3), 2);
  EXPECT_EQ(device.usbio_bit_turn.get(2), 1);
  EXPECT_EQ(device.usbio_bit_reverse.get(2), 1);
  EXPECT_EQ(device.usbio_round_On.get(2), 1);
  EXPECT_EQ(device.usbio_analysis.get(2), 1);
  // The flags of channel 3 and of bit 16 were not clicked, which shows that a click reaches its
  // own element alone.
  EXPECT_EQ(device.usbio_bit_turn.get(3), 0);
  EXPECT_EQ(device.bit_turn.get(17), 1);
  EXPECT_EQ(device.bit_turn.get(16), 0);
}

TEST_F(ChannelSetting, ColourButtonsKeepTheirColourWhenTheChooserIsCancelled) {
  device.usbio_FontColor.set(4, 0x112233);
  QWidget* dialog = open();
  auto* font = control<ColourButton>(dialog, indexed("Bt_FontColor_Dialog", 4));
  auto* back = control<ColourButton>(dialog, indexed("Bt_BackColor_Dialog", 4));
  auto* led = control<ColourButton>(dialog, indexed("Bt_bitLEDColor_Dialog", 100));
  EXPECT_EQ(font->colour(), 0x112233);
  {
    // nullopt is a cancelled chooser; `asked` proves that the click opened it, so the unchanged
    // colour is not just a dead button.
    ColourAnswers cancelled(std::nullopt);
    click(font);
    EXPECT_EQ(cancelled.asked, 1);
    EXPECT_EQ(font->colour(), 0x112233);
  }
  {
    ColourAnswers picked(0x0000FF);
    click(back);
    click(led);
  }
  EXPECT_EQ(back->colour(), 0x0000FF);
  // Still the colour stored before (0x505050): a pick lives in the button until OK.
  EXPECT_EQ(device.usbio_BackColor.get(4), 5263440) << "stored before OK";
  ok(dialog);
  EXPECT_EQ(device.usbio_FontColor.get(4), 0x112233);
  EXPECT_EQ(device.usbio_BackColor.get(4), 0x0000FF);
  EXPECT_EQ(device.bit_LEDColor.get(100), 0x0000FF);
  EXPECT_EQ(device.bit_LEDColor.get(99), 65280);
}

TEST_F(ChannelSetting, DevicePresenceShowsOKOrNGAndAbsentChannelsStayEditable) {
  // 0 shows OK, -1 shows NG and -2 leaves the box empty. The values are set before open() because
  // the dialog reads them as it fills.
  usbIo.HidCh.set(0, 0);
  usbIo.HidCh.set(3, -1);
  usbIo.HidCh.set(5, -2);
  QWidget* dialog = open();
  EXPECT_EQ(box(dialog, "TB_Device_On", 0)->text(), QStringLiteral(" OK"));
  EXPECT_EQ(foreground(box(dialog, "TB_Device_On", 0)), 0x0BA000);
  EXPECT_EQ(box(dialog, "TB_Device_On", 3)->text(), QStringLiteral(" NG"));
  EXPECT_EQ(foreground(box(dialog, "TB_Device_On", 3)), 0x0000FF);
  EXPECT_EQ(box(dialog, "TB_Device_On", 5)->text(), QString());
  type(box(dialog, "TB_cmt_ch", 3), QStringLiteral("absent"));
  ok(dialog);
  EXPECT_EQ(device.usbio_comment.get(3), QStringLiteral("absent"));
}

TEST_F(ChannelSetting, TabsAndPanelsAreCaptionedByChannelAndBit) {
  QWidget* dialog = open();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("FormOption1"));
  auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
  ASSERT_EQ(tabs->count(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(tabs->tabText(i), QStringLiteral("Ch") + QString::number(i));
    // Each tab holds its channel panel and its own eight bit panels.
    QWidget* page = tabs->widget(i);
    // Looked up in the tab page, not in the whole dialog, so a panel on the wrong tab fails. Bits
    // run on across tabs: tab 15 holds 8 * 15 + 0 = 120 to 127.
    EXPECT_NE(page->findChild<QWidget*>(indexed("TB_StartBit", i)), nullptr);
    for (int k = 0; k < 8; ++k)
      EXPECT_NE(page->findChild<QWidget*>(indexed("TB_Comment_bit", 8 * i + k)), nullptr);
  }
  // Numbered as the bit logs number them.
  for (int k = 0; k < 8; ++k) {
    // Index 120 + k belongs to channel 15, yet the captions start again at b0.
    EXPECT_EQ(control<QGroupBox>(dialog, indexed("Frame_Bit", 120 + k))->title(),
              QStringLiteral("b") + QString::number(k));
  }
}

TEST_F(ChannelSetting, HelpOpensClearOfOkAndCancel) {
  expectHelpClearOfTheButtons(open());
}

TEST_F(ChannelSetting, AllSixteenTabsAreInSight) {
  QWidget* dialog = open();
  auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
  ASSERT_EQ(tabs->count(), 16);
  expectEveryTabInSight(tabs);
}

TEST_F(ChannelSetting, CancelStoresNothingAndOKReappliesTheMonitorWindow) {
  const ELM327_Info before = device;
  {
    ColourAnswers picked(0x00FFFF);
    QWidget* dialog = open();
    // Touches the controls of all 16 channels and 128 bits, so that a setting written before OK
    // would show up in the comparison after Cancel.
    for (int i = 0; i < 16; ++i) {
      for (const char* name : {"TB_cmt_ch", "TB_StartBit", "TB_Length", "TB_multiply",
                               "TB_addition", "TB_round_value", "TB_Font_size"})
        type(box(dialog, name, i), QStringLiteral("3"));
      for (const char* name : {"RB_Conversion_b", "CB_bit_turn", "CB_bit_reverse", "CB_round_On",
                               "CB_analysis", "Bt_FontColor_Dialog", "Bt_BackColor_Dialog"})
        click(control(dialog, indexed(name, i)));
    }
    for (int b = 0; b < 128; ++b) {
      type(box(dialog, "TB_Comment_bit", b), QStringLiteral("c"));
      click(control(dialog, indexed("CB_bit_not", b)));
      click(control(dialog, indexed("Bt_bitLEDColor_Dialog", b)));
    }
    click(control(dialog, QStringLiteral("Bt_Cancell")));
  }
  EXPECT_TRUE(settingsOf(device) == settingsOf(before));
  // The window that open() showed: it must be enabled again once the dialog is gone, and disabled
  // while the dialog is open.
  MonitorWindow& window = *monitorWindow(1);
  EXPECT_TRUE(window.isEnabled());

  QWidget* dialog = open();
  EXPECT_FALSE(window.isEnabled());
  type(box(dialog, "TB_cmt_ch", 0), QStringLiteral("pump"));
  ok(dialog);
  EXPECT_TRUE(window.isEnabled());
  // The stored comment reaches the monitor window with no further step, so OK itself has the
  // window reapply its settings.
  EXPECT_EQ(control<QLineEdit>(&window, indexed("TB_View_Txt", 0))->text(), QStringLiteral("pump"));
}

TEST_F(ChannelSetting, HelpIconOpensPageTwoAndAResizeRefills) {
  MonitorWindow& window = show(3);
  QWidget* dialog = kestrine::openChannelSetting(window);
  click(control(dialog, QStringLiteral("Img_Help_Setting")));
  ASSERT_NE(HelpWizard::helpWindow(), nullptr);
  // The heading tells the digital page from the analog one, which the analog dialog opens with an
  // icon of the same name.
  EXPECT_TRUE(HelpWizard::helpWindow()->TB_View->toPlainText().startsWith(
      QStringLiteral("- Ｃｈ設定（デジタル入力） -")));

  type(box(dialog, "TB_Font_size", 0), QStringLiteral("40"));
  // Hiding and showing is enough to refill the controls: the unsaved 40 gives way to the stored
  // 20.
  dialog->hide();
  dialog->show();
  EXPECT_EQ(box(dialog, "TB_Font_size", 0)->text(), QStringLiteral("20"));
  // Closing the dialog takes the help window with it and enables the monitor window again.
  dialog->close();
  EXPECT_FALSE(HelpWizard::helpWindow()->isVisible());
  EXPECT_TRUE(window.isEnabled());
}

}  // namespace
}  // namespace kestrine::test
