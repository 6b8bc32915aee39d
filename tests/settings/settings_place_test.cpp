// Where the settings and the logs of mode 0 go: beside a portable program, else in the user's
// XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/program_folder.h"

namespace kestrine {
namespace {

TEST(SettingsPlace, BesideAPortableProgramElseInTheUsersFolders) {
  const UserFolders plain{{}, {}, QStringLiteral("/home/ann")};
  const SettingsPlace user{QStringLiteral("/home/ann/.config/kestrine"),
                           QStringLiteral("/home/ann/.local/share/kestrine/logs")};
  const auto beside = [](const char* folder) {
    return SettingsPlace{QString::fromLatin1(folder), QString::fromLatin1(folder)};
  };
  const struct {
    const char* program;
    bool writable;
    bool filesBeside;
    UserFolders folders;
    SettingsPlace expected;
  } cases[] = {
      // A build folder or a portable copy the user can write to.
      {"/home/ann/src/kestrine/build/bin", true, false, plain,
       beside("/home/ann/src/kestrine/build/bin")},
      {"/media/stick/kestrine", true, false, plain, beside("/media/stick/kestrine")},
      // The installed package, for a user and for root, who could write there.
      {"/usr/lib/kestrine", false, false, plain, user},
      {"/usr/lib/kestrine", true, false, plain, user},
      {"/opt/kestrine", true, false, plain, user},
      {"/usr", true, false, plain, user},
      // Only whole folder names count: /usrdata is no system folder.
      {"/usrdata/kestrine", true, false, plain, beside("/usrdata/kestrine")},
      // A portable copy on a read-only medium keeps the settings files it carries.
      {"/media/cdrom/kestrine", false, true, plain, beside("/media/cdrom/kestrine")},
      {"/media/cdrom/kestrine", false, false, plain, user},
      {"/usr/lib/kestrine", true, true, plain, beside("/usr/lib/kestrine")},
      // XDG variables, used only when they hold absolute paths.
      {"/usr/lib/kestrine",
       false,
       false,
       {QStringLiteral("/cfg"), QStringLiteral("/data"), QStringLiteral("/home/ann")},
       {QStringLiteral("/cfg/kestrine"), QStringLiteral("/data/kestrine/logs")}},
      {"/usr/lib/kestrine",
       false,
       false,
       {QStringLiteral("/cfg"), {}, QStringLiteral("/home/ann")},
       {QStringLiteral("/cfg/kestrine"), QStringLiteral("/home/ann/.local/share/kestrine/logs")}},
      {"/usr/lib/kestrine",
       false,
       false,
       {QStringLiteral("cfg"), QStringLiteral("data"), QStringLiteral("/home/ann")},
       user},
      // No home: the XDG variables alone, or beside the program when they are missing too.
      {"/usr/lib/kestrine",
       false,
       false,
       {QStringLiteral("/cfg"), QStringLiteral("/data"), {}},
       {QStringLiteral("/cfg/kestrine"), QStringLiteral("/data/kestrine/logs")}},
      {"/usr/lib/kestrine",
       false,
       false,
       {QStringLiteral("/cfg"), {}, {}},
       beside("/usr/lib/kestrine")},
      {"/usr/lib/kestrine",
       false,
       false,
       {{}, {}, QStringLiteral("relative")},
       beside("/usr/lib/kestrine")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.program << " writable " << c.writable << " files " << c.filesBeside
                 << " config " << c.folders.xdgConfigHome.toStdString() << " data "
                 << c.folders.xdgDataHome.toStdString() << " home "
                 << c.folders.home.toStdString());
    const SettingsPlace place =
        chooseSettingsPlace(QString::fromLatin1(c.program), c.writable, c.filesBeside, c.folders);
    EXPECT_EQ(place.settingsFolder, c.expected.settingsFolder);
    EXPECT_EQ(place.logFolder, c.expected.logFolder);
  }
}

TEST(SettingsPlace, MissingFoldersAreMadeForTheUserAlone) {
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  const QString folder = top.filePath(QStringLiteral("home/.config/kestrine"));
  ASSERT_TRUE(makePrivateFolder(folder));
  for (const QString& made : {top.filePath(QStringLiteral("home")),
                              top.filePath(QStringLiteral("home/.config")), folder}) {
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(made).constData(), &status), 0) << made.toStdString();
    EXPECT_EQ(status.st_mode & 0777, 0700u) << made.toStdString();
  }
  EXPECT_TRUE(makePrivateFolder(folder));

  QFile file(top.filePath(QStringLiteral("file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_FALSE(makePrivateFolder(top.filePath(QStringLiteral("file/kestrine"))));
  EXPECT_FALSE(makePrivateFolder(QStringLiteral("relative/kestrine")));
}

}  // namespace
}  // namespace kestrine
