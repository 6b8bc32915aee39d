// The log viewer through a real start (`kestrine FILE...`, offscreen): a good log is shown and the
// program ends with its window; a damaged or hostile file leaves the window up with the reason in
// its status line; and the viewer takes no lock, searches no device and writes no file, so a
// logger sampling from the same folder goes on undisturbed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <map>
#include <memory>

#include "tests/logging/log_run.h"

namespace kestrine {
namespace {

const QString kProgramDir = QStringLiteral(KESTRINE_PROGRAM_DIR);
const QString kDriver = QStringLiteral(KESTRINE_SHELL_DRIVER);
const QStringList kLibraries = {QStringLiteral("liborv100.so"), QStringLiteral("liborv_usb_io.so"),
                                QStringLiteral("liborv_usb_probe.so")};

// A compound file of 1 KiB whose header claims 0xFFFFFFFF FAT sectors and whose one DIFAT sector
// names itself as the next: a reader that trusts either grows its tables without bound.
QByteArray selfLinkedWorkbook() {
  QByteArray bytes(1024, '\xFF');
  const auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, bytes.data() + at); };
  const auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, bytes.data() + at); };
  bytes.replace(0, 8, QByteArray::fromHex("D0CF11E0A1B11AE1"));
  bytes.replace(8, 16, QByteArray(16, '\0'));
  put16(24, 0x3E);
  put16(26, 3);
  put16(28, 0xFFFE);
  put16(30, 9);
  put16(32, 6);
  bytes.replace(34, 10, QByteArray(10, '\0'));
  put32(44, 0xFFFFFFFF);  // FAT sectors
  put32(48, 1);           // first directory sector
  put32(52, 0);
  put32(56, 4096);
  put32(60, 0xFFFFFFFE);
  put32(64, 0);
  put32(68, 0);  // first DIFAT sector: sector 0, at 512
  put32(72, 1);
  for (int i = 0; i < 127; ++i) put32(512 + 4 * i, 0);
  put32(512 + 4 * 127, 0);  // the DIFAT sector's next: itself
  return bytes;
}

// A CSV head whose comment lines and columns run into the thousands: matching every comment line
// against every column costs the square of the file.
QByteArray manyCommentLines(int count) {
  QByteArray bytes = test::channelLogCsv();
  const qsizetype head = bytes.indexOf("ch0");
  QByteArray comments;
  for (int i = 0; i < count; ++i) comments += "ch" + QByteArray::number(i) + " ：x\r\n";
  bytes.insert(head < 0 ? 0 : head, comments);
  return bytes;
}

// The program folder (the program, the driver, the three libraries) in a scratch folder that the
// settings would go into, with scratch home and runtime folders, and no devices.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid() && home_.isValid() && logs_.isValid() && noDevices_.isValid());
    for (const QString& file : kLibraries + QStringList{QStringLiteral("kestrine")})
      ASSERT_TRUE(QFile::copy(kProgramDir + QLatin1Char('/') + file, folder_.filePath(file)));
    ASSERT_TRUE(QFile::copy(kDriver, folder_.filePath(QStringLiteral("shell_driver"))));
    ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("runtime")));
    QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString writeLog(const QString& name, const QByteArray& bytes) {
    QFile file(logs_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return file.fileName();
  }

  std::unique_ptr<QProcess> start(const QString& program, const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("runtime")));
    // Font caches are no settings.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRINE_HID_SIM_DIR"), noDevices_.path());
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(logs_.path());
    process->start(folder_.filePath(program), args);
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
  }

  // Reads the driver's lines until one starts with prefix; returns it (empty when none came).
  QString waitFor(QProcess& process, const QString& prefix, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        lines_ << line;
        if (line.startsWith(prefix)) return line;
      }
      if (process.state() == QProcess::NotRunning) break;
      process.waitForReadyRead(50);
    }
    return {};
  }

  static int endWithSigterm(QProcess& process) {
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
  }

  // Every file and folder under the program folder and the home folder, with its content.
  std::map<QString, QByteArray> written() const {
    std::map<QString, QByteArray> all;
    for (const QString& root : {folder_.path(), home_.path()}) {
      QDir dir(root);
      for (const QFileInfo& info :
           dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(info.filePath());
        all[info.filePath()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("dir");
      }
      for (const QString& sub : {QStringLiteral("config"), QStringLiteral("data")})
        if (dir.exists(sub)) all[dir.filePath(sub)] = "created";
    }
    return all;
  }

  std::string said() const { return lines_.join(QLatin1Char('\n')).toStdString(); }

  QTemporaryDir folder_;
  QTemporaryDir home_;
  QTemporaryDir logs_;
  QTemporaryDir noDevices_;
  QTemporaryDir cache_;
  QStringList lines_;
};

TEST_F(Viewer, ShowsAGoodLogWritesNothingAndEndsWithItsWindow) {
  const QString log = writeLog(QStringLiteral("SD24121609-001.csv"), test::channelLogCsv());
  const auto before = written();
  auto viewer = start(QStringLiteral("shell_driver"),
                      {QStringLiteral("--close-viewer"), QStringLiteral("-platform"),
                       QStringLiteral("offscreen"), log});
  ASSERT_FALSE(waitFor(*viewer, QStringLiteral("viewer")).isEmpty()) << said();
  const QString status = waitFor(*viewer, QStringLiteral("status "));
  EXPECT_EQ(status, QStringLiteral("status ログ: SD24121609-001.csv")) << said();
  // Closing the window ends the program.
  ASSERT_TRUE(viewer->waitForFinished(10000)) << said();
  EXPECT_EQ(viewer->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer->exitCode(), 0);
  EXPECT_FALSE(said().find("shown") != std::string::npos) << "a monitor window was opened";
  EXPECT_EQ(written(), before);
}

