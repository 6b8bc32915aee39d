// Each dialog is titled as the menu entry of the monitor window that opens it.
#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include "dialog_fixture.h"
#include "dialogs/dialogs.h"

namespace kestrine::test {
namespace {

class MenuTitles : public DialogFixture {
 protected:
  // The overrides of the fixture's opening hooks really open the dialog and keep it in `opened`,
  // where the test finds it after triggering the menu entry.
  void openCommonSetting(MonitorWindow& window) override {
    opened = kestrine::openCommonSetting(window, *this);
  }
  void openChannelSetting(MonitorWindow& window) override {
    opened = kestrine::openChannelSetting(window);
  }
  void openFlashWrite(MonitorWindow& window) override { opened = kestrine::openFlashWrite(window); }

  // Turns null when the dialog is destroyed, so a leftover from the previous case cannot pass for
  // a new one.
  QPointer<QWidget> opened;
};

TEST_F(MenuTitles, EveryDialogCarriesTheTitleOfItsMenuEntry) {
  const struct {
    int viewCh;
    const char* entry;
    const char* title;
  } cases[] = {
      {1, "menu_common_setting", "共通設定"},
      {4, "menu_common_setting", "共通設定"},
      {2, "menu_opt_function1", "Ch設定"},
      {3, "menu_opt_function1", "Ch設定"},
      {4, "menu_opt_function1", "Ch設定 （アナログ入力）"},
      {1, "menu_opt_write_usbio", "マイコン設定書込 (USB-IO)"},
  };
  // What a menu entry reads without its keyboard accelerator: "バージョン情報(&A)" reads
  // "バージョン情報".
  const QRegularExpression accelerator(QStringLiteral("\\(&.\\)|&"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.viewCh) + " " + c.entry);
    auto* action = show(c.viewCh).findChild<QAction*>(QLatin1String(c.entry));
    ASSERT_NE(action, nullptr);
    // The pattern tries the bracketed form first, so "(&A)" goes with its brackets, while "&File"
    // loses just the ampersand.
    EXPECT_EQ(QString(action->text()).remove(accelerator), QString::fromUtf8(c.title));
    action->trigger();
    ASSERT_FALSE(opened.isNull());
    EXPECT_EQ(opened->windowTitle(), QString::fromUtf8(c.title));
    opened->close();
    // Deferred deletes wait for an event loop, which does not run between cases; sending them here
    // lets a closed dialog go and `opened` turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace kestrine::test
