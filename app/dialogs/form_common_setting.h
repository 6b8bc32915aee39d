// FormCommonSetting: the view mode (which monitor window is shown) and the logging options.
#pragma once

#include <vector>

#include "dialogs/dialog_controls.h"
#include "dialogs/setting_dialog.h"

namespace kestrine {

class FormCommonSetting : public SettingDialog {
  Q_OBJECT

 public:
  FormCommonSetting(MonitorWindow& owner, MonitorCommands& commands);

  struct Controls {
    QGroupBox* Frame7 = nullptr;
    std::vector<QRadioButton*> RB_ViewCh;
    QCheckBox* CB_LogFile_Enable = nullptr;
    QGroupBox* Frame4 = nullptr;
    QGroupBox* GB_LogSave_Format = nullptr;
    std::vector<QRadioButton*> RB_LogSV_Format;
    QLineEdit* TB_Excel_Status = nullptr;
    QLineEdit* TB_Sampling = nullptr;
    QCheckBox* CB_LogSave_subFolder = nullptr;
    QGroupBox* GB_LogSave_path = nullptr;
    std::vector<QRadioButton*> RB_LogSaveFilePath;
    PictureBox* Img_Log_save_folder_path = nullptr;
    PictureBox* Img_Log_save_folder = nullptr;
    QLineEdit* TB_LogSaveFilePath = nullptr;
    QPushButton* Bt_OK = nullptr;
    QPushButton* Bt_Cancell = nullptr;
  };
  const Controls& controls() const { return c_; }

  void read_setting() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Ticked (1) enables the logging controls, clear (0) disables them; other states change nothing.
  void applyLoggingSwitch(int state);
  // Option 0 names the user's log folder when the settings are the user's.
  void showProgramLogFolder();
  void storeSettings();
  void switchViewMode(int viewCh);
  // Tells the operator that a dropped folder was refused: the settings files hold the folder in
  // CP932, and this one would not come back as it was.
  void refuseFolder(const QString& folder);
  // A dropped or chosen folder goes into TB_LogSaveFilePath, or is refused (false).
  bool takeFolder(const QString& folder);

  MonitorCommands& commands_;
  Controls c_;
};

}  // namespace kestrine
