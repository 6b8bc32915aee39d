/*
 * Drives the analog settings dialog, opened from view 4, and checks what it stores in `probe`.
 * Pins are numbered 0 to 47 across eight tabs of six, so the index 6 * tab + k names both the
 * control and the element of the settings array. Edits stay in the controls until OK, are dropped
 * by Cancel and are overwritten with the stored values by a resize. Tests that need the earlier
 * state of `probe` keep a tuple of its settings.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTabWidget>
#include <tuple>
#include <utility>
#include <vector>

#include "dialog_fixture.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "shell/form_help.h"

namespace kestrine::test {
namespace {

class AnalogSetting : public DialogFixture {
 protected:
  // Opened from the analog value window.
  QWidget* open() { return kestrine::openChannelSetting(show(4)); }

  static QLineEdit* box(QWidget* dialog, const char* name, int index) {
    return control<QLineEdit>(dialog, indexed(name, index));
  }
  static void ok(QWidget* dialog) { click(control(dialog, QStringLiteral("Bt_OK"))); }
};

TEST_F(AnalogSetting, NumbersInTheirRangesAreStored) {
  const struct {
    const char* box;
    // A plain function pointer, so each table row can read its own array. The rounding and font
    // size lambdas state `-> double` because a lambda converts only to a pointer with its own
    // return type.
    double (*stored)(const ORV_USB_Probe&);
    std::vector<std::pair<const char*, double>> cases;
  } fields[] = {
      {"TB_round_value",
       [](const ORV_USB_Probe& p) -> double { return p.AN_pin_round_value.get(13); },
       {{"2.5", 2}, {"10", 10}}},
      {"TB_Font_size",
       [](const ORV_USB_Probe& p) -> double { return p.AN_pin_Font_size.get(13); },
       {{"8", 8}, {"64", 64}}},
      {"TB_multiply",
       [](const ORV_USB_Probe& p) { return p.AN_pin_multiply.get(13); },
       {{"0.5", 0.5}}},
      {"TB_addition",
       [](const ORV_USB_Probe& p) { return p.AN_pin_addition.get(13); },
       {{"-3e-1", -0.3}}},
  };
  for (const auto& field : fields) {
    for (const auto& [typed, stored] : field.cases) {
      QWidget* dialog = open();
      type(box(dialog, field.box, 13), QString::fromUtf8(typed));
      ok(dialog);
      // Exact equality holds: -3e-1 and -0.3 are read as the same nearest double.
      EXPECT_EQ(field.stored(probe), stored) << field.box << " \"" << typed << '"';
    }
  }
}

// A word as a factor or 999 as a font size fell back to a default without a word: the box refuses
// it, saying why beside it, and OK stores nothing until the box is mended.
TEST_F(AnalogSetting, NumbersItCannotStoreAreRefusedBesideTheirBoxAndOKStoresNothing) {
  const struct {
    const char* box;
    std::vector<const char*> refused;
    const char* reason;
    const char* mended;
  } boxes[] = {
      {"TB_round_value", {"10.6", "0"}, "1～10を入力", "3"},
      {"TB_Font_size", {"999", "7", "65", "big"}, "8～64を入力", "30"},
      {"TB_multiply", {"", "x2"}, "数値を入力", "2"},
      {"TB_addition", {""}, "数値を入力", "2"},
  };
  for (const auto& b : boxes) {
    // make_tuple stores plain values, so the copy stays as it was when `probe` changes. It is
    // taken anew for each box because the mended values of the boxes before it remain stored.
    const auto before = std::apply([](const auto&... field) { return std::make_tuple(field...); },
                                   settingsOf(probe));
    QWidget* dialog = open();
    const QString comment = QStringLiteral("with ") + QLatin1String(b.box);
    // Valid on its own, this comment must wait with the refused number: it is stored only by the
    // OK after the box is mended.
    type(box(dialog, "TB_cmt_pin", 13), comment);
    for (const char* typed : b.refused) {
      SCOPED_TRACE(std::string(b.box) + " \"" + typed + '"');
      expectRefusedAtOK(dialog, b.box, 13, QString::fromUtf8(typed), QString::fromUtf8(b.reason));
      EXPECT_TRUE(before == settingsOf(probe));
    }
    type(box(dialog, b.box, 13), QString::fromUtf8(b.mended));
    EXPECT_EQ(refusalOf(dialog, b.box, 13)->text(), QString());
    ok(dialog);
    EXPECT_FALSE(dialog->isVisible()) << b.box;
    EXPECT_EQ(probe.AN_pin_comment.get(13), comment);
  }
}

TEST_F(AnalogSetting, EveryRefusalFitsBesideItsBox) {
  QWidget* dialog = open();
  // The first tab holds pins 0 to 5, so refusing all their number boxes shows every reason on that
  // page together.
  for (int i = 0; i < 6; ++i) {
    for (const char* name : {"TB_multiply", "TB_addition", "TB_round_value", "TB_Font_size"})
      type(box(dialog, name, i), QStringLiteral("abc"));
  }
  QWidget* page = control<QTabWidget>(dialog, QStringLiteral("SSTab1"))->widget(0);
  expectRefusalsBesideTheirBoxes(page);
  expectCaptionsAndOptionsClearOfFrameLines(page);
}

TEST_F(AnalogSetting, CommentsAreTrimmedAndCutAndAbsentProbesStayEditable) {
  // 0 shows OK and -1 shows NG; the comment typed for absent channel 2 is still stored below.
  probe.HidCh.set(0, 0);
  probe.HidCh.set(2, -1);
  QWidget* dialog = open();
  EXPECT_EQ(box(dialog, "TB_Device_On", 0)->text(), QStringLiteral(" OK"));
  EXPECT_EQ(foreground(box(dialog, "TB_Device_On", 0)), 0x0BA000);
  EXPECT_EQ(box(dialog, "TB_Device_On", 2)->text(), QStringLiteral(" NG"));
  EXPECT_EQ(foreground(box(dialog, "TB_Device_On", 2)), 0x0000FF);

  type(box(dialog, "TB_cmt_ch", 2), QStringLiteral(" ") + QString(60, u'p') + QStringLiteral(" "));
  // Pin 47 is the last one, 6 * 7 + 5. Its comment is cut to 30 characters, while a channel
  // comment keeps 50, counted after trimming: a leading blank takes none of the 50.
  type(box(dialog, "TB_cmt_pin", 47), QString(40, u'q') + QStringLiteral("  "));
  type(box(dialog, "TB_cmt_pin", 0), QStringLiteral("  "));
  ok(dialog);
  EXPECT_EQ(probe.AN_ch_comment.get(2), QString(50, u'p'));
  EXPECT_EQ(probe.AN_pin_comment.get(47), QString(30, u'q'));
  EXPECT_EQ(probe.AN_pin_comment.get(0), QString());
}

TEST_F(AnalogSetting, ShowsTheProbeObjectInEightTabsOfSixPins) {
  probe.AN_pin_multiply.set(7, 0.001125);
  probe.AN_pin_addition.set(7, -40.0);
  probe.AN_pin_round_On.set(7, 1);
  // A flag of 2 does not tick its box: below, round_On at 1 shows checked and analysis at 2
  // unchecked.
  probe.AN_pin_analysis.set(7, 2);
  probe.AN_pin_round_value.set(7, 3);
  QWidget* dialog = open();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("FormOptionAN"));
  auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
  ASSERT_EQ(tabs->count(), 8);
  const char* captions[] = {"入力１", "入力２", "入力３", "入力４", "入力５", "入力６"};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(tabs->tabText(j), QStringLiteral("Ch") + QString::number(j));
    for (int k = 0; k < 6; ++k) {
      // Searched in the tab's own page, so a frame on a wrong tab fails. The captions start again
      // on each tab: pin 7 is 6 * 1 + 1 and reads 入力２.
      auto* frame = tabs->widget(j)->findChild<QGroupBox*>(indexed("Frame_pin1", 6 * j + k));
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->title(), QString::fromUtf8(captions[k]));
    }
  }
  EXPECT_EQ(box(dialog, "TB_multiply", 7)->text(), QStringLiteral("0.001125"));
  EXPECT_EQ(box(dialog, "TB_addition", 7)->text(), QStringLiteral("-40"));
  EXPECT_EQ(box(dialog, "TB_round_value", 7)->text(), QStringLiteral("3"));
  EXPECT_TRUE(control<QCheckBox>(dialog, indexed("CB_round_On", 7))->isChecked());
  EXPECT_FALSE(control<QCheckBox>(dialog, indexed("CB_analysis", 7))->isChecked());
  EXPECT_EQ(box(dialog, "TB_cmt_pin", 7)->text(), probe.AN_pin_comment.get(7));
}

TEST_F(AnalogSetting, AllEightTabsAreInSight) {
  auto* tabs = control<QTabWidget>(open(), QStringLiteral("SSTab1"));
  ASSERT_EQ(tabs->count(), 8);
  expectEveryTabInSight(tabs);
}

TEST_F(AnalogSetting, CancelStoresNothingAndAResizeRefills) {
  // The probe object cannot be copied: its settings are, as values.
  const auto before =
      std::apply([](const auto&... field) { return std::make_tuple(field...); }, settingsOf(probe));
  QWidget* dialog = open();
  {
    ColourAnswers picked(0x123456);
    for (int i = 0; i < 48; ++i) {
      for (const char* name :
           {"TB_cmt_pin", "TB_multiply", "TB_addition", "TB_round_value", "TB_Font_size"})
        type(box(dialog, name, i), QStringLiteral("9"));
      for (const char* name :
           {"CB_round_On", "CB_analysis", "Bt_FontColor_Dialog", "Bt_BackColor_Dialog"})
        click(control(dialog, indexed(name, i)));
    }
    for (int j = 0; j < 8; ++j) type(box(dialog, "TB_cmt_ch", j), QStringLiteral("probe"));
  }
  // Shows that the edits reached the controls, without which the refill below would have nothing
  // to undo.
  EXPECT_EQ(control<ColourButton>(dialog, indexed("Bt_BackColor_Dialog", 20))->colour(), 0x123456);

  // Old and new size are equal, as the refill depends on receiving the event, not on a change of
  // size.
  QResizeEvent resize(dialog->size(), dialog->size());
  QCoreApplication::sendEvent(dialog, &resize);
  EXPECT_EQ(box(dialog, "TB_cmt_pin", 20)->text(), probe.AN_pin_comment.get(20));
  EXPECT_EQ(control<ColourButton>(dialog, indexed("Bt_BackColor_Dialog", 20))->colour(),
            probe.AN_pin_BackColor.get(20));

  // The refill has wiped the earlier edits, so Cancel gets a new one to discard.
  type(box(dialog, "TB_cmt_pin", 20), QStringLiteral("changed"));
  click(control(dialog, QStringLiteral("Bt_Cancell")));
  EXPECT_TRUE(before == settingsOf(probe));
}

TEST_F(AnalogSetting, CancelledChooserKeepsTheColourAndOKStoresButtonColours) {
  probe.AN_pin_FontColor.set(5, 0x0A0B0C);
  QWidget* dialog = open();
  {
    // A cancelled chooser leaves the button with the colour read from `probe`, and OK then writes
    // that colour back unchanged.
    ColourAnswers cancelled(std::nullopt);
    click(control(dialog, indexed("Bt_FontColor_Dialog", 5)));
  }
  {
    ColourAnswers picked(0xABCDEF);
    click(control(dialog, indexed("Bt_BackColor_Dialog", 5)));
  }
  ok(dialog);
  EXPECT_EQ(probe.AN_pin_FontColor.get(5), 0x0A0B0C);
  EXPECT_EQ(probe.AN_pin_BackColor.get(5), 0xABCDEF);
}

TEST_F(AnalogSetting, OKReappliesTheAnalogWindowAndCloseRestoresIt) {
  MonitorWindow& window = show(4);
  QWidget* dialog = kestrine::openChannelSetting(window);
  // Locked while the dialog is open, and unlocked again after OK below.
  EXPECT_FALSE(window.isEnabled());
  click(control(dialog, QStringLiteral("Img_Help_Setting")));
  ASSERT_NE(HelpWizard::helpWindow(), nullptr);
  EXPECT_TRUE(HelpWizard::helpWindow()->TB_View->toPlainText().startsWith(
      QStringLiteral("- Ｃｈ設定（アナログ入力） -")));
  type(box(dialog, "TB_cmt_ch", 1), QStringLiteral("tank"));
  ok(dialog);
  // The help window goes with the dialog on OK.
  EXPECT_FALSE(HelpWizard::helpWindow()->isVisible());
  EXPECT_TRUE(window.isEnabled());
  // The comment arrives in the analog window's own box, so OK has that window reapply the settings
  // at once.
  EXPECT_EQ(control<QLineEdit>(&window, indexed("TB_View_Device", 1))->text(),
            QStringLiteral("tank"));
}

}  // namespace
}  // namespace kestrine::test
