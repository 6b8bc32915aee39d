// The help window on a 1366 x 768 screen, where a settings dialog centred on its monitor window
// leaves no room beside it: the window system stand-in gets a screen of that size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "common/library_binding.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "shell/form_help.h"

namespace kestrine::test {
namespace {

// Adds nothing to the fixture: the small screen comes from the platform configuration that main()
// writes before the application object exists.
class LaptopScreen : public DialogFixture {};

TEST_F(LaptopScreen, HelpOpensBesideEverySettingsDialogWhollyOnTheScreen) {
  for (int viewCh : {1, 4}) {
    for (bool common : {true, false}) {
      SCOPED_TRACE((common ? "共通設定 of view " : "Ch設定 of view ") + std::to_string(viewCh));
      MonitorWindow& window = show(viewCh);
      QWidget* dialog = common ? kestrine::openCommonSetting(window, *this)
                               : kestrine::openChannelSetting(window);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
      const QRect screen = dialog->screen()->availableGeometry();
      // Stops the test if the configuration was not picked up: on a larger screen both windows
      // could fit with ease and the checks below would prove nothing.
      ASSERT_EQ(screen.size(), QSize(1366, 768));

      click(control(dialog, QStringLiteral("Img_Help_Setting")));
      FormHelp* help = HelpWizard::helpWindow();
      ASSERT_NE(help, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
      // Frame geometry counts the title bar and borders, so windows whose contents are apart but
      // whose frames overlap still fail.
      const QRect helpFrame = help->frameGeometry();
      const QRect dialogFrame = dialog->frameGeometry();
      EXPECT_TRUE(screen.contains(helpFrame));
      EXPECT_TRUE(screen.contains(dialogFrame));
      EXPECT_FALSE(helpFrame.intersects(dialogFrame))
          << "help " << helpFrame.x() << "," << helpFrame.y() << " " << helpFrame.width() << "x"
          << helpFrame.height() << " over the dialog " << dialogFrame.x() << "," << dialogFrame.y()
          << " " << dialogFrame.width() << "x" << dialogFrame.height();
      // The help window has the keyboard; Escape gives it back to the dialog.
      EXPECT_TRUE(QTest::qWaitForWindowActive(help));
      // The key goes to whichever widget has the focus, so the help window must be active first.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      EXPECT_FALSE(help->isVisible());
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
      dialog->close();
    }
  }
}

}  // namespace
}  // namespace kestrine::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Removed with its file when main() returns, so the configuration is still there when the
  // application starts.
  QTemporaryDir folder;
  const QString config = folder.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366,
                   "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
    return 1;
  // Closing flushes the buffered text, which the platform plugin reads from disk while
  // QApplication is constructed.
  file.close();
  // Qt picks its platform plugin in the QApplication constructor, so setting this variable any
  // later would have no effect.
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
  QApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  // A message box fails the running test and is answered with Cancel, so the code that asked still
  // gets a reply.
  kestrine::setMessageBoxHandler([](const kestrine::MessageBoxRequest& request) {
    ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
    return QMessageBox::Cancel;
  });
  return RUN_ALL_TESTS();
}
