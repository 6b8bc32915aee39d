/*
 * Lays out the common settings dialog from a table, shows the device's view mode and logging
 * options in it and writes them back on OK. read_setting fills the controls from the device of the
 * current monitor window; storeSettings reads them back, switches to another monitor window when
 * the view mode changed, and closes. The logging check box works through applyLoggingSwitch, which
 * read_setting uses too. A dropped folder and one chosen with the folder icon both end in
 * takeFolder, which turns down names that do not survive CP932.
 */
#include "dialogs/form_common_setting.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStyle>
#include <array>

#include "common/cp932.h"
#include "common/program_folder.h"
#include "dialogs/dialog_resources.h"
#include "dialogs/folder_chooser.h"
#include "dialogs/setting_rules.h"
#include "look/window_keys.h"
#include "settings/elm327_info.h"
#include "settings/startup_rules.h"
#include "views/message_box.h"

namespace kestrine {

namespace {

using K = ControlKind;
using C = FormCommonSetting::Controls;

// clang-format off
const std::array<ControlRow<C>, 27> kLayout{{
    {K::Frame, "Frame7", "表示モード", {75, 90, 5730, 900}, nullptr, &C::Frame7},
    {K::Option, "RB_ViewCh", "LED表示1", {135, 225, 1215, 240}, "Frame7", &C::RB_ViewCh},
    {K::Option, "RB_ViewCh", "LED表示2", {1470, 225, 1140, 240}, "Frame7", &C::RB_ViewCh},
    {K::Option, "RB_ViewCh", "数値表示(デジタル入力)", {2835, 240, 2205, 240},
     "Frame7", &C::RB_ViewCh},
    {K::Option, "RB_ViewCh", "数値表示(アナログ入力)", {135, 555, 2205, 240},
     "Frame7", &C::RB_ViewCh},
    {K::Option, "RB_ViewCh", "未使用", {2835, 555, 1035, 240}, "Frame7", &C::RB_ViewCh},
    {K::Option, "RB_ViewCh", "未使用", {4200, 555, 990, 240}, "Frame7", &C::RB_ViewCh},
    // A blank caption of twelve ideographic spaces: the line stops short of the check box that
    // stands on it.
    {K::Frame, "Frame4", "　　　　　　　　　　　　", {105, 2070, 7545, 2145}, nullptr, &C::Frame4},
    {K::Frame, "GB_LogSave_Format", "ログファイルの形式", {60, 285, 2730, 825},
     "Frame4", &C::GB_LogSave_Format},
    {K::Option, "RB_LogSV_Format", "Excel形式で保存 (.xls)", {60, 255, 2415, 240},
     "GB_LogSave_Format", &C::RB_LogSV_Format},
    {K::Option, "RB_LogSV_Format", "テキスト形式で保存 （.csv）", {60, 525, 2415, 240},
     "GB_LogSave_Format", &C::RB_LogSV_Format},
    {K::Label, "Label4", "Excelインストール ・・・", {270, 1335, 1800, 195}, "Frame4"},
    {K::StatusText, "TB_Excel_Status", "", {2010, 1305, 435, 210}, "Frame4", &C::TB_Excel_Status},
    {K::RightLabel, "Lb_Sampling", "サンプリング", {120, 1800, 1005, 180}, "Frame4"},
    {K::RightText, "TB_Sampling", "100", {1170, 1755, 1350, 270}, "Frame4", &C::TB_Sampling},
    {K::Label, "Label2", "ms", {2565, 1830, 285, 180}, "Frame4"},
    {K::Check, "CB_LogSave_subFolder", "コメントをサブフォルダにして保存する",
     {3375, 1785, 3255, 225}, "Frame4", &C::CB_LogSave_subFolder},
    {K::Frame, "GB_LogSave_path", "ログファイルの保存先", {2820, 270, 4665, 1410},
     "Frame4", &C::GB_LogSave_path},
    {K::Option, "RB_LogSaveFilePath", "実行ファイルのフォルダ内", {120, 240, 2475, 240},
     "GB_LogSave_path", &C::RB_LogSaveFilePath},
    {K::Option, "RB_LogSaveFilePath", "デスクトップ上", {120, 510, 1470, 240},
     "GB_LogSave_path", &C::RB_LogSaveFilePath},
    {K::Option, "RB_LogSaveFilePath", "指定したフォルダ", {120, 780, 1665, 240},
     "GB_LogSave_path", &C::RB_LogSaveFilePath},
    {K::Picture, "Img_Log_save_folder_path", "", {1800, 870, 2715, 195},
     "GB_LogSave_path", &C::Img_Log_save_folder_path},
    {K::Picture, "Img_Log_save_folder", "", {105, 1065, 285, 255},
     "GB_LogSave_path", &C::Img_Log_save_folder},
    {K::PathText, "TB_LogSaveFilePath", "", {420, 1050, 4140, 255},
     "GB_LogSave_path", &C::TB_LogSaveFilePath},
    // After Frame4, so that it lies over the frame's title line.
    {K::Check, "CB_LogFile_Enable", "ログファイルを保存する", {270, 2055, 2100, 225},
     nullptr, &C::CB_LogFile_Enable},
    {K::Button, "Bt_OK", "OK", {4110, 4395, 1605, 420}, nullptr, &C::Bt_OK},
    {K::Button, "Bt_Cancell", "キャンセル", {5985, 4395, 1605, 420}, nullptr, &C::Bt_Cancell},
}};
// clang-format on

constexpr int kHelpPage = 1;

}  // namespace

FormCommonSetting::FormCommonSetting(MonitorWindow& owner, MonitorCommands& commands)
    : SettingDialog(
          owner, kHelpPage,
          Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      commands_(commands),
      c_(buildPanel<Controls>(this, kLayout, -1)) {
  setObjectName(QStringLiteral("FormCommonSetting"));
  setWindowTitle(QStringLiteral("共通設定"));
  setClientTwips(7725, 4935);
  addHelpIcon(this, {7320, 150, 285, 285});

  placeOnTopLine(*c_.CB_LogFile_Enable, *c_.Frame4);
  showProgramLogFolder();

  // Options 4 and 5 are the two captioned 未使用 (unused), so the operator must not be able to pick
  // them.
  c_.RB_ViewCh[4]->setEnabled(false);
  c_.RB_ViewCh[5]->setEnabled(false);

  c_.Img_Log_save_folder->setPixmap(dialogPicture(DialogPicture::Folder));
  c_.Img_Log_save_folder_path->setPixmap(dialogPicture(DialogPicture::DropHint));
  const std::array<QWidget*, 3> dropTargets{c_.TB_LogSaveFilePath, c_.Img_Log_save_folder,
                                            c_.Img_Log_save_folder_path};
  // The filter takes the drops before the widgets see them. Left to itself, the line edit would
  // insert the dropped URL as plain text.
  for (QWidget* target : dropTargets) {
    target->setToolTip(QStringLiteral("保存先のフォルダをドラッグ＆ドロップしてください"));
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }

  // clicked is emitted for the operator's clicks only, not for setChecked, so the setChecked
  // inside applyLoggingSwitch does not call back into this slot.
  connect(c_.CB_LogFile_Enable, &QCheckBox::clicked, this,
          [this](bool checked) { applyLoggingSwitch(checked ? 1 : 0); });
  // The folder icon is also a button: the keyboard has no drag and drop.
  c_.Img_Log_save_folder->actAsButton();
  c_.Img_Log_save_folder->setCursor(Qt::PointingHandCursor);
  // The chooser starts from the folder now in the box. After a cancel there is no value and the
  // box keeps its text.
  connect(c_.Img_Log_save_folder, &PictureBox::clicked, this, [this] {
    if (const std::optional<QString> folder = chooseFolder(this, c_.TB_LogSaveFilePath->text()))
      takeFolder(*folder);
  });

  connect(c_.Bt_OK, &QPushButton::clicked, this, &FormCommonSetting::storeSettings);
  connect(c_.Bt_Cancell, &QPushButton::clicked, this, &QWidget::close);
  bindDialogKeys(*this, c_.Bt_OK, c_.Bt_Cancell);
}

// A refused folder leaves the box as it was. The result lets eventFilter tell the dragging program
// whether the drop was taken; the message follows later, from the event loop, with its own copy of
// the folder name.
bool FormCommonSetting::takeFolder(const QString& folder) {
  if (roundTripsThroughCp932(folder)) {
    c_.TB_LogSaveFilePath->setText(folder);
    return true;
  }
  // After the event that brought it: a modal box inside a drop would hold the dragging program
  // until closed.
  QMetaObject::invokeMethod(
      this, [this, folder] { refuseFolder(folder); }, Qt::QueuedConnection);
  return false;
}

// Without a folder to name, the option gets its plain caption and keeps the size from the layout
// table. Otherwise it is widened and the folder name is shortened to fit.
void FormCommonSetting::showProgramLogFolder() {
  const ProgramLogFolderCaption caption =
      programLogFolderCaption(programFolder(), programLogFolder(), QDir::homePath());
  QRadioButton* option = c_.RB_LogSaveFilePath[0];
  if (caption.folder.isEmpty()) {
    option->setText(caption.option);
    return;
  }
  // The folder's name needs the frame's whole width; a longer one loses its middle.
  option->resize(c_.GB_LogSave_path->width() - 2 * option->x(), option->height());
  const QString words = caption.option + u' ';
  // What is left for the folder name once the fixed words, the round indicator and the gap beside
  // it are taken off. The option was widened first because this depends on its new width: in
  // layout units, 4665 - 2 * 120 = 4425 instead of 2475.
  const int room = option->width() - option->fontMetrics().horizontalAdvance(words) -
                   option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
                   option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  option->setText(words + option->fontMetrics().elidedText(caption.folder, Qt::ElideMiddle, room));
  // The caption may have lost its middle, so the tool tip gives the folder in full.
  option->setToolTip(programLogFolder());
}

void FormCommonSetting::read_setting() {
  const ELM327_Info& device = obj_Form()->device();

  // Views count from 1 and options from 0: view 4 selects option 3.
  selectOption(c_.RB_ViewCh, device.t_ViewCh - 1);

  if (device.ExcelInstallCheck == 1) {
    showPresence(c_.TB_Excel_Status, true);
    c_.RB_LogSV_Format[0]->setEnabled(true);
  } else if (device.ExcelInstallCheck == 0) {
    showPresence(c_.TB_Excel_Status, false);
    c_.RB_LogSV_Format[0]->setEnabled(false);
  }

  // For 0 and 1 this decides the Excel option anew, so the enabling above lasts only when
  // t_LogSave_Enable holds another value.
  applyLoggingSwitch(device.t_LogSave_Enable);

  // Format 1 is Excel, 2 is text. Without Excel the text option is shown even if format 1 is
  // stored, and OK then stores 2. A combination that fits neither case, such as Excel present with
  // format 0, passes -1 for no option.
  if (device.ExcelInstallCheck == 1 && device.t_LogSaveFormat == 1)
    selectOption(c_.RB_LogSV_Format, 0);
  else if (device.ExcelInstallCheck == 0 || device.t_LogSaveFormat == 2)
    selectOption(c_.RB_LogSV_Format, 1);
  else
    selectOption(c_.RB_LogSV_Format, -1);

  selectOption(c_.RB_LogSaveFilePath, device.t_LogSaveFilePath_mode);

  c_.TB_LogSaveFilePath->setText(device.t_LogSaveFilePath);
  // A value other than 0 or 1 leaves the check box as it stands.
  if (device.t_LogSave_subFolder == 1) c_.CB_LogSave_subFolder->setChecked(true);
  if (device.t_LogSave_subFolder == 0) c_.CB_LogSave_subFolder->setChecked(false);
  c_.TB_Sampling->setText(QString::number(device.t_LogSampling));
}

void FormCommonSetting::applyLoggingSwitch(int state) {
  if (state != 0 && state != 1) return;
  const bool on = state == 1;
  c_.CB_LogFile_Enable->setChecked(on);
  c_.GB_LogSave_Format->setEnabled(on);
  c_.GB_LogSave_path->setEnabled(on);
  // The Excel option needs both: logging switched on and Excel found. The other logging controls
  // follow the switch alone.
  c_.RB_LogSV_Format[0]->setEnabled(on && obj_Form()->device().ExcelInstallCheck == 1);
  c_.RB_LogSV_Format[1]->setEnabled(on);
  for (QRadioButton* option : c_.RB_LogSaveFilePath) option->setEnabled(on);
  c_.TB_LogSaveFilePath->setEnabled(on);
  c_.CB_LogSave_subFolder->setEnabled(on);
  c_.TB_Sampling->setEnabled(on);
}

void FormCommonSetting::storeSettings() {
  // Taken before switchViewMode can point obj_Form at another window, so the values below still go
  // to the device the dialog was showing.
  ELM327_Info& device = obj_Form()->device();

  const int viewCh = selectedOption(c_.RB_ViewCh) + 1;
  // An unchanged view mode leaves the windows alone. A changed one is stored first, and the window
  // is switched only if isMonitorViewCh accepts the number.
  if (viewCh != device.t_ViewCh) {
    device.t_ViewCh = viewCh;
    if (isMonitorViewCh(viewCh)) switchViewMode(viewCh);
  }

  device.t_LogSave_Enable = c_.CB_LogFile_Enable->isChecked() ? 1 : 0;
  // With no option selected the stored format stays as it is; the folder mode below follows the
  // same rule. Format counts from 1, so option 0 is stored as 1, while the folder mode is stored
  // as the option's own index.
  if (const int format = selectedOption(c_.RB_LogSV_Format); format >= 0)
    device.t_LogSaveFormat = format + 1;
  if (const int mode = selectedOption(c_.RB_LogSaveFilePath); mode >= 0)
    device.t_LogSaveFilePath_mode = mode;
  device.t_LogSaveFilePath = c_.TB_LogSaveFilePath->text();
  device.t_LogSave_subFolder = c_.CB_LogSave_subFolder->isChecked() ? 1 : 0;
  // The box holds free text, so storedLogSampling turns it into the number to keep.
  device.t_LogSampling = storedLogSampling(c_.TB_Sampling->text());
  close();
}

// The order matters: obj_Form must be hidden while it still names the old window, because
// setObjForm replaces it with the next one. Set_FormView then runs on a window that is already
// shown. With no window for the mode, the old one stays in view.
void FormCommonSetting::switchViewMode(int viewCh) {
  MonitorWindow* next = commands_.monitorWindow(viewCh);
  if (!next) return;
  // The old window stays loaded, hidden and disabled.
  obj_Form()->hide();
  next->show();
  setObjForm(*next);
  next->Set_FormView();
}

// Runs from the event loop, queued by takeFolder, and shows the refused name below the explanation
// so that the operator can see which folder was meant.
void FormCommonSetting::refuseFolder(const QString& folder) {
  showMessageBox({this, QMessageBox::Warning, obj_Form()->device().Application_title,
                  QStringLiteral("このフォルダ名には保存できない文字が含まれています。"
                                 "別のフォルダを選んでください。\n") +
                      folder,
                  QMessageBox::Ok});
}

// Handles the drag events of the three drop targets and passes other events to the base class.
// Returning true keeps an event from the target's own handling.
bool FormCommonSetting::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // While dragging, having URLs is enough; whether they yield a folder is looked at only on
      // the drop.
      if (drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<QString> folder = droppedFolder(drop->mimeData()->urls());
      // No usable folder among the URLs: the event ends here and the path box keeps its text.
      if (!folder) return true;
      if (takeFolder(*folder))
        drop->acceptProposedAction();
      else
        drop->ignore();
      return true;
    }
    default:
      return SettingDialog::eventFilter(watched, event);
  }
}

}  // namespace kestrine
