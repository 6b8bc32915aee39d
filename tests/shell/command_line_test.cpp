// --help and --version: recognised wherever they stand, the first one wins, and the version line
// is the about window's title.
#include <gtest/gtest.h>

#include <QLabel>

#include "settings/elm327_info.h"
#include "shell/command_line.h"
#include "shell/form_version.h"

namespace kestrine {
namespace {

TEST(CommandLine, HelpAndVersionAreAnsweredAnythingElseRuns) {
  using R = CommandLineRequest;
  const struct {
    QStringList arguments;
    R request;
  } cases[] = {
      {{"kestrine"}, R::Run},
      {{"kestrine", "--help"}, R::Help},
      {{"kestrine", "-h"}, R::Help},
      {{"kestrine", "--version"}, R::Version},
      {{"kestrine", "-platform", "offscreen", "--version"}, R::Version},
      {{"kestrine", "--version", "--help"}, R::Version},
      {{"kestrine", "--help", "--version"}, R::Help},
      {{"kestrine", "--run"}, R::Run},
      {{"kestrine", "-help"}, R::Run},
      {{"kestrine", "--versions"}, R::Run},
      // The program's own name is no argument.
      {{"--help"}, R::Run},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(commandLineRequest(c.arguments), c.request);
  }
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

TEST(CommandLine, HelpTellsBothOptionsAndWhereTheSettingsGoInJapaneseAndEnglish) {
  const QString help = helpText();
  for (const char* expected :
       {"使い方: kestrine [--help | --version]", "Usage: kestrine [--help | --version]",
        "~/.config/kestrine", "~/.local/share/kestrine/logs", "KESTRINE_HID_SIM_DIR"}) {
    EXPECT_TRUE(help.contains(QString::fromUtf8(expected))) << expected;
  }
}

}  // namespace
}  // namespace kestrine
