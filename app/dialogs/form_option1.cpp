/*
 * Builds the digital channel settings as one tab per channel, each with a channel panel and eight
 * bit panels inside it, from two layout tables. read_setting copies the device's values into the
 * controls and storeSettings copies them back, turning the texts into storable values on the way.
 * The bit panels live in one flat array across the channels, so constructor, reading and storing
 * must agree on the same numbering. Units are collected in a copy and handed over together at the
 * end.
 */
#include "dialogs/form_option1.h"

#include <QTabWidget>
#include <algorithm>
#include <tuple>

#include "common/number_format.h"
#include "devices/usb_io_if.h"
#include "dialogs/setting_rules.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

using K = ControlKind;
using Ch = FormOption1::ChannelPanel;
using Bit = FormOption1::BitPanel;

// One tab: the channel panel above, the frame of its eight bit panels below (twips). A number box
// has the place where it says why it refuses a text beside it.
// clang-format off
const std::array<ControlRow<Ch>, 45> kChannelLayout{{
    {K::Frame, "Frame_main", "", {60, 60, 9360, 2760}, nullptr, &Ch::Frame_main},
    {K::Label, "Lb_Device_On", "デバイス認識・・・", {120, 300, 1500, 210}, "Frame_main"},
    {K::StatusText, "TB_Device_On", "", {1620, 285, 435, 240}, "Frame_main", &Ch::TB_Device_On},
    {K::Label, "Lb_Comment1", "コメント", {2400, 300, 720, 210}, "Frame_main"},
    {K::Text, "TB_cmt_ch", "", {3120, 255, 6000, 270}, "Frame_main", &Ch::TB_cmt_ch},

    {K::Frame, "FrameViewMode", "ビット位置", {120, 660, 2520, 1680}, "Frame_main"},
    {K::RightLabel, "Lb_StartBit", "開始", {120, 330, 660, 210}, "FrameViewMode"},
    {K::RightText, "TB_StartBit", "", {840, 300, 480, 270}, "FrameViewMode", &Ch::TB_StartBit},
    {K::Refusal, "Lb_StartBit_Refused", "", {1380, 330, 1080, 210},
     "FrameViewMode", &Ch::Lb_StartBit_Refused},
    {K::RightLabel, "Lb_Length", "長さ", {120, 660, 660, 210}, "FrameViewMode"},
    {K::RightText, "TB_Length", "", {840, 630, 480, 270}, "FrameViewMode", &Ch::TB_Length},
    {K::Label, "Lb_Length2", "ビット", {1380, 660, 540, 210}, "FrameViewMode"},
    {K::Refusal, "Lb_Length_Refused", "", {840, 930, 1620, 210},
     "FrameViewMode", &Ch::Lb_Length_Refused},
    {K::Check, "CB_bit_turn", "ビット反転", {120, 1140, 2280, 240},
     "FrameViewMode", &Ch::CB_bit_turn},
    {K::Check, "CB_bit_reverse", "ビット逆順", {120, 1395, 2280, 240},
     "FrameViewMode", &Ch::CB_bit_reverse},

    {K::Frame, "FrameConversion", "ビット補正", {2760, 660, 1920, 1680}, "Frame_main"},
    {K::Option, "RB_Conversion_a", "補正なし", {120, 300, 1680, 240},
     "FrameConversion", &Ch::conversion},
    {K::Option, "RB_Conversion_b", "先頭符号", {120, 630, 1680, 240},
     "FrameConversion", &Ch::conversion},
    {K::Option, "RB_Conversion_c", "２の補数", {120, 960, 1680, 240},
     "FrameConversion", &Ch::conversion},
    {K::Option, "RB_Conversion_d", "単ビット", {120, 1290, 1680, 240},
     "FrameConversion", &Ch::conversion},

    {K::Frame, "FrameValueCalc", "数値オプション", {4800, 660, 4440, 1680}, "Frame_main"},
    {K::Label, "Lb_equation_a", "ｆ", {120, 330, 240, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_b", "(χ)", {360, 330, 360, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_c", "＝", {720, 330, 240, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_d", "χ", {960, 330, 240, 210}, "FrameValueCalc"},
    {K::Label, "Lb_equation_e", "×", {1200, 330, 240, 210}, "FrameValueCalc"},
    {K::RightText, "TB_multiply", "", {1440, 300, 1200, 270}, "FrameValueCalc", &Ch::TB_multiply},
    {K::Label, "Lb_equation_f", "＋", {2700, 330, 240, 210}, "FrameValueCalc"},
    {K::RightText, "TB_addition", "", {2940, 300, 1200, 270}, "FrameValueCalc", &Ch::TB_addition},
    {K::Refusal, "Lb_multiply_Refused", "", {1440, 585, 1200, 210},
     "FrameValueCalc", &Ch::Lb_multiply_Refused},
    {K::Refusal, "Lb_addition_Refused", "", {2940, 585, 1200, 210},
     "FrameValueCalc", &Ch::Lb_addition_Refused},
    {K::Check, "CB_round_On", "小数点丸め", {120, 840, 1500, 240},
     "FrameValueCalc", &Ch::CB_round_On},
    {K::RightText, "TB_round_value", "", {1680, 825, 480, 270},
     "FrameValueCalc", &Ch::TB_round_value},
    {K::Label, "Lb_round", "桁目", {2220, 855, 600, 210}, "FrameValueCalc"},
    {K::Refusal, "Lb_round_value_Refused", "", {2880, 855, 1440, 210},
     "FrameValueCalc", &Ch::Lb_round_value_Refused},
    {K::Check, "CB_analysis", "分析", {120, 1200, 1500, 240}, "FrameValueCalc", &Ch::CB_analysis},

    {K::Label, "Lb_Font_size", "フォント", {120, 2415, 720, 210}, "Frame_main"},
    {K::RightText, "TB_Font_size", "", {840, 2385, 600, 270}, "Frame_main", &Ch::TB_Font_size},
    {K::ColourChoice, "Bt_FontColor_Dialog", "", {1500, 2385, 480, 270},
     "Frame_main", &Ch::Bt_FontColor_Dialog},
    {K::Refusal, "Lb_Font_size_Refused", "", {2040, 2415, 1140, 210},
     "Frame_main", &Ch::Lb_Font_size_Refused},
    {K::Label, "Lb_BackColor", "背景色", {3300, 2415, 720, 210}, "Frame_main"},
    {K::ColourChoice, "Bt_BackColor_Dialog", "", {4020, 2385, 480, 270},
     "Frame_main", &Ch::Bt_BackColor_Dialog},
    {K::Label, "Lb_Unit", "単位", {4740, 2415, 540, 210}, "Frame_main"},
    {K::UnitText, "TB_Unit", "", {5280, 2385, 1440, 270}, "Frame_main", &Ch::TB_Unit},

    {K::Frame, "Frame1", "", {60, 2880, 9360, 3900}, nullptr, &Ch::Frame1},
}};
// clang-format on

// The number boxes of a channel and the labels that say why they refuse a text.
constexpr std::array<CheckedNumber<Ch>, 6> kChannelNumbers{{
    {&Ch::TB_StartBit, &Ch::Lb_StartBit_Refused, NumberBox::StartBit},
    {&Ch::TB_Length, &Ch::Lb_Length_Refused, NumberBox::DataLength},
    {&Ch::TB_multiply, &Ch::Lb_multiply_Refused, NumberBox::Factor},
    {&Ch::TB_addition, &Ch::Lb_addition_Refused, NumberBox::Factor},
    {&Ch::TB_round_value, &Ch::Lb_round_value_Refused, NumberBox::RoundDigit},
    {&Ch::TB_Font_size, &Ch::Lb_Font_size_Refused, NumberBox::FontSize},
}};

// One bit panel, placed by bitOrigin inside Frame1.
// clang-format off
const std::array<ControlRow<Bit>, 6> kBitLayout{{
    {K::Frame, "Frame_Bit", "", {0, 0, 2280, 1740}, nullptr, &Bit::Frame_Bit},
    {K::Check, "CB_bit_not", "ON/OFF反転", {120, 270, 1800, 240}, "Frame_Bit", &Bit::CB_bit_not},
    {K::Label, "Lb_LEDColor", "LED色", {120, 660, 600, 210}, "Frame_Bit"},
    {K::ColourChoice, "Bt_bitLEDColor_Dialog", "", {780, 630, 480, 270},
     "Frame_Bit", &Bit::Bt_bitLEDColor_Dialog},
    {K::Label, "Lb_Comment_bit", "コメント", {120, 1050, 720, 210}, "Frame_Bit"},
    {K::Text, "TB_Comment_bit", "", {120, 1320, 2040, 270}, "Frame_Bit", &Bit::TB_Comment_bit},
}};
// clang-format on

// Two rows of four panels.
QPoint bitOrigin(int k) {
  // Panel 5 is column 1 of row 1: 120 + 2300 = 2420 across and 240 + 1800 = 2040 down. The lower
  // row then ends at 2040 + 1740 = 3780, inside the 3900 of Frame1; a larger step or panel has to
  // keep within that.
  return {120 + (k % 4) * 2300, 240 + (k / 4) * 1800};
}

constexpr int kHelpPage = 2;
constexpr int kBitsPerChannel = 8;
// Views 1 to this one count as digital when storeSettings decides whether to set up the monitor
// window again.
constexpr int kLastDigitalViewCh = 3;

}  // namespace

// Takes the bit's number within its channel, so the captions run from b0 to b7 on each tab.
QString bitPanelCaption(int k) {
  return QStringLiteral("b") + QString::number(k);
}

// The panels are created here without values; read_setting fills them.
FormOption1::FormOption1(MonitorWindow& owner)
    : ChannelSettingDialog(owner, kHelpPage,
                           Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FormOption1"));
  setWindowTitle(QStringLiteral("Ch設定"));
  setClientTwips(9840, 8400);
  QTabWidget* tabs = addChannelTabs();
  tabs->setUsesScrollButtons(true);

  for (int i = 0; i < kChannels; ++i) {
    // Needs no parent here: addTab places the page in the tab widget, which then owns it.
    auto* page = new QWidget;
    tabs->addTab(page, QStringLiteral("Ch") + QString::number(i));
    // The reference is to the element stored in channels_, not to a temporary, so the lines below
    // work on the same panel that reading and storing use later.
    const ChannelPanel& panel = channels_[static_cast<std::size_t>(i)] =
        buildPanel<ChannelPanel>(page, kChannelLayout, i);
    // Ties each number box to the label beside it and to its kind of check, as listed in
    // kChannelNumbers.
    checkNumbers<ChannelPanel>(panel, kChannelNumbers);
    for (int k = 0; k < kBitsPerChannel; ++k) {
      // Bits are numbered through all channels: bit 3 of channel 2 is 2 * 8 + 3 = 19. The device's
      // bit settings are read and written by this number.
      const int b = i * kBitsPerChannel + k;
      // The panel goes into this channel's Frame1. Its place comes from k, its number within the
      // channel, while b identifies it among all bits.
      const BitPanel& bitPanel = bits_[static_cast<std::size_t>(b)] =
          buildPanel<BitPanel>(panel.Frame1, kBitLayout, b, bitOrigin(k));
      bitPanel.Frame_Bit->setTitle(bitPanelCaption(k));
    }
  }

  // The lambda hands the private storeSettings to the base class as the action to run.
  addChannelFoot([this] { storeSettings(); });
}

// Fills the tabs from the device and from the I/O object of the current monitor window. Nothing is
// written to either.
void FormOption1::read_setting() {
  const ELM327_Info& device = obj_Form()->device();
  const USB_IO_IF& io = obj_Form()->USB_IO();

  for (int i = 0; i < kChannels; ++i) {
    const auto ch = static_cast<int16_t>(i);
    const ChannelPanel& panel = channels_[static_cast<std::size_t>(i)];
    const int32_t slot = io.HidCh.get(ch);
    // A slot of 0 or more means a device was found for the channel, -1 that there is none. Other
    // negative values leave the box as it is.
    if (slot >= 0 || slot == -1) showPresence(panel.TB_Device_On, slot >= 0);
    showFromStart(panel.TB_cmt_ch, device.usbio_comment.get(ch));
    panel.TB_StartBit->setText(shownStartBit(device.usbio_StartBit.get(ch)));
    panel.TB_Length->setText(shownDataLength(device.usbio_DataLength.get(ch)));
    const int32_t conversion = device.usbio_Conversion.get(ch);
    // Only 1 to 3 select their own option. Any other stored number, such as 4 or -1, falls back to
    // option 0, 補正なし (no correction).
    selectOption(panel.conversion, conversion >= 1 && conversion <= 3 ? conversion : 0);
    // Flags count as set only when they are exactly 1; other values show as a clear box. The flags
    // below are read the same way.
    panel.CB_bit_reverse->setChecked(device.usbio_bit_reverse.get(ch) == 1);
    panel.CB_bit_turn->setChecked(device.usbio_bit_turn.get(ch) == 1);
    panel.CB_round_On->setChecked(device.usbio_round_On.get(ch) == 1);
    panel.CB_analysis->setChecked(device.usbio_analysis.get(ch) == 1);
    showFromStart(panel.TB_multiply, generalNumberText(device.usbio_multiply.get(ch)));
    showFromStart(panel.TB_addition, generalNumberText(device.usbio_addition.get(ch)));
    panel.TB_round_value->setText(QString::number(device.usbio_round_value.get(ch)));
    panel.TB_Font_size->setText(QString::number(device.usbio_Font_size.get(ch)));
    panel.Bt_FontColor_Dialog->setColour(device.usbio_FontColor.get(ch));
    panel.Bt_BackColor_Dialog->setColour(device.usbio_BackColor.get(ch));
    showFromStart(panel.TB_Unit, device.units.channel(i));
  }

  // One pass over the flat numbering: b selects both the panel and the device's entry, whichever
  // tab the panel stands on.
  for (int b = 0; b < kBits; ++b) {
    const auto bit = static_cast<int16_t>(b);
    const BitPanel& panel = bits_[static_cast<std::size_t>(b)];
    showFromStart(panel.TB_Comment_bit, device.bit_comment.get(bit));
    panel.Bt_bitLEDColor_Dialog->setColour(device.bit_LEDColor.get(bit));
    panel.CB_bit_not->setChecked(device.bit_turn.get(bit) == 1);
  }
}

// Does not stop for a text that a number box refuses: the numbers pass through numberOr or one of
// the stored... functions, so each text still ends as some value.
void FormOption1::storeSettings() {
  ELM327_Info& device = obj_Form()->device();
  // A copy, of which only the digital units are changed below. The other units go back through
  // storeUnits as they were.
  Units units = device.units;

  for (int i = 0; i < kChannels; ++i) {
    const auto ch = static_cast<int16_t>(i);
    const ChannelPanel& panel = channels_[static_cast<std::size_t>(i)];
    device.usbio_comment.set(ch, trimmedComment(panel.TB_cmt_ch->text(), kChannelCommentLength));
    // Converted before the length, because storedDataLength takes the start bit actually stored,
    // not the text of the box.
    const int32_t startBit = storedStartBit(panel.TB_StartBit->text());
    device.usbio_StartBit.set(ch, startBit);
    device.usbio_DataLength.set(ch, storedDataLength(panel.TB_Length->text(), i, startBit));
    // With no option selected, selectedOption gives a negative index; max turns it into 0, no
    // correction, so a negative number is never stored.
    device.usbio_Conversion.set(ch, std::max(0, selectedOption(panel.conversion)));
    device.usbio_bit_reverse.set(ch, checkedFlag(panel.CB_bit_reverse));
    device.usbio_bit_turn.set(ch, checkedFlag(panel.CB_bit_turn));
    // The fallbacks leave a reading unchanged: the panel's formula is χ × multiply + addition, and
    // 5 * 1.0 + 0.0 is still 5.
    device.usbio_multiply.set(ch, numberOr(panel.TB_multiply->text(), 1.0));
    device.usbio_addition.set(ch, numberOr(panel.TB_addition->text(), 0.0));
    device.usbio_round_On.set(ch, checkedFlag(panel.CB_round_On));
    device.usbio_round_value.set(ch, storedRoundValue(panel.TB_round_value->text()));
    device.usbio_analysis.set(ch, checkedFlag(panel.CB_analysis));
    // The digital default is passed along for a text that gives no usable size.
    device.usbio_Font_size.set(ch,
                               storedFontSize(panel.TB_Font_size->text(), kDigitalFontSizeDefault));
    device.usbio_FontColor.set(ch, panel.Bt_FontColor_Dialog->colour());
    device.usbio_BackColor.set(ch, panel.Bt_BackColor_Dialog->colour());
    units.digital[static_cast<std::size_t>(i)] = storedUnit(panel.TB_Unit->text());
  }

  // Mirrors the bit loop of read_setting; both must use the same number for a panel and its entry.
  for (int b = 0; b < kBits; ++b) {
    const auto bit = static_cast<int16_t>(b);
    const BitPanel& panel = bits_[static_cast<std::size_t>(b)];
    device.bit_comment.set(bit, trimmedComment(panel.TB_Comment_bit->text(), kBitCommentLength));
    device.bit_LEDColor.set(bit, panel.Bt_bitLEDColor_Dialog->colour());
    device.bit_turn.set(bit, checkedFlag(panel.CB_bit_not));
  }

  // Once, after the loop has collected the units of the channels, rather than channel by channel.
  storeUnits(units);

  // Set up the monitor window again only when a digital view is selected; with view 4, for
  // example, the values are stored and the window is left alone. This follows the storing, so the
  // window meets the new settings.
  if (device.t_ViewCh >= 1 && device.t_ViewCh <= kLastDigitalViewCh) obj_Form()->Set_FormView();
  close();
}

}  // namespace kestrine
