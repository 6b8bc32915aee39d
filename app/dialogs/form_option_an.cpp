/*
 * Builds the settings dialog for eight analog probes with six inputs each and moves values between
 * its controls and the stored settings. The constructor turns two layout tables into one tab per
 * probe and keeps the control pointers in two arrays, where pin i belongs to probe i / 6. The base
 * class calls read_setting when the dialog is shown or resized, and OK runs storeSettings once no
 * number box refuses its text. Both directions use the same indices and stop at the smaller of the
 * probe object's limits and the dialog's array sizes, so panels past that are neither filled nor
 * stored.
 */
#include "dialogs/form_option_an.h"

#include <QTabWidget>
#include <algorithm>
#include <tuple>

#include "common/number_format.h"
#include "devices/orv_usb_probe_object.h"
#include "dialogs/setting_rules.h"
#include "settings/elm327_info.h"
#include "settings/startup_rules.h"

namespace kestrine {

namespace {

using K = ControlKind;
using Probe = FormOptionAN::ProbePanel;
using Pin = FormOptionAN::PinPanel;

// clang-format off
const std::array<ControlRow<Probe>, 5> kProbeLayout{{
    {K::Frame, "Frame_main", "", {60, 60, 9360, 780}, nullptr, &Probe::Frame_main},
    {K::Label, "Lb_Device_On", "デバイス認識・・・", {120, 330, 1500, 210}, "Frame_main"},
    {K::StatusText, "TB_Device_On", "", {1620, 315, 435, 240}, "Frame_main", &Probe::TB_Device_On},
    {K::Label, "Lb_Comment1", "コメント", {2400, 330, 720, 210}, "Frame_main"},
    {K::Text, "TB_cmt_ch", "コメント", {3120, 285, 6000, 270}, "Frame_main", &Probe::TB_cmt_ch},
}};
// clang-format on

// One pin panel, placed by pinOrigin in its probe's tab. A number box has the place where it says
// why it refuses a text beside it.
// clang-format off
const std::array<ControlRow<Pin>, 28> kPinLayout{{
    {K::Frame, "Frame_pin1", "", {0, 0, 3060, 2940}, nullptr, &Pin::Frame_pin1},
    {K::Label, "Lb_Comment_pin", "コメント", {120, 270, 720, 210}, "Frame_pin1"},
    {K::Text, "TB_cmt_pin", "コメント", {840, 240, 2100, 270}, "Frame_pin1", &Pin::TB_cmt_pin},
    {K::Label, "Lb_Font_size", "フォント", {120, 630, 720, 210}, "Frame_pin1"},
    {K::RightText, "TB_Font_size", "26", {840, 600, 480, 270}, "Frame_pin1", &Pin::TB_Font_size},
    {K::ColourChoice, "Bt_FontColor_Dialog", "", {1380, 600, 480, 270},
     "Frame_pin1", &Pin::Bt_FontColor_Dialog},
    {K::Refusal, "Lb_Font_size_Refused", "", {1920, 630, 1080, 210},
     "Frame_pin1", &Pin::Lb_Font_size_Refused},
    {K::Label, "Lb_BackColor", "背景色", {120, 960, 720, 210}, "Frame_pin1"},
    {K::ColourChoice, "Bt_BackColor_Dialog", "", {840, 930, 480, 270},
     "Frame_pin1", &Pin::Bt_BackColor_Dialog},
    {K::Label, "Lb_Unit", "単位", {1440, 960, 540, 210}, "Frame_pin1"},
    {K::UnitText, "TB_Unit", "", {1980, 930, 960, 270}, "Frame_pin1", &Pin::TB_Unit},
    {K::Frame, "FrameValueCalc", "", {120, 1260, 2820, 900}, "Frame_pin1"},
    {K::Label, "Lb_equation_a", "ｆ", {60, 270, 180, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_b", "(χ)", {240, 270, 330, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_c", "＝", {570, 270, 180, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_d", "χ", {750, 270, 180, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_e", "×", {930, 270, 180, 210}, "FrameValueCalc"},
    {K::RightText, "TB_multiply", "1", {1110, 240, 660, 270}, "FrameValueCalc", &Pin::TB_multiply},
    {K::Label, "Lb_equation_f", "＋", {1800, 270, 180, 210}, "FrameValueCalc"},
    {K::RightText, "TB_addition", "0", {1980, 240, 720, 270}, "FrameValueCalc", &Pin::TB_addition},
    {K::Refusal, "Lb_multiply_Refused", "", {840, 555, 930, 210},
     "FrameValueCalc", &Pin::Lb_multiply_Refused},
    {K::Refusal, "Lb_addition_Refused", "", {1800, 555, 960, 210},
     "FrameValueCalc", &Pin::Lb_addition_Refused},
    {K::Check, "CB_round_On", "小数点丸め", {120, 2265, 1500, 240},
     "Frame_pin1", &Pin::CB_round_On},
    {K::RightText, "TB_round_value", "1", {1680, 2250, 480, 270},
     "Frame_pin1", &Pin::TB_round_value},
    {K::Label, "Lb_round", "桁目", {2220, 2280, 600, 210}, "Frame_pin1"},
    {K::Check, "CB_analysis", "分析", {120, 2580, 1200, 240}, "Frame_pin1", &Pin::CB_analysis},
    {K::Refusal, "Lb_round_value_Refused", "", {1680, 2595, 1260, 210},
     "Frame_pin1", &Pin::Lb_round_value_Refused},
}};
// clang-format on

// The number boxes of a pin and the labels that say why they refuse a text.
constexpr std::array<CheckedNumber<Pin>, 4> kPinNumbers{{
    {&Pin::TB_Font_size, &Pin::Lb_Font_size_Refused, NumberBox::FontSize},
    {&Pin::TB_multiply, &Pin::Lb_multiply_Refused, NumberBox::Factor},
    {&Pin::TB_addition, &Pin::Lb_addition_Refused, NumberBox::Factor},
    {&Pin::TB_round_value, &Pin::Lb_round_value_Refused, NumberBox::RoundDigit},
}};

// Indexed by the panel's place in its tab, not by the global pin index, so each tab repeats the
// same six captions.
const std::array<const char*, 6> kPinCaptions{"入力１", "入力２", "入力３",
                                              "入力４", "入力５", "入力６"};

// Two rows of three panels below the probe panel.
QPoint pinOrigin(int k) {
  // In twips. The steps exceed the 3060 by 2940 panel by 60, which leaves a gap between
  // neighbours. For k = 4 the column is 1 and the row 1, giving (3180, 3960).
  return {60 + (k % 3) * 3120, 960 + (k / 3) * 3000};
}

constexpr int kHelpPage = 3;
// Times kProbes this must equal kPins: the constructor's highest index is 7 * 6 + 5 = 47, the last
// element of pins_.
constexpr int kPinsPerProbe = 6;

}  // namespace

// Creates the controls with the texts of the layout tables only; the settings arrive with the
// first show event. CustomizeWindowHint drops the default title bar buttons, so just minimize and
// close are offered, which suits the fixed client size.
FormOptionAN::FormOptionAN(MonitorWindow& owner)
    : ChannelSettingDialog(owner, kHelpPage,
                           Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FormOptionAN"));
  setWindowTitle(QStringLiteral("Ch設定 （アナログ入力）"));
  setClientTwips(9840, 8400);
  // Comes before the foot is added, since the OK handler searches these tabs for the page that
  // holds a refused number box.
  QTabWidget* tabs = addChannelTabs();

  for (int j = 0; j < kProbes; ++j) {
    auto* page = new QWidget;
    tabs->addTab(page, QStringLiteral("Ch") + QString::number(j));
    probes_[static_cast<std::size_t>(j)] = buildPanel<ProbePanel>(page, kProbeLayout, j);
    for (int k = 0; k < kPinsPerProbe; ++k) {
      // Global pin index, the key for both pins_ and the stored settings: the third input (k = 2)
      // of probe 2 is pin 14.
      const int i = j * kPinsPerProbe + k;
      const PinPanel& panel = pins_[static_cast<std::size_t>(i)] =
          buildPanel<PinPanel>(page, kPinLayout, i, pinOrigin(k));
      // Checks the layout's default texts at once and again on each text change, so values filled
      // in later by read_setting are checked too. The order of registration is also the order in
      // which OK looks for a refused box: pin by pin, and the font size first within a pin.
      checkNumbers<PinPanel>(panel, kPinNumbers);
      panel.Frame_pin1->setTitle(QString::fromUtf8(kPinCaptions[static_cast<std::size_t>(k)]));
    }
  }

  addChannelFoot([this] { storeSettings(); });
}

// Overwrites whatever was typed but not yet stored, because a resize of the visible dialog calls
// it as well as a show.
void FormOptionAN::read_setting() {
  const ORV_USB_Probe& probes = obj_Form()->USB_Probe();

  const int probeCount = std::min(probes.max_device, kProbes);
  for (int j = 0; j < probeCount; ++j) {
    const auto id = static_cast<int16_t>(j);
    const ProbePanel& panel = probes_[static_cast<std::size_t>(j)];
    const int32_t slot = probes.HidCh.get(id);
    // A slot of 0 or more shows OK and -1 shows NG. Any other negative value leaves the box as it
    // was.
    if (slot >= 0 || slot == -1) showPresence(panel.TB_Device_On, slot >= 0);
    showFromStart(panel.TB_cmt_ch, probes.AN_ch_comment.get(id));
  }

  const int pinCount = std::min(probes.max_DB, kPins);
  for (int i = 0; i < pinCount; ++i) {
    const auto pin = static_cast<int16_t>(i);
    const PinPanel& panel = pins_[static_cast<std::size_t>(i)];
    showFromStart(panel.TB_cmt_pin, probes.AN_pin_comment.get(pin));
    showFromStart(panel.TB_multiply, generalNumberText(probes.AN_pin_multiply.get(pin)));
    showFromStart(panel.TB_addition, generalNumberText(probes.AN_pin_addition.get(pin)));
    // Only a stored 1 ticks the box; any other value shows it unticked. The analysis switch below
    // follows the same rule.
    panel.CB_round_On->setChecked(probes.AN_pin_round_On.get(pin) == 1);
    panel.TB_round_value->setText(QString::number(probes.AN_pin_round_value.get(pin)));
    panel.CB_analysis->setChecked(probes.AN_pin_analysis.get(pin) == 1);
    panel.TB_Font_size->setText(QString::number(probes.AN_pin_Font_size.get(pin)));
    panel.Bt_FontColor_Dialog->setColour(probes.AN_pin_FontColor.get(pin));
    panel.Bt_BackColor_Dialog->setColour(probes.AN_pin_BackColor.get(pin));
    // Units are kept in the device record rather than in the probe object, but under the same pin
    // index.
    showFromStart(panel.TB_Unit, obj_Form()->device().units.pin(i));
  }
}

void FormOptionAN::storeSettings() {
  ORV_USB_Probe& probes = obj_Form()->USB_Probe();
  // A working copy on purpose: storeUnits compares it with the device's units to detect a change,
  // which editing the record in place would hide. Starting from the current values also keeps the
  // units this dialog does not edit.
  Units units = obj_Form()->device().units;

  const int probeCount = std::min(probes.max_device, kProbes);
  for (int j = 0; j < probeCount; ++j) {
    const ProbePanel& panel = probes_[static_cast<std::size_t>(j)];
    probes.AN_ch_comment.set(static_cast<int16_t>(j),
                             trimmedComment(panel.TB_cmt_ch->text(), kProbeCommentLength));
  }

  const int pinCount = std::min(probes.max_DB, kPins);
  for (int i = 0; i < pinCount; ++i) {
    const auto pin = static_cast<int16_t>(i);
    const PinPanel& panel = pins_[static_cast<std::size_t>(i)];
    probes.AN_pin_comment.set(pin, trimmedComment(panel.TB_cmt_pin->text(), kPinCommentLength));
    // The fallbacks 1 and 0 are the neutral pair of the equation shown in the panel: χ × 1 + 0 =
    // χ.
    probes.AN_pin_multiply.set(pin, numberOr(panel.TB_multiply->text(), 1.0));
    probes.AN_pin_addition.set(pin, numberOr(panel.TB_addition->text(), 0.0));
    probes.AN_pin_round_On.set(pin, checkedFlag(panel.CB_round_On));
    // Stored whether or not rounding is ticked, so the digit is still there when rounding is
    // switched on again.
    probes.AN_pin_round_value.set(pin, storedRoundValue(panel.TB_round_value->text()));
    probes.AN_pin_analysis.set(pin, checkedFlag(panel.CB_analysis));
    probes.AN_pin_Font_size.set(pin,
                                storedFontSize(panel.TB_Font_size->text(), kAnalogFontSizeDefault));
    probes.AN_pin_FontColor.set(pin, panel.Bt_FontColor_Dialog->colour());
    probes.AN_pin_BackColor.set(pin, panel.Bt_BackColor_Dialog->colour());
    units.analog[static_cast<std::size_t>(i)] = storedUnit(panel.TB_Unit->text());
  }
  // Called once after the loop, as it may write units.conf and report a failure in a message box.
  // The units are in the device record by then, so a failed write does not stop the steps below.
  storeUnits(units);

  // Runs after the probe settings and units are stored, so that whatever it reads from them is
  // already new.
  if (isMonitorViewCh(obj_Form()->device().t_ViewCh)) obj_Form()->Set_FormView();
  // Last, because an accepted close hides the help window, enables the monitor window again and
  // schedules this dialog's deletion.
  close();
}

}  // namespace kestrine
