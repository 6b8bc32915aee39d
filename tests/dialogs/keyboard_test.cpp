// The settings dialogs and the configuration writer from the keyboard alone: real key presses on
// the real windows.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <functional>

#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/folder_chooser.h"
#include "dialogs/form_frash_write.h"
#include "dialogs/setting_dialog.h"
#include "shell/form_help.h"

namespace kestrine::test {
namespace {

enum class Kind { Common, Channel, Analog };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Common:
      return "共通設定";
    case Kind::Channel:
      return "Ch設定";
    case Kind::Analog:
      return "Ch設定 （アナログ入力）";
  }
  return "";
}

class Keyboard : public DialogFixture {
 protected:
  // The dialog, once the window system has made it the active window.
  QWidget* open(Kind kind) {
    QWidget* dialog = nullptr;
    switch (kind) {
      case Kind::Common:
        dialog = kestrine::openCommonSetting(show(1), *this);
        break;
      case Kind::Channel:
        dialog = kestrine::openChannelSetting(show(3));
        break;
      case Kind::Analog:
        dialog = kestrine::openChannelSetting(show(4));
        break;
    }
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    return dialog;
  }
  FormFrashWrite* openWriter() {
    auto* writer = static_cast<FormFrashWrite*>(kestrine::openFlashWrite(show(1)));
    EXPECT_TRUE(QTest::qWaitForWindowActive(writer));
    return writer;
  }

  // A key as the keyboard sends it: to the control that has the focus.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no control has the keyboard";
    QTest::keyClick(focus, key, modifiers);
  }

  // Clicks into the box and types over its text.
  static void typeInto(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
  }

  template <typename Window>
  static bool closed(const QPointer<Window>& dialog) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !dialog || !dialog->isVisible();
  }

  // The number box each dialog gets a new value in, and where that value is stored.
  struct Edit {
    Kind kind;
    QString box;
    std::function<double(Keyboard&)> stored;
  };
  static std::vector<Edit> edits() {
    return {
        {Kind::Common, QStringLiteral("TB_Sampling"),
         [](Keyboard& t) { return double(t.device.t_LogSampling); }},
        {Kind::Channel, QStringLiteral("TB_multiply(0)"),
         [](Keyboard& t) { return t.device.usbio_multiply.get(0); }},
        {Kind::Analog, QStringLiteral("TB_multiply(0)"),
         [](Keyboard& t) { return t.probe.AN_pin_multiply.get(0); }},
    };
  }
};

