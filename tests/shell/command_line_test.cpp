// --help and --version: recognised wherever they stand, the first one wins, and the version line
// is the about window's title.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>

#include "settings/elm327_info.h"
#include "shell/command_line.h"
#include "shell/form_version.h"

namespace kestrine {
namespace {

TEST(CommandLine, HelpAndVersionAreAnsweredFilesAreViewedAnythingElseRuns) {
  using R = CommandLineRequest;
  const struct {
    QStringList arguments;
    R request;
    QStringList files;
  } cases[] = {
      {{"kestrine"}, R::Run, {}},
      {{"kestrine", "--help"}, R::Help, {}},
      {{"kestrine", "-h"}, R::Help, {}},
      {{"kestrine", "--version"}, R::Version, {}},
      {{"kestrine", "-platform", "offscreen", "--version"}, R::Version, {}},
      {{"kestrine", "--version", "--help"}, R::Version, {}},
      {{"kestrine", "--help", "--version"}, R::Help, {}},
      {{"kestrine", "--run"}, R::Run, {}},
      {{"kestrine", "-help"}, R::Run, {}},
      {{"kestrine", "--versions"}, R::Run, {}},
      // The program's own name is no argument.
      {{"--help"}, R::Run, {}},
      // Log files, in the order given, whatever Qt's options stand between them.
      {{"kestrine", "/logs/SD24121609-001.csv", "SD24121609-002.xls"},
       R::View,
       {"/logs/SD24121609-001.csv", "SD24121609-002.xls"}},
      {{"kestrine", "-platform", "offscreen", "a.csv", "--style=Fusion", "-reverse", "b.xls"},
       R::View,
       {"a.csv", "b.xls"}},
      {{"kestrine", "--platform", "xcb", "-display", ":1", "-stylesheet", "s.qss"}, R::Run, {}},
      // Options win over files: they print and end.
      {{"kestrine", "a.csv", "--help"}, R::Help, {}},
      // After "--" every argument is a file, one that looks like an option too.
      {{"kestrine", "--", "--help", "-platform"}, R::View, {"--help", "-platform"}},
      // A file name with spaces and Japanese stays whole.
      {{"kestrine", "/home/作業 用/ログ 1.csv"}, R::View, {"/home/作業 用/ログ 1.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.files, c.files);
  }
}

TEST(CommandLine, FileNamesComeBackAsTheFileSystemNamesThem) {
  const char* argv[] = {"kestrine", "/tmp/\xe3\x83\xad\xe3\x82\xb0 1.csv"};
  const CommandLine line = parseCommandLine(2, argv);
  ASSERT_EQ(line.files.size(), 1);
  EXPECT_EQ(line.files[0], QStringLiteral("/tmp/ログ 1.csv"));
  EXPECT_EQ(QFile::encodeName(line.files[0]), QByteArray(argv[1]));
}

TEST(CommandLine, VersionTextHoldsTheAboutWindowsTitleAndCopyright) {
  ELM327_Info device;
  device.Param_ALL_Clear();
  const FormVersion about(device);
  const QStringList lines = versionText().split(u'\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("kestrine ") + about.Lb_App_Title->text());
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Ver1.11")));
  EXPECT_EQ(lines[1], about.Lb_copylight->text());
}

TEST(CommandLine, HelpTellsTheOptionsTheViewerAndWhereTheSettingsGoInJapaneseAndEnglish) {
  const QString help = helpText();
  for (const char* expected :
       {"使い方: kestrine [--help | --version]", "Usage: kestrine [--help | --version]",
        "        kestrine ログファイル...", "       kestrine LOGFILE...", "ケストリン ログビューア",
        "~/.config/kestrine", "~/.local/share/kestrine/logs", "KESTRINE_HID_SIM_DIR"}) {
    EXPECT_TRUE(help.contains(QString::fromUtf8(expected))) << expected;
  }
}

}  // namespace
}  // namespace kestrine
