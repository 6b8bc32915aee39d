// FormOptionAN: the name of each analog probe and, per analog pin, its comment, linear scaling,
// rounding, analysis switch, font size and colours. The settings live in the probe object.
#pragma once

#include <array>

#include "dialogs/dialog_controls.h"
#include "dialogs/setting_dialog.h"

class QTabWidget;

namespace kestrine {

class FormOptionAN : public ChannelSettingDialog {
  Q_OBJECT

 public:
  explicit FormOptionAN(MonitorWindow& owner);

  static constexpr int kProbes = 8;
  static constexpr int kPins = 48;

  // The controls of one probe (tab "Ch" + probe ID).
  struct ProbePanel {
    QGroupBox* Frame_main = nullptr;
    QLineEdit* TB_Device_On = nullptr;
    QLineEdit* TB_cmt_ch = nullptr;
  };

  // The controls of one pin (frame "入力１" to "入力６" of its probe's tab).
  struct PinPanel {
    QGroupBox* Frame_pin1 = nullptr;
    QLineEdit* TB_cmt_pin = nullptr;
    QLineEdit* TB_Font_size = nullptr;
    ColourButton* Bt_FontColor_Dialog = nullptr;
    ColourButton* Bt_BackColor_Dialog = nullptr;
    QLineEdit* TB_multiply = nullptr;
    QLineEdit* TB_addition = nullptr;
    QCheckBox* CB_round_On = nullptr;
    QLineEdit* TB_round_value = nullptr;
    QCheckBox* CB_analysis = nullptr;
    QLineEdit* TB_Unit = nullptr;
    // Beside each number box: why it refuses its text.
    QLabel* Lb_Font_size_Refused = nullptr;
    QLabel* Lb_multiply_Refused = nullptr;
    QLabel* Lb_addition_Refused = nullptr;
    QLabel* Lb_round_value_Refused = nullptr;
  };

  const ProbePanel& probe(int j) const { return probes_[static_cast<std::size_t>(j)]; }
  const PinPanel& pin(int i) const { return pins_[static_cast<std::size_t>(i)]; }

  void read_setting() override;

 private:
  void storeSettings();

  std::array<ProbePanel, kProbes> probes_;
  std::array<PinPanel, kPins> pins_;
};

}  // namespace kestrine
