// FormOption1: how each of the 16 digital channels is cut out of the input bits, converted,
// scaled, rounded and shown, and how each of the 128 bits is shown as an LED.
#pragma once

#include <array>
#include <vector>

#include "dialogs/dialog_controls.h"
#include "dialogs/setting_dialog.h"

class QTabWidget;

namespace kestrine {

class FormOption1 : public ChannelSettingDialog {
  Q_OBJECT

 public:
  explicit FormOption1(MonitorWindow& owner);

  static constexpr int kChannels = 16;
  static constexpr int kBits = 128;

  // The controls of one channel (tab "Ch" + channel).
  struct ChannelPanel {
    QGroupBox* Frame_main = nullptr;
    QGroupBox* Frame1 = nullptr;  // holds the channel's eight bit panels
    QLineEdit* TB_Device_On = nullptr;
    QLineEdit* TB_cmt_ch = nullptr;
    QLineEdit* TB_StartBit = nullptr;  // counted from 1; its label names the bit b0 to b7
    QLineEdit* TB_Length = nullptr;
    QCheckBox* CB_bit_turn = nullptr;
    QCheckBox* CB_bit_reverse = nullptr;
    // 補正なし, 先頭符号, ２の補数, 単ビット: conversions 0 to 3.
    std::vector<QRadioButton*> conversion;
    QLineEdit* TB_multiply = nullptr;
    QLineEdit* TB_addition = nullptr;
    QCheckBox* CB_round_On = nullptr;
    QLineEdit* TB_round_value = nullptr;
    QCheckBox* CB_analysis = nullptr;
    QLineEdit* TB_Font_size = nullptr;
    ColourButton* Bt_FontColor_Dialog = nullptr;
    ColourButton* Bt_BackColor_Dialog = nullptr;
    QLineEdit* TB_Unit = nullptr;
    // Beside each number box: why it refuses its text.
    QLabel* Lb_StartBit_Refused = nullptr;
    QLabel* Lb_Length_Refused = nullptr;
    QLabel* Lb_multiply_Refused = nullptr;
    QLabel* Lb_addition_Refused = nullptr;
    QLabel* Lb_round_value_Refused = nullptr;
    QLabel* Lb_Font_size_Refused = nullptr;
  };

  // The controls of one input bit.
  struct BitPanel {
    QGroupBox* Frame_Bit = nullptr;
    QCheckBox* CB_bit_not = nullptr;
    ColourButton* Bt_bitLEDColor_Dialog = nullptr;
    QLineEdit* TB_Comment_bit = nullptr;
  };

  const ChannelPanel& channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }
  const BitPanel& bit(int b) const { return bits_[static_cast<std::size_t>(b)]; }

  void read_setting() override;

 private:
  void storeSettings();

  std::array<ChannelPanel, kChannels> channels_;
  std::array<BitPanel, kBits> bits_;
};

// The caption of bit panel k (0..7) of a channel: "b0" to "b7", as the bit logs name the bits.
QString bitPanelCaption(int k);

}  // namespace kestrine
