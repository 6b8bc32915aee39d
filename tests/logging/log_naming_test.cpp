/*
 * Checks where log files go and what they are called: the base folder picked by mode, the numbered
 * sub-folder, the hour stamp and the file number. The end-to-end tests set fields of a LogRun's
 * device, connect a slot, call start, sample and stop, then compare the files on disk with the
 * expected names. Settings and existing folders have to be in place before start, because the
 * sub-folder is chosen there, while a file's name is chosen when it is written. The narrower tests
 * call LogNaming directly on temporary folders. Failures and notices gathered along the way are
 * read back from the run's db.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "common/program_folder.h"
#include "log_run.h"

namespace kestrine::test {
namespace {

// Parents are made too, and a folder that already exists counts as success. A failed ASSERT leaves
// only this helper, so the calling test carries on.
void makeFolders(const QString& base, const QStringList& names) {
  for (const QString& name : names) ASSERT_TRUE(QDir(base).mkpath(name)) << name.toStdString();
}

// The parent folder must already exist. An existing file is emptied first, and the content is on
// disk once the QFile goes out of scope at return.
void makeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
}

// Both ends are included: numbered("Test", 2, 4) gives Test-002, Test-003 and Test-004. A last
// below first gives an empty list.
QStringList numbered(const QString& name, int first, int last) {
  QStringList names;
  for (int n = first; n <= last; ++n) names.append(name + u'-' + LogNaming::threeDigits(n));
  return names;
}

// Characters unfit for a file name turn into full-width look-alikes, a double quote becomes a
// space, CR and LF vanish, and a tab becomes two ideographic spaces. Leading and trailing spaces
// stay, so the result is not trimmed.
TEST(LogNaming, SanitisesTheCommentForAFolderName) {
  const struct {
    QString comment;
    QString name;
  } cases[] = {
      {QStringLiteral("Line A/B: test?"), QStringLiteral("Line A／B： test？")},
      {QStringLiteral("say \"hi\""), QStringLiteral("say  hi ")},
      {QStringLiteral("a\r\nb\rc\nd\te"), QStringLiteral("abcd\u3000\u3000e")},
      {QStringLiteral("x\\y*z<1>|2"), QStringLiteral("x￥y＊z＜1＞｜2")},
      {QStringLiteral(" 温度 "), QStringLiteral(" 温度 ")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogNaming::sanitisedFolderName(c.comment), c.name) << c.comment.toStdString();
}

// Three digits is a minimum width, not a limit: 42 is padded to 042, while 1000 keeps all four
// digits.
TEST(LogNaming, ThreeDigitNumbers) {
  EXPECT_EQ(LogNaming::threeDigits(1), QStringLiteral("001"));
  EXPECT_EQ(LogNaming::threeDigits(42), QStringLiteral("042"));
  EXPECT_EQ(LogNaming::threeDigits(999), QStringLiteral("999"));
  EXPECT_EQ(LogNaming::threeDigits(1000), QStringLiteral("1000"));
  EXPECT_EQ(LogNaming::threeDigits(1001), QStringLiteral("1001"));
}

// The stamp is two digits each of year, month, day and hour, so 5 March 2024 17:04:09 gives
// 24030517. Minutes and seconds are dropped, which is why files of one hour share a stamp and need
// a number.
TEST(LogNaming, StampAndDateOfTheMomentOfWriting) {
  const QDateTime moment(QDate(2024, 3, 5), QTime(17, 4, 9));
  EXPECT_EQ(LogNaming::stamp(moment), QStringLiteral("24030517"));
  EXPECT_EQ(LogNaming::dateText(moment), QStringLiteral("2024/03/05 17:04:09"));
}

// The bare name counts as the first, so suffixes begin at -002. The search takes the lowest gap
// rather than one past the highest: with Test, Test-002 and Test-004 present it picks Test-003.
TEST(LogNaming, SubFolderTakesTheFirstFreeNumber) {
  const struct {
    QStringList existing;
    QString expected;
  } cases[] = {
      {{}, QStringLiteral("Test")},
      {{QStringLiteral("Test"), QStringLiteral("Test-002")}, QStringLiteral("Test-003")},
      {QStringList{QStringLiteral("Test")} + numbered(QStringLiteral("Test"), 2, 99),
       QStringLiteral("Test-100")},
      {QStringList{QStringLiteral("Test"), QStringLiteral("Test-002"), QStringLiteral("Test-004")},
       QStringLiteral("Test-003")},
      // At the limit the folder "-1000" is used whether or not it exists.
      {QStringList{QStringLiteral("Test")} + numbered(QStringLiteral("Test"), 2, 999),
       QStringLiteral("Test-1000")},
      {QStringList{QStringLiteral("Test")} + numbered(QStringLiteral("Test"), 2, 1000),
       QStringLiteral("Test-1000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    // A fresh run for each case brings its own folder, so folders made for one case cannot take
    // names in the next.
    LogRun run;
    run.device.t_LogComment = QStringLiteral("Test");
    run.device.t_LogSave_subFolder = 1;
    makeFolders(run.folder.path(), c.existing);
    run.connectSlots({0});
    run.start();
    EXPECT_EQ(run.FolderName, c.expected);
    run.sample(1);
    run.stop();
    // File numbers are independent of the folder number: the file is 001 even inside Test-100.
    EXPECT_EQ(run.files(run.folder.filePath(c.expected)),
              QStringList{QStringLiteral("SD24121609-001.csv")});
    // The base folder does hold the sub-folders, so files() has to list plain files only for this
    // to be empty.
    EXPECT_TRUE(run.files().isEmpty());
    EXPECT_TRUE(run.db.failures().empty());
  }
}

// An unchanged "/" in the comment would split the name into two path levels, so the folder on disk
// must carry the sanitised name.
TEST(LogNaming, SanitisedSubFolderIsCreated) {
  LogRun run;
  run.device.t_LogComment = QStringLiteral("Line A/B: test?");
  run.device.t_LogSave_subFolder = 1;
  run.start();
  EXPECT_EQ(run.FolderName, QStringLiteral("Line A／B： test？"));
  EXPECT_TRUE(QFileInfo(run.folder.filePath(run.FolderName)).isDir());
}

TEST(LogNaming, FilesGoToTheBaseFolderWhenTheSubFolderIsGone) {
  LogRun run;
  run.device.t_LogComment = QStringLiteral("Test");
  run.device.t_LogSave_subFolder = 1;
  run.connectSlots({0});
  run.start();
  // rmdir removes only an empty folder, so this also shows that start writes nothing into the
  // sub-folder. The file appears at stop, even without a sample.
  ASSERT_TRUE(QDir(run.folder.path()).rmdir(QStringLiteral("Test")));
  run.stop();
  EXPECT_EQ(run.files(), QStringList{QStringLiteral("SD24121609-001.csv")});
}

// Mode 2 is the only one here that changes the stored path: when the chosen folder is empty or
// missing, the desktop is used and written back to the device. Modes outside 0 to 2 behave like
// mode 0.
TEST(LogNaming, BaseFolderByMode) {
  LogRun run;
  const QString desktop = run.folder.filePath(QStringLiteral("desktop"));
  const QString chosen = run.folder.filePath(QStringLiteral("chosen"));
  makeFolders(run.folder.path(), {QStringLiteral("chosen")});
  const struct {
    int32_t mode;
    QString path;
    QString base;
    QString storedPath;
  } cases[] = {
      {0, chosen, programFolder(), chosen},
      {1, chosen, desktop, chosen},
      {2, chosen, chosen, chosen},
      {2, QString(), desktop, desktop},
      {2, run.folder.filePath(QStringLiteral("missing")), desktop, desktop},
      // A mode no dialog can set, read from a damaged settings file.
      {7, chosen, programFolder(), chosen},
      {-1, chosen, programFolder(), chosen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // One run serves all the cases and mode 2 may rewrite the path, so both fields are set anew
    // each time.
    run.device.t_LogSaveFilePath_mode = c.mode;
    run.device.t_LogSaveFilePath = c.path;
    EXPECT_EQ(run.db.naming.baseFolder(run.device), c.base);
    EXPECT_EQ(run.device.t_LogSaveFilePath, c.storedPath);
  }
}

// An installed program: mode 0 writes into the user's log folder, made with its parents at the
// first log, the run's sub-folder in it.
TEST(LogNaming, ModeZeroMakesTheUsersLogFolder) {
  LogRun run;
  const QString logs = run.folder.filePath(QStringLiteral("home/.local/share/kestrine/logs"));
  // The folder lookups are replaceable functions, which keeps the test out of the real home
  // folder. The lambda refers to the local path, so that must stay in scope through start and
  // stop.
  run.db.naming.programLogFolder = [&] { return logs; };
  run.device.t_LogSaveFilePath_mode = 0;
  run.device.t_LogSave_subFolder = 1;
  run.device.t_LogComment = QStringLiteral("Run");
  run.connectSlots({0});
  run.start();
  run.stop();
  EXPECT_EQ(run.files(logs + QStringLiteral("/Run")),
            QStringList{QStringLiteral("SD24121609-001.csv")});
  EXPECT_TRUE(run.db.failures().empty());
  // Other users must have no read permission on the newly made log folder.
  EXPECT_EQ(QFileInfo(logs).permissions() & QFile::ReadOther, QFile::Permissions());
}

TEST(LogNaming, SubFolderOnTheDesktop) {
  // The desktop chosen by mode 1, and by mode 2 as the fallback for an empty chosen folder.
  for (int32_t mode : {2, 1}) {
    SCOPED_TRACE(mode);
    LogRun run;
    const QString desktop = run.folder.filePath(QStringLiteral("desktop"));
    makeFolders(run.folder.path(), {QStringLiteral("desktop")});
    run.device.t_LogSaveFilePath_mode = mode;
    run.device.t_LogSaveFilePath.clear();
    run.device.t_LogSave_subFolder = 1;
    run.device.t_LogComment = QStringLiteral("Run");
    run.connectSlots({0});
    run.start();
    run.stop();
    // Mode 2 records the folder it fell back to. Mode 1 never consults the stored path, so it
    // stays empty.
    EXPECT_EQ(run.device.t_LogSaveFilePath, mode == 2 ? desktop : QString());
    EXPECT_EQ(run.files(desktop + QStringLiteral("/Run")),
              QStringList{QStringLiteral("SD24121609-001.csv")});
    EXPECT_TRUE(run.files(desktop).isEmpty());
  }
}

TEST(LogNaming, MissingBaseFolderLeavesTheSubFolderNameAlone) {
  LogRun run;
  // Neither the desktop (a file stands in its way) nor the home folder can hold the sub-folder.
  makeFile(run.folder.filePath(QStringLiteral("file")), "");
  // A folder cannot be made below a regular file, so creating this desktop fails for root as well.
  run.db.naming.desktopFolder = [&] { return run.folder.filePath(QStringLiteral("file/Desktop")); };
  run.db.naming.homeFolder = [&] { return run.folder.filePath(QStringLiteral("no-home")); };
  run.device.t_LogSaveFilePath_mode = 1;
  run.device.t_LogComment = QStringLiteral("Test");
  QString folderName = QStringLiteral("kept");
  // The name is an in-out argument: with no usable base folder it keeps its earlier value, and
  // that is not recorded as a failure.
  run.db.Get_SubFolder_Name(run.device, folderName);
  EXPECT_EQ(folderName, QStringLiteral("kept"));
  EXPECT_TRUE(run.db.failures().empty());
}

// Mode 1, and mode 2 falling back for an empty chosen folder.
TEST(LogNaming, AMissingDesktopIsCreatedWithItsParents) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    LogRun run;
    const QString desktop = run.folder.filePath(QStringLiteral("home/user/Desktop"));
    run.db.naming.desktopFolder = [&] { return desktop; };
    run.device.t_LogSaveFilePath_mode = mode;
    run.device.t_LogSaveFilePath.clear();
    run.device.t_LogSave_subFolder = 1;
    run.device.t_LogComment = QStringLiteral("Run");
    run.connectSlots({0});
    run.start();
    run.stop();
    EXPECT_EQ(run.files(desktop + QStringLiteral("/Run")),
              QStringList{QStringLiteral("SD24121609-001.csv")});
    // Creating the desktop is normal operation, so the operator gets no notice; that is kept for
    // the move to the home folder.
    EXPECT_TRUE(run.db.naming.takeNotices().isEmpty());
    EXPECT_TRUE(run.db.failures().empty());
  }
}

// The fallback runs in steps. Mode 2 starts at the missing chosen folder, goes on to the desktop,
// and like mode 1 ends at the home folder when the desktop cannot be made.
TEST(LogNaming, ADesktopThatCannotBeCreatedGivesWayToTheHomeFolderWithANotice) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    LogRun run;
    makeFile(run.folder.filePath(QStringLiteral("file")), "");
    makeFolders(run.folder.path(), {QStringLiteral("home")});
    const QString desktop = run.folder.filePath(QStringLiteral("file/Desktop"));
    const QString home = run.folder.filePath(QStringLiteral("home"));
    run.db.naming.desktopFolder = [&] { return desktop; };
    run.db.naming.homeFolder = [&] { return home; };
    run.device.t_LogSaveFilePath_mode = mode;
    run.device.t_LogSaveFilePath = run.folder.filePath(QStringLiteral("gone"));
    run.connectSlots({0});
    // Two files: the operator is told once.
    run.start();
    run.stop();
    run.start();
    run.stop();

    EXPECT_EQ(run.files(home), (QStringList{QStringLiteral("SD24121609-001.csv"),
                                            QStringLiteral("SD24121609-002.csv")}));
    // The notice names both folders and the system's reason. That is ENOTDIR, because a regular
    // file stands where the desktop's parent folder should be.
    EXPECT_EQ(
        run.db.naming.takeNotices(),
        QStringList{QStringLiteral("デスクトップフォルダ ") + desktop +
                    QStringLiteral(" を作成できないため、ホームフォルダにログを保存します: ") +
                    home + QStringLiteral("（") + QString::fromLocal8Bit(strerror(ENOTDIR)) +
                    QStringLiteral("）")});
    // Taking the notices also clears them, so a second call returns nothing.
    EXPECT_TRUE(run.db.naming.takeNotices().isEmpty());
    // The chosen folder that was gone now holds where the logs went.
    EXPECT_EQ(run.device.t_LogSaveFilePath,
              mode == 2 ? home : run.folder.filePath(QStringLiteral("gone")));
    // Resolving again shows the difference between the modes. Mode 1 tries the desktop afresh,
    // fails and yields a notice again, so telling the operator once must be handled above this
    // call. Mode 2 now finds the stored home folder and has nothing to report.
    const BaseFolder base = run.db.naming.resolveBaseFolder(run.device);
    EXPECT_EQ(base.path, home);
    EXPECT_EQ(base.notice.has_value(), mode == 1);
  }
}

TEST(LogNaming, DefaultDesktopIsTheUsersDesktopFolder) {
  QTemporaryDir home;
  // An unset variable is put back as an empty one, which the XDG rules treat the same as unset.
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  makeFolders(home.path(), {QStringLiteral("config"), QStringLiteral("Schreibtisch")});
  // QStandardPaths reads the desktop from user-dirs.dirs in the configuration folder, where the
  // value is a quoted absolute path.
  makeFile(home.filePath(QStringLiteral("config/user-dirs.dirs")),
           "XDG_DESKTOP_DIR=\"" + home.filePath(QStringLiteral("Schreibtisch")).toUtf8() + "\"\n");
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  // The lookup must happen while the variable points at the test's folder, and the variable is
  // restored before the comparison so that later tests in this process are unaffected.
  const QString desktop = LogNaming().desktopFolder();
  qputenv("XDG_CONFIG_HOME", savedConfig);
  EXPECT_EQ(desktop, home.filePath(QStringLiteral("Schreibtisch")));
}

// With the limit at 1 the buffer fills on every second sample. The first run's four samples give
// 001 and 002 and its stop 003; the second run's stop gives 004; the third run's two samples give
// 005, and its stop falls in the next hour and starts again at 001.
TEST(LogNaming, NumbersCountWithinTheHourAndRestartWithANewHour) {
  LogRun run;
  run.connectSlots({0});
  // First run: the buffer fills twice, then the stop.
  run.start();
  run.db.Excel_DB_ArayyCounter_MAX = 1;
  for (int i = 0; i < 4; ++i) run.sample(i);
  run.stop();
  // Second run in the same hour counts past the files of the first.
  run.start();
  run.sample(0);
  run.stop();
  // Third run: the hour changes before its stop.
  run.start();
  run.db.Excel_DB_ArayyCounter_MAX = 1;
  for (int i = 0; i < 2; ++i) run.sample(i);
  // Twenty minutes take the clock from hour 09 into hour 10. The stamp follows the moment of
  // writing, not the start of the run.
  run.now = run.now.addSecs(20 * 60);
  run.stop();
  EXPECT_EQ(run.FileName_Date, QStringLiteral("24121610"));
  EXPECT_EQ(run.FileName_No, QStringLiteral("001"));
  EXPECT_EQ(run.files(), (QStringList{
                             QStringLiteral("SD24121609-001.csv"),
                             QStringLiteral("SD24121609-002.csv"),
                             QStringLiteral("SD24121609-003.csv"),
                             QStringLiteral("SD24121609-004.csv"),
                             QStringLiteral("SD24121609-005.csv"),
                             QStringLiteral("SD24121610-001.csv"),
                         }));
}

// Unlike sub-folders, which stop at -1000, file numbers go on: with 1000 names taken the file
// becomes 1001.
TEST(LogNaming, ExistingFilesAreNeverReplaced) {
  const struct {
    int taken;
    QString written;
  } cases[] = {{1, QStringLiteral("SD24121609-002.csv")},
               {1000, QStringLiteral("SD24121609-1001.csv")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    LogRun run;
    for (int n = 1; n <= c.taken; ++n)
      makeFile(run.folder.filePath(QStringLiteral("SD24121609-") + LogNaming::threeDigits(n) +
                                   QStringLiteral(".csv")),
               "old");
    int takenNames = 0;
    // The hook runs once for each taken name, so counting its calls shows how many names the
    // search stepped over.
    run.db.processPendingEvents = [&] { ++takenNames; };
    run.connectSlots({0});
    run.start();
    run.sample(1);
    run.stop();
    EXPECT_EQ(takenNames, c.taken);
    // "SD24121609-" is 11 characters and ".csv" is 4, so dropping 15 from the length leaves the
    // number: 18 - 15 = 3 digits for 002, 19 - 15 = 4 for 1001.
    EXPECT_EQ(run.FileName_No, c.written.mid(11, c.written.size() - 15));
    EXPECT_EQ(run.files().size(), c.taken + 1);
    EXPECT_TRUE(run.read(c.written).endsWith(" , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , \r\n"));
    EXPECT_EQ(run.read(QStringLiteral("SD24121609-001.csv")), "old");
    EXPECT_TRUE(run.db.failures().empty());
  }
}

// A name is free only if nothing at all is there. The dangling link is the hard case: an existence
// check that follows links reports its missing target as absent, though the name itself is in use.
TEST(LogNaming, AnythingAtANameTakesIt) {
  const struct {
    const char* kind;
    std::function<bool(const QString&)> make;
  } kinds[] = {
      {"file", [](const QString& p) { return QFile(p).open(QIODevice::WriteOnly); }},
      {"folder", [](const QString& p) { return QDir().mkdir(p); }},
      {"dangling link", [](const QString& p) { return QFile::link(p + u'~', p); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    LogRun run;
    const QString logName = run.folder.filePath(QStringLiteral("SD24121609-001.csv"));
    const QString subFolder = run.folder.filePath(QStringLiteral("Test"));
    ASSERT_TRUE(k.make(logName));
    ASSERT_TRUE(k.make(subFolder));
    run.device.t_LogComment = QStringLiteral("Test");
    run.device.t_LogSave_subFolder = 1;
    run.start();
    EXPECT_EQ(run.FolderName, QStringLiteral("Test-002"));

    // With the sub-folder switched off the search looks in the base folder, where the first log
    // name is taken.
    run.device.t_LogSave_subFolder = 0;
    // Empty date and number stand for a run that has not written a file yet, so the search begins
    // at 001.
    QString date, number;
    EXPECT_EQ(run.db.naming.nextFilePath(run.device, run.now, date, number, {}, {}),
              run.folder.filePath(QStringLiteral("SD24121609-002.csv")));
    // Nothing was made behind a link either.
    EXPECT_FALSE(QFileInfo::exists(logName + u'~'));
  }
}

// Within the same hour the search begins at the run's last number, not one after it. From 002 with
// 1 to 3 taken it steps over 002 and 003 and picks 004, two taken names; if the file 002 is gone,
// 002 is used again. A different hour ignores the old number and begins at 001.
TEST(LogNaming, NamingInAFolderResolvedElsewhere) {
  const QString hour = QStringLiteral("24121609");
  // The naming state before, the numbers taken, then the number chosen and the names found taken.
  const struct {
    const char* what;
    const char* date;
    const char* number;
    std::vector<int> taken;
    const char* chosen;
    int takenNames;
  } cases[] = {
      {"first file of a run", "", "", {}, "001", 0},
      {"first file, numbers taken", "", "", {1, 2}, "003", 2},
      {"new hour", "24121608", "007", {}, "001", 0},
      {"same hour: past the run's last file", "24121609", "002", {1, 2, 3}, "004", 2},
      {"same hour, last file gone", "24121609", "002", {}, "002", 0},
      {"past 999", "24121609", "999", {999}, "1000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir folder;
    for (int n : c.taken)
      makeFile(folder.filePath(QStringLiteral("SD24121609-%1.csv").arg(LogNaming::threeDigits(n))),
               "old");
    // Date and number are updated in place, so each case needs its own copies, and the checks
    // below read what the call left in them.
    QString date = QLatin1String(c.date);
    QString number = QLatin1String(c.number);
    int takenNames = 0;
    EXPECT_EQ(LogNaming::nextFreePath(folder.path(), hour, QStringLiteral(".csv"), date, number,
                                      [&] { ++takenNames; }),
              folder.filePath(QStringLiteral("SD24121609-%1.csv").arg(QLatin1String(c.chosen))));
    EXPECT_EQ(date, hour);
    EXPECT_EQ(number, QLatin1String(c.chosen));
    EXPECT_EQ(takenNames, c.takenNames);
  }
}

// Publishing found the name taken after the naming step chose it.
TEST(LogNaming, TheFollowingNameStepsPastTheTakenOne) {
  QTemporaryDir folder;
  const QString hour = QStringLiteral("24121609");
  for (const char* name : {"SD24121609-002.csv", "SD24121609-003.csv", "SD24121609-005.csv"})
    makeFile(folder.filePath(QLatin1String(name)), "old");
  // The number passed in is the name that was just lost. The search begins after it, so 003 is
  // tried first, found taken, and 004 is chosen; the file 005 beyond is never reached.
  QString number = QStringLiteral("002");
  EXPECT_EQ(LogNaming::followingFreePath(folder.path(), QStringLiteral(".csv"), hour, number),
            folder.filePath(QStringLiteral("SD24121609-004.csv")));
  EXPECT_EQ(number, QStringLiteral("004"));
  // No .xls file exists, so the first candidate, 999 + 1, is free and the number grows to four
  // digits.
  number = QStringLiteral("999");
  EXPECT_EQ(LogNaming::followingFreePath(folder.path(), QStringLiteral(".xls"), hour, number),
            folder.filePath(QStringLiteral("SD24121609-1000.xls")));
  EXPECT_EQ(number, QStringLiteral("1000"));
}

// Each step records its own failure: first the sub-folder at start, then the file at stop, which
// is tried in the base folder because the sub-folder was never made.
TEST(LogNaming, UnwritableFolderIsRecordedAsAFailure) {
  LogRun run;
  // Nobody, root included, can create files in /proc.
  run.device.t_LogSaveFilePath = QStringLiteral("/proc");
  run.device.t_LogComment = QStringLiteral("Test");
  run.device.t_LogSave_subFolder = 1;
  run.connectSlots({0});
  run.start();
  run.sample(1);
  run.stop();

  const std::vector<LogFailure>& failures = run.db.failures();
  // This has to be an ASSERT, since the lines below index the first two entries.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].path, QStringLiteral("/proc/Test"));
  EXPECT_EQ(failures[1].path, QStringLiteral("/proc/SD24121609-001.csv"));
  for (const LogFailure& failure : failures) EXPECT_FALSE(failure.reason.isEmpty());
  // The buffer was emptied after the attempt, and the next file tries the same name.
  EXPECT_TRUE(run.db.csv_DB_Text1.Text().empty());
  EXPECT_EQ(run.FileName_No, QStringLiteral("001"));
  run.db.clearFailures();
  EXPECT_TRUE(run.db.failures().empty());
}

TEST(LogNaming, ReadOnlyFolderIsRecordedAsAFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  LogRun run;
  // Without write permission the folder can still be listed and entered, so naming finds 001 free
  // and only creating the file fails.
  ASSERT_TRUE(
      QFile::setPermissions(run.folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  run.connectSlots({0});
  run.start();
  run.stop();
  // Write permission is restored before the ASSERT below, which would otherwise leave the test
  // with the folder still read-only.
  QFile::setPermissions(run.folder.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // No sub-folder was asked for, so the file is the only failure.
  ASSERT_EQ(run.db.failures().size(), 1u);
  EXPECT_EQ(run.db.failures()[0].path, run.folder.filePath(QStringLiteral("SD24121609-001.csv")));
}

}  // namespace
}  // namespace kestrine::test
