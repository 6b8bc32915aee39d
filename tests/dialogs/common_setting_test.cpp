/*
 * Drives the dialog for view mode and logging through its named controls and checks both
 * directions: what it shows from the device record and what it writes back. A test fills fields of
 * `device` first and opens the dialog after, because the controls take their values from the
 * record. Edits reach the record through OK; Cancel and the close box drop them. Options are
 * addressed by name and index, and the stored number differs by group: view mode and log format
 * are the index plus one, the folder mode is the index itself. The caption rule for the program's
 * log folder is tested without a dialog.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>

#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/setting_rules.h"
#include "shell/form_help.h"

namespace kestrine::test {
namespace {

// Adds short ways to reach this dialog's controls by object name, so a renamed control breaks the
// lookup here and not the build.
class CommonSetting : public DialogFixture {
 protected:
  // The fixture goes along as the second argument, the same object that creates and keeps the
  // monitor windows, so a change of view mode ends in a window the test can ask for with
  // monitorWindow().
  QWidget* open(MonitorWindow& window) { return kestrine::openCommonSetting(window, *this); }
  // Shows the window of the view mode in the record before opening over it. The mode must
  // therefore name a window; a test with a mode outside the options passes its own window.
  QWidget* open() { return open(show(device.t_ViewCh)); }

  // k counts from 0 and becomes part of the object name: ("RB_ViewCh", 2) looks up "RB_ViewCh(2)".
  static QRadioButton* option(QWidget* dialog, const char* name, int k) {
    return control<QRadioButton>(dialog, indexed(name, k));
  }
  static QLineEdit* box(QWidget* dialog, const char* name) {
    return control<QLineEdit>(dialog, QLatin1String(name));
  }
  static QCheckBox* check(QWidget* dialog, const char* name) {
    return control<QCheckBox>(dialog, QLatin1String(name));
  }
  static void ok(QWidget* dialog) { click(control(dialog, QStringLiteral("Bt_OK"))); }

  // As a drag does: the drop goes to the control that accepted the drag's entry.
  static void drop(QWidget* dialog, const char* target, QMimeData& data) {
    QWidget* widget = control(dialog, QLatin1String(target));
    // The enter event has to come first: Qt sends a drop to the widget that accepted the entry, so
    // a drop alone would prove nothing about the control.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDropEvent event(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
  static void dropUrl(QWidget* dialog, const char* target, const QUrl& url) {
    // The data lives on the stack; that is enough because sendEvent() has delivered both events by
    // the time drop() returns.
    QMimeData data;
    data.setUrls({url});
    drop(dialog, target, data);
  }
};

// Typed text is trimmed, so " 42 " gives 42, and a half goes to the even neighbour: 250.5 gives
// 250 but 251.5 gives 252. Text that is no number, and numbers below 1 or above 3600000, are
// stored as 1 and not clamped to the nearer limit: 3600001 gives 1, not 3600000.
TEST_F(CommonSetting, LoggingPeriodIsAWholeNumberOfMillisecondsFrom1To3600000Else1) {
  device.t_LogSave_Enable = 1;
  const struct {
    const char* typed;
    int32_t stored;
  } cases[] = {
      {"0", 1},       {"-5", 1},      {"3600001", 1}, {"abc", 1}, {"", 1}, {"3600000", 3600000},
      {"250.5", 250}, {"251.5", 252}, {" 42 ", 42},   {"1e10", 1}};
  for (const auto& c : cases) {
    // A new dialog for each case, since OK ends the one before.
    QWidget* dialog = open();
    type(box(dialog, "TB_Sampling"), QString::fromUtf8(c.typed));
    ok(dialog);
    EXPECT_EQ(device.t_LogSampling, c.stored) << '"' << c.typed << '"';
  }
}

// The values are picked so that a wrong offset shows: view mode 3 must check option 2, format 1
// must check option 0, but folder mode 2 checks option 2.
TEST_F(CommonSetting, ShowsTheRecord) {
  device.t_ViewCh = 3;
  device.ExcelInstallCheck = 1;
  device.t_LogSaveFormat = 1;
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFilePath_mode = 2;
  device.t_LogSaveFilePath = QStringLiteral("/data/logs");
  device.t_LogSave_subFolder = 1;
  device.t_LogSampling = 250;
  QWidget* dialog = open();

  EXPECT_EQ(dialog->objectName(), QStringLiteral("FormCommonSetting"));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(option(dialog, "RB_ViewCh", k)->isChecked(), k == 2) << k;
  EXPECT_FALSE(option(dialog, "RB_ViewCh", 4)->isEnabled());
  EXPECT_FALSE(option(dialog, "RB_ViewCh", 5)->isEnabled());
  EXPECT_EQ(box(dialog, "TB_Excel_Status")->text(), QStringLiteral(" OK"));
  // Colours are compared with blue in the high byte: 0x0BA000 is red 0x00, green 0xA0, blue 0x0B,
  // a green for an installed spreadsheet.
  EXPECT_EQ(foreground(box(dialog, "TB_Excel_Status")), 0x0BA000);
  EXPECT_TRUE(option(dialog, "RB_LogSV_Format", 0)->isChecked());
  EXPECT_TRUE(option(dialog, "RB_LogSV_Format", 0)->isEnabled());
  EXPECT_TRUE(option(dialog, "RB_LogSaveFilePath", 2)->isChecked());
  EXPECT_EQ(box(dialog, "TB_LogSaveFilePath")->text(), QStringLiteral("/data/logs"));
  EXPECT_TRUE(check(dialog, "CB_LogSave_subFolder")->isChecked());
  EXPECT_TRUE(check(dialog, "CB_LogFile_Enable")->isChecked());
  EXPECT_EQ(box(dialog, "TB_Sampling")->text(), QStringLiteral("250"));

  // Editing, then a resize: the controls come from the record again.
  type(box(dialog, "TB_Sampling"), QStringLiteral("999"));
  click(option(dialog, "RB_ViewCh", 0));
  // Old and new size are equal, so nothing is laid out anew; the event alone must make the dialog
  // drop the unsaved 999 and the click on option 0 and read 250 and mode 3 again.
  QResizeEvent resize(dialog->size(), dialog->size());
  QCoreApplication::sendEvent(dialog, &resize);
  EXPECT_EQ(box(dialog, "TB_Sampling")->text(), QStringLiteral("250"));
  EXPECT_TRUE(option(dialog, "RB_ViewCh", 2)->isChecked());
}

// The test program's folder is writable, so its settings and mode-0 logs stay beside it.
TEST_F(CommonSetting, BesideAPortableProgramTheFirstFolderOptionReadsAsAlways) {
  QWidget* dialog = open();
  EXPECT_EQ(option(dialog, "RB_LogSaveFilePath", 0)->text(),
            QStringLiteral("実行ファイルのフォルダ内"));
  // The tooltip carries the folder's path in the other case, so here it must stay empty.
  EXPECT_TRUE(option(dialog, "RB_LogSaveFilePath", 0)->toolTip().isEmpty());
}

// The rule takes the three folders as text, so no dialog or real folder is needed. Equal program
// and log folders give the fixed caption without a path. Otherwise the path is given too, with the
// home folder shortened to "~".
TEST(ProgramLogFolderCaption, NamesTheUsersLogFolderWhenTheSettingsAreTheUsers) {
  const QString home = QStringLiteral("/home/ann");
  const QString program = QStringLiteral("/usr/lib/kestrine");
  const QString user = QStringLiteral("ログフォルダ");
  const struct {
    QString program;
    QString logs;
    QString home;
    ProgramLogFolderCaption expected;
  } cases[] = {
      {program, program, home, {QStringLiteral("実行ファイルのフォルダ内"), {}}},
      {program,
       QStringLiteral("/home/ann/.local/share/kestrine/logs"),
       home,
       {user, QStringLiteral("~/.local/share/kestrine/logs")}},
      {program,
       QStringLiteral("/data/kestrine/logs"),
       home,
       {user, QStringLiteral("/data/kestrine/logs")}},
      // Only a whole folder name is the home folder.
      {program,
       QStringLiteral("/home/anna/kestrine/logs"),
       home,
       {user, QStringLiteral("/home/anna/kestrine/logs")}},
      {program,
       QStringLiteral("/kestrine/logs"),
       QStringLiteral("/"),
       {user, QStringLiteral("/kestrine/logs")}},
  };
  // With home "/home/ann", "/home/ann/.local/share/kestrine/logs" becomes
  // "~/.local/share/kestrine/logs", while "/home/anna/kestrine/logs" stays whole although it
  // begins with the same letters. A home of "/" shortens nothing, or every absolute path would
  // turn into a "~" path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logs.toStdString());
    EXPECT_EQ(programLogFolderCaption(c.program, c.logs, c.home), c.expected);
  }
}

TEST_F(CommonSetting, AViewModeOutsideTheOptionsSelectsNoneAndOKStores0) {
  // The window is shown before the mode becomes 7, because show() writes its own number into the
  // record. For the same reason the dialog is opened over window 1 explicitly: open() without a
  // window would ask for window 7.
  show(1);
  device.t_ViewCh = 7;
  QWidget* dialog = open(*monitorWindow(1));
  for (int k = 0; k < 6; ++k) EXPECT_FALSE(option(dialog, "RB_ViewCh", k)->isChecked()) << k;
  ok(dialog);
  // No option checked is stored as 0, one below the first option's 1. As 0 names no window, the
  // one already shown has to stay.
  EXPECT_EQ(device.t_ViewCh, 0);
  EXPECT_TRUE(monitorWindow(1)->isVisible());
}

TEST_F(CommonSetting, WithoutSpreadsheetTheTextFormatIsTakenEvenWithLoggingOn) {
  device.ExcelInstallCheck = 0;
  // The record asks for the spreadsheet format, so the checked text option below can come only
  // from the missing spreadsheet.
  device.t_LogSaveFormat = 1;
  device.t_LogSave_Enable = 0;
  QWidget* dialog = open();
  EXPECT_EQ(box(dialog, "TB_Excel_Status")->text(), QStringLiteral(" NG"));
  // Red in the same byte order, with red in the low byte.
  EXPECT_EQ(foreground(box(dialog, "TB_Excel_Status")), 0x0000FF);
  EXPECT_TRUE(option(dialog, "RB_LogSV_Format", 1)->isChecked());

  // Switching logging on enables the logging controls as a group, and this must not bring back the
  // spreadsheet option that the missing program rules out.
  click(check(dialog, "CB_LogFile_Enable"));
  EXPECT_FALSE(option(dialog, "RB_LogSV_Format", 0)->isEnabled());
  EXPECT_TRUE(option(dialog, "RB_LogSV_Format", 1)->isEnabled());
  ok(dialog);
  EXPECT_EQ(device.t_LogSave_Enable, 1);
  // Option 1 is stored as 2.
  EXPECT_EQ(device.t_LogSaveFormat, 2);
}

TEST_F(CommonSetting, LoggingSwitchedOffDisablesTheLoggingControlsButOKStoresThem) {
  device.ExcelInstallCheck = 1;
  device.t_LogSave_Enable = 1;
  QWidget* dialog = open();
  const QStringList loggingControls{"GB_LogSave_Format",     "GB_LogSave_path",
                                    "RB_LogSV_Format(0)",    "RB_LogSV_Format(1)",
                                    "RB_LogSaveFilePath(0)", "RB_LogSaveFilePath(1)",
                                    "RB_LogSaveFilePath(2)", "TB_LogSaveFilePath",
                                    "CB_LogSave_subFolder",  "TB_Sampling"};
  for (const QString& name : loggingControls)
    EXPECT_TRUE(control(dialog, name)->isEnabled()) << name.toStdString();

  // A click toggles the box, so this turns logging off from the 1 in the record.
  click(check(dialog, "CB_LogFile_Enable"));
  for (const QString& name : loggingControls)
    EXPECT_FALSE(control(dialog, name)->isEnabled()) << name.toStdString();

  // Set directly and not by click(): a disabled button ignores a click, and these controls are
  // disabled now. The values must still be stored by OK, so that switching logging off does not
  // lose them.
  option(dialog, "RB_LogSV_Format", 1)->setChecked(true);
  option(dialog, "RB_LogSaveFilePath", 1)->setChecked(true);
  check(dialog, "CB_LogSave_subFolder")->setChecked(true);
  box(dialog, "TB_Sampling")->setText(QStringLiteral("500"));
  ok(dialog);
  EXPECT_EQ(device.t_LogSave_Enable, 0);
  EXPECT_EQ(device.t_LogSaveFormat, 2);
  EXPECT_EQ(device.t_LogSaveFilePath_mode, 1);
  EXPECT_EQ(device.t_LogSave_subFolder, 1);
  EXPECT_EQ(device.t_LogSampling, 500);
}

TEST_F(CommonSetting, CancelAndTheCloseBoxStoreNothing) {
  device.ExcelInstallCheck = 1;
  device.t_LogSave_Enable = 1;
  // A copy taken before the window exists, to compare the settings with after each way out.
  const ELM327_Info before = device;
  MonitorWindow& window = show(1);
  for (const bool viaCloseBox : {false, true}) {
    // QPointer turns null when the dialog is destroyed, which the end of the loop uses to see that
    // a closed dialog does not linger.
    QPointer<QWidget> dialog = open(window);
    click(option(dialog, "RB_ViewCh", 3));
    click(option(dialog, "RB_LogSV_Format", 1));
    click(option(dialog, "RB_LogSaveFilePath", 2));
    box(dialog, "TB_LogSaveFilePath")->setText(QStringLiteral("/elsewhere"));
    click(check(dialog, "CB_LogSave_subFolder"));
    type(box(dialog, "TB_Sampling"), QStringLiteral("1234"));
    // This click comes last because it disables the logging controls, and the clicks above would
    // then do nothing.
    click(check(dialog, "CB_LogFile_Enable"));
    if (viaCloseBox)
      dialog->close();
    else
      click(control(dialog, QStringLiteral("Bt_Cancell")));
    EXPECT_TRUE(settingsOf(device) == settingsOf(before));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isEnabled());
    // The deletion is only posted at closing. Without an event loop running in the test, it has to
    // be delivered by hand before the pointer can be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
  }
}

TEST_F(CommonSetting, ADroppedFileGivesItsFolderAndAFolderItself) {
  QTemporaryDir root;
  const QString run = root.path() + QStringLiteral("/run");
  ASSERT_TRUE(QDir().mkpath(run));
  QFile file(run + QStringLiteral("/a.csv"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Logging is on so that the path controls are enabled and can take the drops.
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFilePath_mode = 0;
  device.t_LogSaveFilePath = QStringLiteral("/before");
  QWidget* dialog = open();
  QLineEdit* path = box(dialog, "TB_LogSaveFilePath");

  dropUrl(dialog, "TB_LogSaveFilePath", QUrl::fromLocalFile(run + QStringLiteral("/a.csv")));
  EXPECT_EQ(path->text(), run);
  // Put back before each drop, so that the next check cannot pass on the text the previous drop
  // left.
  path->setText(QStringLiteral("/before"));
  // The trailing slash must go: the box shows the folder in the same form whichever way it was
  // dropped.
  dropUrl(dialog, "Img_Log_save_folder", QUrl::fromLocalFile(run + QStringLiteral("/")));
  EXPECT_EQ(path->text(), run);
  path->setText(QStringLiteral("/before"));
  dropUrl(dialog, "Img_Log_save_folder_path", QUrl::fromLocalFile(run));
  EXPECT_EQ(path->text(), run);

  // Not a list of files, something that does not exist, a remote address: ignored.
  path->setText(QStringLiteral("/before"));
  QMimeData text;
  text.setText(run);
  drop(dialog, "TB_LogSaveFilePath", text);
  // The folder of this file exists, but the file does not, so its folder must not be taken either.
  dropUrl(dialog, "TB_LogSaveFilePath", QUrl::fromLocalFile(run + QStringLiteral("/missing.csv")));
  dropUrl(dialog, "TB_LogSaveFilePath", QUrl(QStringLiteral("https://example.invalid/run")));
  EXPECT_EQ(path->text(), QStringLiteral("/before"));

  // The drop does not choose the folder option; the operator does.
  dropUrl(dialog, "TB_LogSaveFilePath", QUrl::fromLocalFile(run));
  EXPECT_TRUE(option(dialog, "RB_LogSaveFilePath", 0)->isChecked());
  ok(dialog);
  EXPECT_EQ(device.t_LogSaveFilePath, run);
  // OK stores the new path although mode 0 is still chosen; path and mode are kept independently
  // of each other.
  EXPECT_EQ(device.t_LogSaveFilePath_mode, 0);
}

// The settings files hold the folder in CP932: a path that would not come back is refused.
TEST_F(CommonSetting, AFolderWhosePathCp932CannotHoldIsRefusedAndTheOldOneStays) {
  QTemporaryDir root;
  // CP932 has no "é", so this name would not survive being written and read back.
  const QString refused = root.path() + QStringLiteral("/café");
  ASSERT_TRUE(QDir().mkpath(refused));
  QFile file(refused + QStringLiteral("/a.csv"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFilePath = QStringLiteral("/before");
  QWidget* dialog = open();

  // Both ways of naming the folder are refused, and the message shows the folder in both cases,
  // even when the file inside it was dropped.
  for (const QString& dropped : {refused, refused + QStringLiteral("/a.csv")}) {
    SCOPED_TRACE(dropped.toStdString());
    // Made anew in each round, so the count of one message below belongs to this drop alone.
    MessageAnswers answers;
    dropUrl(dialog, "TB_LogSaveFilePath", QUrl::fromLocalFile(dropped));
    // The box comes once the drop has ended.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(box(dialog, "TB_LogSaveFilePath")->text(), QStringLiteral("/before"));
    ASSERT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.shown[0].title, device.Application_title);
    EXPECT_EQ(answers.shown[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(answers.shown[0].text,
              QStringLiteral("このフォルダ名には保存できない文字が含まれています。"
                             "別のフォルダを選んでください。\n") +
                  refused);
  }
  ok(dialog);
  EXPECT_EQ(device.t_LogSaveFilePath, QStringLiteral("/before"));
}

// The window stays disabled while its dialog is open. With another mode chosen it is hidden and
// left disabled, and the new window takes over.
TEST_F(CommonSetting, AnotherViewModeHidesTheWindowAndShowsThatModesWindow) {
  MonitorWindow& led1 = show(1);
  QWidget* dialog = open(led1);
  EXPECT_FALSE(led1.isEnabled());
  // Option 3 stands for view mode 4.
  click(option(dialog, "RB_ViewCh", 3));
  ok(dialog);

  MonitorWindow* value2 = monitorWindow(4);
  EXPECT_EQ(device.t_ViewCh, 4);
  EXPECT_FALSE(led1.isVisible());
  EXPECT_FALSE(led1.isEnabled());
  EXPECT_TRUE(value2->isVisible());
  EXPECT_TRUE(value2->isEnabled());

  // Unchanged view mode: the window stays as it was, enabled again.
  dialog = open(*value2);
  EXPECT_FALSE(value2->isEnabled());
  ok(dialog);
  EXPECT_TRUE(value2->isVisible());
  EXPECT_TRUE(value2->isEnabled());
  EXPECT_FALSE(led1.isVisible());
}

// The check box is the logging frame's caption: it stands on the frame's top line, its middle on
// the line.
TEST_F(CommonSetting, LoggingCheckBoxSitsOnTheFramesTopLine) {
  QWidget* dialog = open(show(1));
  auto* frame = control<QGroupBox>(dialog, QStringLiteral("Frame4"));
  QCheckBox* box = check(dialog, "CB_LogFile_Enable");
  // The line is found in the painted picture, as its height within the frame is up to the style
  // and no property gives it.
  const QImage shown = dialog->grab().toImage();
  // Right of the check box, where only the line is drawn below the frame's upper edge.
  const int x = frame->geometry().center().x();
  ASSERT_GT(x, box->geometry().right());
  // The frame's first pixel row lies above its line, because the line is drawn lower to make room
  // for the caption. Its colour serves as background, and the scan goes down to the first pixel
  // that differs.
  const QRgb background = shown.pixel(x, frame->y());
  int line = frame->y();
  while (line < frame->geometry().bottom() && shown.pixel(x, line) == background) ++line;

  const int middle = box->geometry().center().y();
  // One pixel is allowed because the middle of a box of even height falls between two rows.
  EXPECT_LE(std::abs(middle - line), 1) << "line at " << line << ", the box's middle at " << middle;
}

// Every caption whole on its line, every option inside its frame, every text whole.
TEST_F(CommonSetting, CaptionsAndOptionsStayClearOfTheFrameLines) {
  device.t_LogSave_Enable = 1;
  expectCaptionsAndOptionsClearOfFrameLines(open(show(1)));
}

TEST_F(CommonSetting, HelpOpensClearOfOkAndCancel) {
  expectHelpClearOfTheButtons(open(show(1)));
}

// The fixture names the window as the help's owner when it creates it. Help opened from the dialog
// must vanish with the dialog while the window becomes usable again.
TEST_F(CommonSetting, HelpIconOpensPageOneAndClosingHidesHelp) {
  MonitorWindow& window = show(1);
  QWidget* dialog = open(window);
  click(control(dialog, QStringLiteral("Img_Help_Setting")));
  FormHelp* help = HelpWizard::helpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->TB_View->toPlainText().startsWith(QStringLiteral("- 共通設定 -")));
  dialog->close();
  EXPECT_FALSE(help->isVisible());
  EXPECT_TRUE(window.isEnabled());
}

}  // namespace
}  // namespace kestrine::test