// Whether a status line gives a reader's refusal or the rows it skipped.
bool tellsARefusal(const QString& status) {
  for (const char* words :
       {"読めません", "読み込めませんでした", "このプログラムのログではありません",
        "読めない行を飛ばしました", "ファイルを開けませんでした"})
    if (status.contains(QString::fromUtf8(words))) return true;
  return false;
}

TEST_F(Viewer, ADamagedOrHostileFileLeavesTheWindowUpWithTheReason) {
  const QByteArray good = test::channelLogCsv();
  QByteArray damagedRow = good;
  damagedRow.replace(damagedRow.indexOf("     200 , ") + 11, 1, "x");
  QByteArray hugeTime = good;
  hugeTime.replace(hugeTime.indexOf("     400 , "), 8, "   1e300");
  const struct {
    const char* name;
    QByteArray bytes;
    // Hostile but well formed: the reader may show it; it must not take the program down.
    bool mayBeShown;
  } cases[] = {
      {"SD24121609-002.csv", damagedRow, false},
      {"SD24121609-003.csv", good.left(good.size() / 3), false},
      {"SD24121609-004.xls", selfLinkedWorkbook(), false},
      {"SD24121609-005.csv", QByteArray(4096, '\0'), false},
      {"SD24121609-006.csv", manyCommentLines(3000), true},
      {"SD24121609-007.csv", hugeTime, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    const QString log = writeLog(QString::fromLatin1(c.name), c.bytes);
    auto viewer = start(QStringLiteral("shell_driver"), {log});
    const QString status = waitFor(*viewer, QStringLiteral("status "));
    ASSERT_FALSE(status.isEmpty()) << said();
    EXPECT_TRUE(status.contains(QString::fromLatin1(c.name))) << status.toStdString();
    if (!c.mayBeShown) {
      EXPECT_TRUE(tellsARefusal(status)) << status.toStdString();
    }
    // The window stays up until the session ends it.
    EXPECT_FALSE(viewer->waitForFinished(500)) << said();
    EXPECT_EQ(endWithSigterm(*viewer), 0);
  }
  // Files that would hold the reader up or fill the memory: refused at once, and the end signal
  // ends the viewer in order.
  const struct {
    const char* name;
    std::function<void(const QByteArray& path)> make;
  } held[] = {
      {"SD24121609-008.csv", [](const QByteArray& path) { ASSERT_EQ(::mkfifo(path, 0600), 0); }},
      {"SD24121609-009.xls",
       [](const QByteArray& path) {
         QFile file(QFile::decodeName(path));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         ASSERT_TRUE(file.resize(qint64{1} << 30));
       }},
  };
  for (const auto& c : held) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    const QString log = logs_.filePath(QString::fromLatin1(c.name));
    c.make(QFile::encodeName(log));
    auto viewer = start(QStringLiteral("shell_driver"), {log});
    const QString status = waitFor(*viewer, QStringLiteral("status "));
    EXPECT_TRUE(status.contains(QString::fromLatin1(c.name))) << said();
    EXPECT_TRUE(tellsARefusal(status)) << status.toStdString();
    EXPECT_EQ(endWithSigterm(*viewer), 0);
  }
}

TEST_F(Viewer, AFileThatCannotBeOpenedIsNamedBesideTheOnesThatWere) {
  const QString log = writeLog(QStringLiteral("SD24121609-001.csv"), test::channelLogCsv());
  auto viewer = start(QStringLiteral("shell_driver"),
                      {log, logs_.filePath(QStringLiteral("SD24121609-009.csv"))});
  const QString status = waitFor(*viewer, QStringLiteral("status "));
  EXPECT_TRUE(status.startsWith(QStringLiteral("status ログ: SD24121609-001.csv")))
      << status.toStdString();
  EXPECT_TRUE(status.contains(QStringLiteral("SD24121609-009.csv"))) << status.toStdString();
  EXPECT_EQ(endWithSigterm(*viewer), 0);
}

TEST_F(Viewer, RunsBesideALoggerOfTheSameFolderWithoutTouchingItsLock) {
  const QString log = writeLog(QStringLiteral("SD24121609-001.csv"), test::channelLogCsv());
  auto logger = start(QStringLiteral("shell_driver"), {});
  ASSERT_FALSE(waitFor(*logger, QStringLiteral("shown")).isEmpty()) << said();
  const QString lockPath = folder_.filePath(QStringLiteral(".kestrine.lock"));
  ASSERT_TRUE(QFileInfo::exists(lockPath));
  const auto before = written();

  // The program itself: a second logger would end at once; the viewer stays.
  auto viewer = start(QStringLiteral("kestrine"), {log});
  EXPECT_FALSE(viewer->waitForFinished(1500)) << "the viewer ended at once";
  EXPECT_EQ(endWithSigterm(*viewer), 0);
  EXPECT_EQ(written(), before);
  EXPECT_EQ(logger->state(), QProcess::Running);

  // The logger still holds its lock: a second logger ends at once.
  auto second = start(QStringLiteral("kestrine"), {});
  EXPECT_TRUE(second->waitForFinished(5000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(logger->state(), QProcess::Running);
  EXPECT_EQ(endWithSigterm(*logger), 0);
}

}  // namespace
}  // namespace kestrine
