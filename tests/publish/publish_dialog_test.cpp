// The window 配信設定: what it saves, and what its connection test tells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "publish/publish_dialog.h"

namespace kestrine::publish {
namespace {

// Drives the settings window through its widgets and checks two outcomes: the file it writes on
// saving, and the text and tooltip its connection test leaves. Each test opens the window on a
// settings file in its own temporary folder. field() finds a line edit by object name and gives
// null for an unknown one, which the callers use unchecked, so the names here must match the
// window's.
QLineEdit* field(PublishDialog& dialog, const char* name) {
  return dialog.findChild<QLineEdit*>(QLatin1String(name));
}

TEST(PublishDialog, SavesWhatIsTypedAndShowsNoPassword) {
  QTemporaryDir dir;
  const QString conf = dir.filePath(QStringLiteral("publish.conf"));
  const QString passwordFile = dir.filePath(QStringLiteral("pw"));
  QFile pw(passwordFile);
  ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
  // The window is given only the path of this file, so the text can turn up in a field only if the
  // dialog read it and displayed it.
  pw.write("hidden-secret");
  pw.close();
  pw.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

  PublishDialog dialog(conf);
  // The blanks around the URL are deliberate: the saved value is expected without them.
  field(dialog, "TB_Url")->setText(QStringLiteral(" mqtt://127.0.0.1:1 "));
  field(dialog, "TB_Station")->setText(QStringLiteral("line1-pc3"));
  field(dialog, "TB_PasswordFile")->setText(passwordFile);
  // Text that is no number does not stop the save; it ends as 1024, the default for a missing key.
  field(dialog, "TB_BacklogMb")->setText(QStringLiteral("not a number"));
  dialog.save();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const PublishSettings saved = loadPublishSettings(conf);
  EXPECT_EQ(saved.url, u"mqtt://127.0.0.1:1");
  EXPECT_EQ(saved.station, u"line1-pc3");
  EXPECT_EQ(saved.passwordFile, passwordFile);
  EXPECT_EQ(saved.backlogMb, 1024);

  // A second window shows the saved settings; the password appears nowhere in it.
  PublishDialog again(conf);
  EXPECT_EQ(field(again, "TB_Station")->text(), u"line1-pc3");
  for (const QLineEdit* edit : again.findChildren<QLineEdit*>())
    EXPECT_FALSE(edit->text().contains(u"hidden-secret"));
}

TEST(PublishDialog, ConnectionTestTellsWhyItFailed) {
  QTemporaryDir dir;
  PublishDialog dialog(dir.filePath(QStringLiteral("publish.conf")));
  struct Case {
    const char* url;
    const char* passwordFile;
    const char* expected;  // in the result, in Japanese
    const char* system;    // in its tooltip, in the system's words
  };
  // Port 1 on the loopback refuses; a password file that is missing is named.
  for (const Case& c :
       {Case{"mqtt://127.0.0.1:1", "", "接続を拒否されました", "Connection refused"},
        Case{"http://x", "", "URL が正しくありません", "invalid url"},
        Case{"mqtt://127.0.0.1:1", "/nonexistent/pw",
             "/nonexistent/pw: ファイルまたはフォルダがありません", "No such file"}}) {
    // One dialog serves all cases, so each field is set again each time, the empty ones too;
    // otherwise the values of the case before would remain.
    field(dialog, "TB_Url")->setText(QString::fromUtf8(c.url));
    field(dialog, "TB_Username")->setText(QStringLiteral("kes"));
    field(dialog, "TB_PasswordFile")->setText(QString::fromUtf8(c.passwordFile));
    QSignalSpy finished(&dialog, &PublishDialog::testFinished);
    dialog.testConnection();
    // wait() runs the event loop and counts only signals that arrive while it waits, so the result
    // must come after testConnection() has returned, for a malformed URL too.
    ASSERT_TRUE(finished.wait(10000)) << c.url;
    EXPECT_TRUE(dialog.testResult().startsWith(QStringLiteral("接続できません: ")))
        << dialog.testResult().toStdString();
    EXPECT_TRUE(dialog.testResult().contains(QString::fromUtf8(c.expected)))
        << dialog.testResult().toStdString();
    EXPECT_FALSE(dialog.testResult().contains(QLatin1String(c.system)));
    EXPECT_TRUE(dialog.testResultDetails().contains(QLatin1String(c.system)))
        << dialog.testResultDetails().toStdString();
  }
}

}  // namespace
}  // namespace kestrine::publish

int main(int argc, char** argv) {
  // Test discovery runs the program without the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform plugin is chosen while this object is constructed, so the variable must be set
  // before it. Widgets need the application, so it must exist before the tests run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