TEST_F(Keyboard, EscapeCancelsAndEnterConfirmsInEverySettingsDialog) {
  device.t_LogSave_Enable = 1;
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(kindName(edit.kind));
    const double before = edit.stored(*this);

    QPointer<QWidget> dialog = open(edit.kind);
    MonitorWindow* owner = static_cast<SettingDialog*>(dialog.data())->obj_Form();
    typeInto(control<QLineEdit>(dialog, edit.box), QStringLiteral("7"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(closed(dialog));
    EXPECT_EQ(edit.stored(*this), before) << "Escape stored the edit";
    EXPECT_TRUE(owner->isEnabled());

    // Enter in the box just typed into, from the main keys and from the keypad.
    for (const auto& [key, modifiers, typed] :
         {std::tuple{Qt::Key_Return, Qt::NoModifier, 8}, {Qt::Key_Enter, Qt::KeypadModifier, 9}}) {
      dialog = open(edit.kind);
      typeInto(control<QLineEdit>(dialog, edit.box), QString::number(typed));
      press(key, modifiers);
      EXPECT_TRUE(closed(dialog));
      EXPECT_EQ(edit.stored(*this), typed);
      EXPECT_TRUE(owner->isEnabled());
    }
  }
}

// Enter is OK: with a number box refusing its text, the dialog stays open and the box keeps the
// keyboard.
TEST_F(Keyboard, EnterWithARefusedNumberKeepsTheDialogAndTheBox) {
  for (const Edit& edit : edits()) {
    if (edit.kind == Kind::Common) continue;
    SCOPED_TRACE(kindName(edit.kind));
    const double before = edit.stored(*this);
    QPointer<QWidget> dialog = open(edit.kind);
    auto* box = control<QLineEdit>(dialog, edit.box);
    typeInto(box, QStringLiteral("abc"));
    press(Qt::Key_Return);
    EXPECT_FALSE(closed(dialog));
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(refusalOf(dialog, "TB_multiply", 0)->text(), QStringLiteral("数値を入力"));
    EXPECT_EQ(edit.stored(*this), before);
    typeInto(box, QStringLiteral("4"));
    press(Qt::Key_Return);
    EXPECT_TRUE(closed(dialog));
    EXPECT_EQ(edit.stored(*this), 4);
  }
}

TEST_F(Keyboard, EnterOnAFocusedButtonPressesThatButton) {
  device.t_LogSave_Enable = 1;
  device.t_LogSampling = 100;
  QPointer<QWidget> dialog = open(Kind::Common);
  typeInto(control<QLineEdit>(dialog, QStringLiteral("TB_Sampling")), QStringLiteral("5"));
  control(dialog, QStringLiteral("Bt_Cancell"))->setFocus();
  press(Qt::Key_Return);
  EXPECT_TRUE(closed(dialog));
  EXPECT_EQ(device.t_LogSampling, 100);

  // The help icon opens its page; the dialog stays open.
  dialog = open(Kind::Common);
  control(dialog, QStringLiteral("Img_Help_Setting"))->setFocus();
  press(Qt::Key_Return);
  EXPECT_FALSE(closed(dialog));
  ASSERT_NE(HelpWizard::helpWindow(), nullptr);
  EXPECT_TRUE(HelpWizard::helpWindow()->isVisible());
}

TEST_F(Keyboard, TheOpenedDialogHasTheKeyboard) {
  for (Kind kind : {Kind::Common, Kind::Channel, Kind::Analog}) {
    SCOPED_TRACE(kindName(kind));
    QPointer<QWidget> dialog = open(kind);
    EXPECT_EQ(QApplication::activeWindow(), dialog.data());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(dialog->isAncestorOf(focus)) << focus->objectName().toStdString();
    dialog->close();
  }
  QPointer<QWidget> writer = openWriter();
  EXPECT_EQ(QApplication::activeWindow(), writer.data());
  EXPECT_EQ(QApplication::focusWidget(), control(writer, QStringLiteral("Bt_Search")));
  writer->close();
}

// Every control of 共通設定 in reading order: the view modes (an option group is one stop, at its
// selected option, as on the desktop), the help icon at the top right, the logging box, then the
// logging frame row by row with the folder icon before the folder it fills.
TEST_F(Keyboard, TabReachesEveryControlOfTheCommonSettingsInReadingOrder) {
  device.t_LogSave_Enable = 1;
  device.ExcelInstallCheck = 1;
  device.t_ViewCh = 1;
  open(Kind::Common);
  const QStringList expected{"RB_ViewCh(0)",
                             "Img_Help_Setting",
                             "CB_LogFile_Enable",
                             "RB_LogSV_Format(0)",
                             "RB_LogSaveFilePath(0)",
                             "Img_Log_save_folder",
                             "TB_LogSaveFilePath",
                             "TB_Sampling",
                             "CB_LogSave_subFolder",
                             "Bt_OK",
                             "Bt_Cancell",
                             "RB_ViewCh(0)"};
  QStringList reached{QApplication::focusWidget()->objectName()};
  while (reached.size() < expected.size()) {
    press(Qt::Key_Tab);
    reached << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(reached.join(u' ').toStdString(), expected.join(u' ').toStdString());

  // Within a group the arrows move.
  press(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("RB_ViewCh(1)"));
}

// In the channel dialogs Tab goes from the tab strip through the shown channel's controls, row by
// row, to the foot: the help icon, OK and キャンセル.
TEST_F(Keyboard, TabGoesThroughTheShownChannelThenTheFoot) {
  for (Kind kind : {Kind::Channel, Kind::Analog}) {
    SCOPED_TRACE(kindName(kind));
    QWidget* dialog = open(kind);
    auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
    tabs->setCurrentIndex(1);
    tabs->tabBar()->setFocus();
    QWidget* page = tabs->currentWidget();
    QStringList reached;
    // The frames the chain has left.
    std::vector<const QWidget*> left;
    const QWidget* previous = nullptr;
    for (int k = 0; k < 200; ++k) {
      press(Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      if (focus == tabs->tabBar()) break;
      reached << focus->objectName();
      if (page->isAncestorOf(focus)) {
        EXPECT_FALSE(reached.contains(QStringLiteral("Bt_OK")))
            << "the page after the foot: " << focus->objectName().toStdString();
        // A frame's controls come together: the chain never comes back into a frame it left.
        for (const QWidget* frame = focus->parentWidget(); frame != page;
             frame = frame->parentWidget()) {
          EXPECT_EQ(std::find(left.begin(), left.end(), frame), left.end())
              << "back into the frame of " << focus->objectName().toStdString();
        }
        for (const QWidget* frame = previous ? previous->parentWidget() : page; frame != page;
             frame = frame->parentWidget()) {
          if (!frame->isAncestorOf(focus)) left.push_back(frame);
        }
        previous = focus;
      } else {
        EXPECT_TRUE(
            QStringList({"Img_Help_Setting", "Bt_OK", "Bt_Cancell"}).contains(focus->objectName()))
            << "outside the shown channel: " << focus->objectName().toStdString();
      }
    }
    ASSERT_GE(reached.size(), 3);
    EXPECT_EQ(reached.mid(reached.size() - 3).join(u' '),
              QStringLiteral("Img_Help_Setting Bt_OK Bt_Cancell"));
    EXPECT_EQ(reached.front(), QStringLiteral("TB_cmt_ch(1)"));
    EXPECT_TRUE(reached.contains(QStringLiteral("TB_multiply(") +
                                 QString::number(kind == Kind::Channel ? 1 : 6) + u')'));
    dialog->close();
  }
}

TEST_F(Keyboard, TheFolderIconChoosesTheLogFolder) {
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFilePath = QStringLiteral("/old");
  QString offered;
  std::optional<QString> answer = QStringLiteral("/data/runs");
  const FolderChooser previous = setFolderChooser([&](QWidget*, const QString& start) {
    offered = start;
    return answer;
  });
  QWidget* dialog = open(Kind::Common);
  auto* path = control<QLineEdit>(dialog, QStringLiteral("TB_LogSaveFilePath"));
  control(dialog, QStringLiteral("Img_Log_save_folder"))->setFocus();
  press(Qt::Key_Space);
  EXPECT_EQ(offered, QStringLiteral("/old"));
  EXPECT_EQ(path->text(), QStringLiteral("/data/runs"));

  answer.reset();
  press(Qt::Key_Space);
  EXPECT_EQ(path->text(), QStringLiteral("/data/runs")) << "a cancelled choice changed the folder";
  setFolderChooser(previous);
}

TEST_F(Keyboard, TheConfigurationWriterClosesOnEscapeAndEnterButSearchesOnItsButton) {
  QPointer<FormFrashWrite> writer = openWriter();
  ASSERT_EQ(QApplication::focusWidget(), writer->Bt_Search);
  press(Qt::Key_Return);
  EXPECT_FALSE(closed(writer));
  EXPECT_EQ(writer->Lb_SearchResult->text(), QStringLiteral("機器がみつかりません"));
  press(Qt::Key_Escape);
  EXPECT_TRUE(closed(writer));

  writer = openWriter();
  writer->Bt_OK->setFocus();
  press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(closed(writer));
}

// 0.0000762951 showed as "62951": a box showed the end of a value longer than itself.
TEST_F(Keyboard, NumberAndNameBoxesShowTheirStartWithTheWholeTextAsTooltip) {
  const double factor = 0.0000762951;
  const double addend = -12345.678901234;
  const QString longName = QStringLiteral("圧力センサ　第一ライン　入口側　(校正済み)");
  device.usbio_multiply.set(0, factor);
  device.usbio_addition.set(0, addend);
  device.usbio_comment.set(0, longName);
  probe.AN_pin_multiply.set(0, factor);
  probe.AN_pin_addition.set(0, addend);
  probe.AN_pin_comment.set(0, longName.left(30));
  for (Kind kind : {Kind::Channel, Kind::Analog}) {
    SCOPED_TRACE(kindName(kind));
    QWidget* dialog = open(kind);
    for (const char* name : {"TB_multiply(0)", "TB_addition(0)",
                             kind == Kind::Channel ? "TB_cmt_ch(0)" : "TB_cmt_pin(0)"}) {
      auto* box = control<QLineEdit>(dialog, QLatin1String(name));
      EXPECT_EQ(box->cursorPosition(), 0) << name;
      EXPECT_EQ(box->toolTip(), box->text()) << name;
    }
    auto* multiply = control<QLineEdit>(dialog, QStringLiteral("TB_multiply(0)"));
    EXPECT_EQ(multiply->text().toDouble(), factor);
    // The analog box is narrower than the factor: it shows the factor's start.
    if (kind == Kind::Analog) {
      EXPECT_GT(multiply->fontMetrics().horizontalAdvance(multiply->text()),
                multiply->contentsRect().width());
    }
    typeInto(multiply, QStringLiteral("0.000123456789"));
    EXPECT_EQ(multiply->toolTip(), QStringLiteral("0.000123456789"));
    // Leaving the box shows its start again.
    press(Qt::Key_Tab);
    EXPECT_EQ(multiply->cursorPosition(), 0);
    dialog->close();
  }
}

}  // namespace
}  // namespace kestrine::test
