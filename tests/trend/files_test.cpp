// What the trend window reads and writes beside the logs: its dialogs open in the settings' log
// folder, the picture gets a proposed name, a ".png" and a title line, and it is written whole or
// not at all.
#include "trend/trend_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QTemporaryDir>

#include "logging/log_naming.h"
#include "settings/elm327_info.h"

namespace kestrine::trend {
namespace {

// Each case runs logFolderOf on fresh settings against four existing folders with different paths,
// so taking the wrong fallback shows up as the wrong path.
TEST(TrendFiles, DialogsOpenInTheLogFolderOfTheSettings) {
  QTemporaryDir root;
  const QString program = root.filePath(QStringLiteral("program"));
  const QString desktop = root.filePath(QStringLiteral("Desktop"));
  const QString chosen = root.filePath(QStringLiteral("chosen"));
  const QString home = root.filePath(QStringLiteral("home"));
  for (const QString& folder : {program, desktop, chosen, home}) QDir().mkpath(folder);
  // Only the first slash separates folders. The second is the full-width ／, part of a single
  // folder name, so the comment "炉温/試験" with its ASCII slash has to be matched to this one folder
  // and not to two nested ones.
  QDir().mkpath(chosen + QStringLiteral("/炉温／試験"));
  LogNaming naming;
  naming.programLogFolder = [&] { return program; };
  naming.desktopFolder = [&] { return desktop; };
  naming.homeFolder = [&] { return home; };
  struct Case {
    const char* name;
    int32_t mode;
    QString path;
    int32_t subFolder;
    QString comment;
    QString expected;
  } cases[] = {
      {"program folder", 0, chosen, 0, QString(), program},
      {"desktop", 1, chosen, 0, QString(), desktop},
      {"chosen folder", 2, chosen, 0, QString(), chosen},
      {"missing chosen folder: the desktop the logs then go to", 2,
       chosen + QStringLiteral("/gone"), 0, QString(), desktop},
      {"the comment's sub-folder", 2, chosen, 1, QStringLiteral("炉温/試験"),
       chosen + QStringLiteral("/炉温／試験")},
      {"a sub-folder not made yet", 2, chosen, 1, QStringLiteral("新しい"), chosen},
      {"sub-folders off", 2, chosen, 0, QStringLiteral("炉温/試験"), chosen},
      {"a damaged mode", 7, chosen, 0, QString(), program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ELM327_Info settings;
    // The clearing comes first, because it would wipe the case's values if it followed them.
    settings.Param_ALL_Clear();
    settings.t_LogSaveFilePath_mode = c.mode;
    settings.t_LogSaveFilePath = c.path;
    settings.t_LogSave_subFolder = c.subFolder;
    settings.t_LogComment = c.comment;
    EXPECT_EQ(logFolderOf(settings, naming), c.expected);
    EXPECT_EQ(settings.t_LogSaveFilePath, c.path) << "the settings stay as they were";
  }
  // A log folder not made yet (no run has logged): its nearest parent, nothing created.
  naming.programLogFolder = [&] { return program + QStringLiteral("/logs/kestrine"); };
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.t_LogSaveFilePath_mode = 0;
  EXPECT_EQ(logFolderOf(settings, naming), program);
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/logs")));
  // The settings still ask for the program folder, but a relative path gives no absolute parent to
  // climb to, so the home folder is the answer.
  naming.programLogFolder = [] { return QStringLiteral("relative/logs"); };
  EXPECT_EQ(logFolderOf(settings, naming), home);
}

TEST(TrendFiles, ThePictureIsProposedANameAndAlwaysGetsPng) {
  // Month, day, hour, minute and second are padded to two digits: 9:05:03 becomes 090503.
  EXPECT_EQ(proposedPngName(QDateTime(QDate(2026, 12, 7), QTime(9, 5, 3))),
            QStringLiteral("trend-20261207-090503.png"));
  // Only a final ".png", in either case, counts as already there. Other endings are kept and added
  // to, so the ".2" of "v1.2" is not cut off as if it were a suffix.
  struct Case {
    const char* typed;
    const char* saved;
  } cases[] = {{"/l/炉温", "/l/炉温.png"},
               {"/l/a.png", "/l/a.png"},
               {"/l/a.PNG", "/l/a.PNG"},
               {"/l/a.jpg", "/l/a.jpg.png"},
               {"/l/v1.2", "/l/v1.2.png"}};
  for (const Case& c : cases)
    EXPECT_EQ(withPngSuffix(QString::fromUtf8(c.typed)), QString::fromUtf8(c.saved)) << c.typed;
}

TEST(TrendFiles, TheTitleTellsTheSourceAndTheSpan) {
  // One minute before midnight, so the first span crosses the date: 10000 ms is 23:59:10 and 70000
  // ms is 0:00:10 the next day, and the end repeats its date. The second span stays within the day
  // and its end shows the time alone.
  const QDateTime start(QDate(2026, 12, 17), QTime(23, 59, 0));
  EXPECT_EQ(pictureTitle(liveSourceText(start, QStringLiteral("炉温")), 10000.0, 70000.0, start),
            QStringLiteral("ライブ 2026/12/17 23:59:00 開始「炉温」　2026/12/17 23:59:10 〜 "
                           "2026/12/18 0:00:10（10.0 〜 70.0 秒）"));
  EXPECT_EQ(pictureTitle(liveSourceText(start, QString()), 0.0, 30000.0, start),
            QStringLiteral("ライブ 2026/12/17 23:59:00 開始　2026/12/17 23:59:00 〜 23:59:30"
                           "（0.0 〜 30.0 秒）"));
  // With no start time given there is no clock to show, so the title has only the seconds.
  EXPECT_EQ(pictureTitle(logSourceText({QStringLiteral("SD26121723-001.csv")}), 0.0, 1500.0, {}),
            QStringLiteral("ログ SD26121723-001.csv　0.0 〜 1.5 秒"));
  EXPECT_EQ(logSourceText({QStringLiteral("a.csv"), QStringLiteral("b.csv"),
                           QStringLiteral("c.csv"), QStringLiteral("d.csv")}),
            QStringLiteral("ログ a.csv ほか 3 ファイル"));

  QImage picture(300, 100, QImage::Format_RGB32);
  // Blue has a qGray of 39, below the 128 that counts as text further down, so the search for text
  // must stay inside the strip above the picture.
  picture.fill(Qt::blue);
  QFont font;
  font.setPixelSize(12);
  const QImage titled = withTitle(picture, QStringLiteral("ログ a.csv　0.0 〜 1.5 秒"), font);
  const int strip = titled.height() - picture.height();
  EXPECT_GE(strip, 12);
  EXPECT_EQ(titled.width(), 300);
  // The picture must sit unchanged below the strip. It is converted first because images of
  // different formats do not compare equal.
  EXPECT_EQ(titled.copy(0, strip, 300, 100), picture.convertToFormat(titled.format()));
  bool text = false;
  for (int y = 0; y < strip; ++y)
    for (int x = 0; x < 300; ++x) text = text || qGray(titled.pixel(x, y)) < 128;
  EXPECT_TRUE(text) << "the title line is drawn";
}

TEST(TrendFiles, APictureIsWrittenWholeOrNotAtAll) {
  QTemporaryDir folder;
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString path = folder.filePath(QStringLiteral("trend.png"));
  QString reason;
  ASSERT_TRUE(writePng(image, path, reason)) << reason.toStdString();
  EXPECT_EQ(QImage(path).convertToFormat(image.format()), image);
  // The operator chose to replace it.
  image.fill(Qt::green);
  ASSERT_TRUE(writePng(image, path, reason));
  EXPECT_EQ(QImage(path).pixel(0, 0), qRgb(0, 255, 0));
  // Temporary files are commonly made readable by their owner alone. A picture that took its name
  // from one must still be readable by others.
  EXPECT_EQ(QFile::permissions(path) & QFileDevice::ReadOther, QFileDevice::ReadOther);
  // Hidden files are listed too, since a leftover temporary file could have a name that starts
  // with a dot.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("trend.png")})
      << "no temporary file is left";

  // The parent folder does not exist, so no file can be made there at all.
  EXPECT_FALSE(writePng(image, folder.filePath(QStringLiteral("gone/trend.png")), reason));
  EXPECT_FALSE(reason.isEmpty());
  // A path that is a folder: the bytes are written, the naming fails, nothing is left.
  QDir().mkpath(folder.filePath(QStringLiteral("taken.png/inside")));
  // The failure above left its text here. Without clearing it, the check below would pass even if
  // no new reason were set.
  reason.clear();
  EXPECT_FALSE(writePng(image, folder.filePath(QStringLiteral("taken.png")), reason));
  EXPECT_FALSE(reason.isEmpty());
  // The folder "taken.png" is not listed, as only files are asked for. The earlier picture is
  // still the only one.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("trend.png")});
}

}  // namespace
}  // namespace kestrine::trend
