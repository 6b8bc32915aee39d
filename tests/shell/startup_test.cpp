// Start-up and shutdown of the program run from a scratch copy of the program folder: the first
// monitor window, the progress, the settings saved at the end, a second instance, a failed
// library check, and the end of the session during a run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <optional>

#include "common/cp932.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/run_journal.h"
#include "settings/elm327_info.h"
#include "settings/file_save_system.h"
#include "shell/session_end.h"
#include "tests/support/simulated_devices.h"

namespace kestrine {
namespace {

const QString kProgramDir = QStringLiteral(KESTRINE_PROGRAM_DIR);
// How long the program may take to end after SIGTERM, whatever box it shows.
constexpr int kEndLimitMs = 1000;
const QString kDriver = QStringLiteral(KESTRINE_SHELL_DRIVER);
const QStringList kLibraries = {QStringLiteral("liborv100.so"), QStringLiteral("liborv_usb_io.so"),
                                QStringLiteral("liborv_usb_probe.so")};

// A copy of the program folder (the program, the driver, the three libraries), its own runtime
// folder, and no devices unless a test attaches simulated ones.
class ProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid() && runtime_.isValid() && noDevices_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& file : kLibraries + QStringList{QStringLiteral("kestrine")})
      ASSERT_TRUE(QFile::copy(kProgramDir + QLatin1Char('/') + file, path(file)))
          << file.toStdString();
    ASSERT_TRUE(QFile::copy(kDriver, path(QStringLiteral("shell_driver"))));
    qputenv("KESTRINE_HID_SIM_DIR", noDevices_.path().toLocal8Bit());
  }

  QString path(const QString& file) const { return folder_.filePath(file); }
  FileSaveSystem files() const { return FileSaveSystem(folder_.path()); }

  // config.dat with the defaults changed by edit.
  void writeConfig(const std::function<void(ELM327_Info&)>& edit) {
    ELM327_Info device;
    device.Param_ALL_Clear();
    edit(device);
    ASSERT_EQ(files().Config_Write(device), FileSaveSystem::kWritten);
  }
  ELM327_Info readConfig() const {
    ELM327_Info device;
    device.Param_ALL_Clear();
    EXPECT_EQ(files().Config_Read(device), FileSaveSystem::kApplied);
    return device;
  }

  // changes: environment variables set for this start (an empty value removes the variable).
  std::unique_ptr<QProcess> start(const QString& program, const QStringList& args = {},
                                  const std::map<QString, QString>& changes = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto& [name, value] : changes) {
      if (value.isEmpty())
        env.remove(name);
      else
        env.insert(name, value);
    }
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder_.path());
    process->start(path(program), args);
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
  }

  // The driver in a run of the bit view that logs CSV into logFolder every periodMs.
  // config.dat of a view that logs CSV into logFolder every periodMs.
  void writeCsvConfig(const QString& logFolder, int periodMs, int viewCh = 1) {
    writeConfig([&](ELM327_Info& d) {
      d.t_ViewCh = viewCh;
      d.t_LogSave_Enable = 1;
      d.t_LogSaveFormat = 2;
      d.t_LogSaveFilePath_mode = 2;
      d.t_LogSaveFilePath = logFolder;
      d.t_LogSampling = periodMs;
    });
  }

  std::unique_ptr<QProcess> startCsvRun(const QString& logFolder, int periodMs,
                                        const QStringList& more = {}) {
    writeCsvConfig(logFolder, periodMs);
    return start(QStringLiteral("shell_driver"), QStringList{QStringLiteral("--run")} + more);
  }

  // Reads the driver's lines until one starts with prefix; every line read is kept in lines_.
  bool waitFor(QProcess& process, const QString& prefix, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        lines_.append(line);
        if (line.startsWith(prefix)) return true;
      }
      if (process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(50);
    }
    return false;
  }

  // Reads the program's stderr until it holds text; all of it read so far is in err_.
  bool waitForStderr(QProcess& process, const QString& text, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
      err_ += QString::fromUtf8(process.readAllStandardError());
      if (err_.contains(text)) return true;
      if (process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(50);
    }
    return false;
  }

  static int endWithSigterm(QProcess& process) {
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
  }

  // Name -> (size, modification time, content) of every file in the folder.
  std::map<QString, QByteArray> snapshot() const {
    std::map<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder_.path()).entryInfoList(QDir::Files)) {
      QFile file(info.filePath());
      if (!file.open(QIODevice::ReadOnly)) continue;
      files[info.fileName()] =
          QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ':' + file.readAll();
    }
    return files;
  }

  QTemporaryDir folder_;
  QTemporaryDir runtime_;
  QTemporaryDir noDevices_;
  QStringList lines_;
  QString err_;
};

TEST_F(ProgramFolder, ViewModeOutsideOneToFourShowsLed1AndIsSavedAsOne) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {5, 1}, {6, 1}, {3, 3}};
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    lines_.clear();
    writeConfig([stored = stored](ELM327_Info& d) { d.t_ViewCh = stored; });
    auto program = start(QStringLiteral("shell_driver"));
    ASSERT_TRUE(waitFor(*program, QStringLiteral("shown"))) << lines_.join(' ').toStdString();
    EXPECT_EQ(lines_.last(), QStringLiteral("shown %1").arg(shown));
    EXPECT_EQ(endWithSigterm(*program), 0);
    EXPECT_EQ(readConfig().t_ViewCh, shown);
  }
}

TEST_F(ProgramFolder, ProgressRunsZeroToNinetyAndTheSettingsAreWrittenAtTheEnd) {
  writeConfig([](ELM327_Info& d) {
    d.t_LogSaveFormat = 1;
    d.t_LogSampling = 1234;
  });
  auto program = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*program, QStringLiteral("shown")));
  const QStringList expected = {"progress 0",  "progress 15", "progress 45",
                                "progress 70", "progress 90", "shown 1"};
  EXPECT_EQ(lines_, expected);
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("ch_set.dat"))));

  EXPECT_EQ(endWithSigterm(*program), 0);
  const ELM327_Info saved = readConfig();
  EXPECT_EQ(saved.t_LogSampling, 1234);
  EXPECT_EQ(saved.t_LogSaveFormat, 1);  // the workbook layer counts as a spreadsheet application
  ELM327_Info channels;
  channels.Param_ALL_Clear();
  EXPECT_EQ(files().ChSet_Read(channels), FileSaveSystem::kApplied);
  ORV_USB_Probe probe;
  probe.Param_ALL_Clear();
  EXPECT_EQ(files().AnSet_Read(probe), FileSaveSystem::kApplied);
}

TEST_F(ProgramFolder, QtsOwnTextsAreJapanese) {
  auto program = start(QStringLiteral("shell_driver"), {QStringLiteral("--qt-text")});
  ASSERT_TRUE(waitFor(*program, QStringLiteral("qt ")));
  EXPECT_EQ(lines_.last(), QStringLiteral("qt 色を選択"));
  EXPECT_EQ(endWithSigterm(*program), 0);
}

TEST_F(ProgramFolder, SecondInstanceEndsAtOnceAndTouchesNothing) {
  writeConfig([](ELM327_Info& d) { d.t_ViewCh = 2; });
  auto first = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*first, QStringLiteral("shown")));
  const auto before = snapshot();

  for (const QString& program : {QStringLiteral("kestrine"), QStringLiteral("shell_driver")}) {
    QElapsedTimer took;
    took.start();
    auto second = start(program);
    ASSERT_TRUE(second->waitForFinished(3000)) << program.toStdString();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
  }
  EXPECT_EQ(snapshot(), before);

  EXPECT_EQ(endWithSigterm(*first), 0);
  EXPECT_EQ(readConfig().t_ViewCh, 2);
}

// The lock belongs to the program folder, not to a runtime or temporary folder of the start.
TEST_F(ProgramFolder, ASecondStartWithAnotherEnvironmentEndsAtOnceToo) {
  QTemporaryDir otherRuntime, otherTemp;
  ASSERT_TRUE(otherRuntime.isValid() && otherTemp.isValid());
  QFile::setPermissions(otherRuntime.path(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const std::map<QString, QString> environments[] = {
      {{QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path()},
       {QStringLiteral("TMPDIR"), otherTemp.path()}},
      {{QStringLiteral("XDG_RUNTIME_DIR"), QString()}, {QStringLiteral("TMPDIR"), QString()}},
  };
  auto first = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*first, QStringLiteral("shown")));
  const auto before = snapshot();
  for (const auto& changes : environments) {
    SCOPED_TRACE(changes.begin()->second.toStdString());
    auto second = start(QStringLiteral("shell_driver"), {}, changes);
    ASSERT_TRUE(second->waitForFinished(3000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(endWithSigterm(*first), 0);
}

// Without a display the window system would end the program: the options answer before it.
TEST_F(ProgramFolder, HelpAndVersionPrintAndEndWithNoDisplayAndNoFileWritten) {
  const auto entries = [this] {
    return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  };
  const QStringList before = entries();
  const std::map<QString, QString> noDisplay = {{QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                                {QStringLiteral("DISPLAY"), QString()},
                                                {QStringLiteral("WAYLAND_DISPLAY"), QString()}};
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("--version"), QStringLiteral("kestrine ケストリン Ver1.11\n")},
      {QStringLiteral("--help"), QStringLiteral("使い方: kestrine [--help | --version]\n")},
  };
  for (const auto& [option, firstLine] : cases) {
    SCOPED_TRACE(option.toStdString());
    auto program = start(QStringLiteral("kestrine"), {option}, noDisplay);
    ASSERT_TRUE(program->waitForFinished(5000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(program->readAllStandardOutput()).startsWith(firstLine));
    EXPECT_EQ(program->readAllStandardError(), QByteArray());
  }
  EXPECT_EQ(entries(), before);
}

// The demo without a display: the program starts a run by itself and shows it in pictures.
TEST_F(ProgramFolder, DemoScreenshotsShowTheWindowAsItStartedThenRunning) {
  QTemporaryDir pictures;
  ASSERT_TRUE(pictures.isValid());
  const QString folder = pictures.filePath(QStringLiteral("demo"));
  test::SimulatedDevices devices({"io:0,port=counter", "probe:0,pin0=ramp:64"});
  auto program = start(QStringLiteral("kestrine"), {},
                       {{QStringLiteral("KESTRINE_DEMO_SCREENSHOTS"), folder}});
  ASSERT_TRUE(waitFor(*program, QStringLiteral("kestrine: the window during the run"), 20000))
      << lines_.join('|').toStdString();
  const QString started = folder + QStringLiteral("/kestrine-started.png");
  const QString running = folder + QStringLiteral("/kestrine-running.png");
  EXPECT_EQ(lines_, (QStringList{QStringLiteral("kestrine: the window as it started: ") + started,
                                 QStringLiteral("kestrine: the window during the run, saved "
                                                "again every 3 s: ") +
                                     running}));
  const QImage first(started), second(running);
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  // The menus went away, the start control went grey and the stop control lit up.
  EXPECT_NE(first, second);
  EXPECT_EQ(endWithSigterm(*program), 0);
}

// The benchmarks' drive: the program starts a run by itself and holds a modal box over it.
TEST_F(ProgramFolder, AutoRunStartsARunAndHoldsAModalBoxOverIt) {
  QTemporaryDir logs;
  ASSERT_TRUE(logs.isValid());
  writeCsvConfig(logs.path(), 100, 3);
  test::SimulatedDevices devices({"io:0,port=counter"});
  auto program = start(QStringLiteral("kestrine"), {},
                       {{QStringLiteral("KESTRINE_AUTO_RUN"), QStringLiteral("start,box=1")}});
  ASSERT_TRUE(waitFor(*program, QStringLiteral("kestrine: box closed"), 20000))
      << lines_.join('|').toStdString();
  EXPECT_EQ(lines_, (QStringList{QStringLiteral("kestrine: run started"),
                                 QStringLiteral("kestrine: box open"),
                                 QStringLiteral("kestrine: box closed")}));
  QThread::msleep(1000);
  EXPECT_EQ(endWithSigterm(*program), 0);
  // The run went on after the box: the box closed 6 s after the run was armed.
  const QStringList files = QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  QFile log(logs.filePath(files.front()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QList<QByteArray> rows = log.readAll().trimmed().split('\n');
  EXPECT_GT(rows.last().trimmed().split(' ').value(0).toInt(), 6000) << rows.last().toStdString();
}

TEST_F(ProgramFolder, TheLockOfAKilledInstanceDoesNotHoldTheNextStart) {
  auto first = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*first, QStringLiteral("shown")));
  first->kill();
  ASSERT_TRUE(first->waitForFinished(5000));
  lines_.clear();
  auto next = start(QStringLiteral("shell_driver"));
  EXPECT_TRUE(waitFor(*next, QStringLiteral("shown"))) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*next), 0);
}

TEST_F(ProgramFolder, AFolderThatCannotHoldTheLockStillStarts) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::ExeOwner));
  auto program = start(QStringLiteral("shell_driver"));
  EXPECT_TRUE(waitFor(*program, QStringLiteral("shown"))) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*program), 0);
  QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ProgramFolder, FailedLibraryCheckEndsWithoutWritingAFile) {
  writeConfig([](ELM327_Info& d) { d.t_ViewCh = 7; });
  ASSERT_TRUE(QFile::remove(path(QStringLiteral("liborv_usb_io.so"))));
  const auto before = snapshot();
  auto program = start(QStringLiteral("shell_driver"));
  // The check's message box waits for the operator; the end of the session answers it.
  ASSERT_TRUE(waitFor(*program, QStringLiteral("modal"), 15000)) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*program), 1);
  EXPECT_FALSE(waitFor(*program, QStringLiteral("progress"), 0));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ProgramFolder, EndOfSessionDuringARunWritesTheLogAndTheSettings) {
  QTemporaryDir logs;
  test::SimulatedDevices devices({"io:0,port=counter"});
  auto program = startCsvRun(logs.path(), 10);
  ASSERT_TRUE(waitFor(*program, QStringLiteral("running"), 15000))
      << lines_.join(' ').toStdString();
  QThread::msleep(300);
  EXPECT_EQ(endWithSigterm(*program), 0);

  const QStringList written = QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  ASSERT_EQ(written.size(), 1);
  QFile log(logs.filePath(written.first()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = fromCp932(log.readAll());
  ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
  const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
  const qsizetype titles = lines.indexOf(QRegularExpression(QStringLiteral("時間\\[ms\\]  ,.*")));
  ASSERT_GE(titles, 0) << text.toStdString();
  const QRegularExpression row(QStringLiteral("^ *(\\d+) , ([01] , ){8}$"));
  const QStringList rows = lines.mid(titles + 1);
  EXPECT_GE(rows.size(), 10);
  double previous = -1;
  for (const QString& r : rows) {
    const auto match = row.match(r);
    ASSERT_TRUE(match.hasMatch()) << r.toStdString();
    EXPECT_GT(match.captured(1).toDouble(), previous);
    previous = match.captured(1).toDouble();
  }

  EXPECT_EQ(readConfig().t_LogSaveFilePath, logs.path());
  ELM327_Info channels;
  channels.Param_ALL_Clear();
  EXPECT_EQ(files().ChSet_Read(channels), FileSaveSystem::kApplied);
}

// units.conf beside the settings reaches the run's log; a damaged one is told on stderr and leaves
// no unit; either way the three settings files come out as without it, and units.conf as it was.
TEST_F(ProgramFolder, UnitsConfReachesTheLogAndADamagedOneIsToldOnStderr) {
  const struct {
    const char* name;
    QByteArray units;  // empty: no units.conf
    const char* titles;
    const char* told;
  } cases[] = {
      {"without", QByteArray(), "時間[ms]  ,ch0 ", nullptr},
      {"with", "[digital]\nch0=V\n", "時間[ms]  ,ch0 [V] ", nullptr},
      {"damaged", "[digital]\nch0=\xff\n", "時間[ms]  ,ch0 ",
       "kestrine: units.conf を使いません: UTF-8 の文字ではありません"},
  };
  test::SimulatedDevices devices({"io:0,port=counter"});
  std::map<QString, QByteArray> settingsWithout;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir logs;
    for (const char* name : {"config.dat", "ch_set.dat", "an_set.dat", "units.conf"})
      QFile::remove(path(QLatin1String(name)));
    if (!c.units.isEmpty()) {
      QFile units(path(QStringLiteral("units.conf")));
      ASSERT_TRUE(units.open(QIODevice::WriteOnly));
      units.write(c.units);
    }
    writeCsvConfig(logs.path(), 10, 3);
    lines_.clear();
    auto program = start(QStringLiteral("shell_driver"), {QStringLiteral("--run")});
    ASSERT_TRUE(waitFor(*program, QStringLiteral("running"), 15000))
        << lines_.join(' ').toStdString();
    EXPECT_EQ(endWithSigterm(*program), 0);

    const QStringList written =
        QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    QFile log(logs.filePath(written.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = fromCp932(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n") + QString::fromUtf8(c.titles) +
                              QStringLiteral("\r\n")))
        << text.left(300).toStdString();
    const QString err = QString::fromUtf8(program->readAllStandardError());
    if (c.told)
      EXPECT_TRUE(err.contains(QString::fromUtf8(c.told))) << err.toStdString();
    else
      EXPECT_FALSE(err.contains(QStringLiteral("units.conf"))) << err.toStdString();

    std::map<QString, QByteArray> settings;
    for (const char* name : {"config.dat", "ch_set.dat", "an_set.dat", "units.conf"}) {
      QFile file(path(QLatin1String(name)));
      settings[QLatin1String(name)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "missing";
      // Each case logs into a folder of its own, which config.dat keeps.
      settings[QLatin1String(name)].replace(logs.path().toUtf8(), "LOGS");
    }
    EXPECT_EQ(settings[QStringLiteral("units.conf")], c.units.isEmpty() ? "missing" : c.units);
    settings.erase(QStringLiteral("units.conf"));
    if (settingsWithout.empty()) settingsWithout = settings;
    EXPECT_EQ(settings, settingsWithout);
  }
}

// The configuration writer at each of its boxes, and after them with its closing message still to
// come: the end of the session answers whatever box is open or opens, and the program ends
// within a second with its settings saved. The boxes speak Japanese.
TEST_F(ProgramFolder, EndOfSessionEndsTheProgramWithinASecondWhateverBoxIsOpen) {
  test::SimulatedDevices devices({"io:0"});
  const QString kConfirmBox = QStringLiteral("box OK キャンセル");
  const QString kUnplugBox = QStringLiteral("box OK");
  const struct {
    const char* state;
    QStringList boxes;
  } cases[] = {
      {"confirm", {kConfirmBox}},
      {"unplug", {kConfirmBox, kUnplugBox}},
      {"written", {kConfirmBox, kUnplugBox}},
  };
  int32_t period = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    lines_.clear();
    writeConfig([&](ELM327_Info& d) { d.t_LogSampling = ++period; });
    auto program = start(QStringLiteral("shell_driver"), {QStringLiteral("--flash=") + c.state});
    ASSERT_TRUE(waitFor(*program, QStringLiteral("flash ") + c.state, 15000))
        << lines_.join(' ').toStdString();
    EXPECT_EQ(lines_.filter(QRegularExpression(QStringLiteral("^box "))), c.boxes);

    QElapsedTimer took;
    took.start();
    program->terminate();
    const bool ended = program->waitForFinished(kEndLimitMs);
    EXPECT_TRUE(ended) << "still running " << took.elapsed() << " ms after the signal";
    if (!ended) continue;
    EXPECT_LE(took.elapsed(), kEndLimitMs);
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(readConfig().t_LogSampling, period);
  }
}

// Rows of a CSV log: the elapsed times of the lines after the title line, each a whole row.
std::vector<double> rowTimes(const QString& path, const QRegularExpression& row) {
  QFile log(path);
  if (!log.open(QIODevice::ReadOnly)) return {};
  const QString text = fromCp932(log.readAll());
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
  const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
  const qsizetype titles = lines.indexOf(QRegularExpression(QStringLiteral("時間\\[ms\\]  ,.*")));
  EXPECT_GE(titles, 0) << text.toStdString();
  std::vector<double> times;
  for (const QString& r : lines.mid(titles + 1)) {
    const auto match = row.match(r);
    EXPECT_TRUE(match.hasMatch()) << r.toStdString();
    if (match.hasMatch()) times.push_back(match.captured(1).toDouble());
  }
  return times;
}

TEST_F(ProgramFolder, RowsOfAKilledRunAreWrittenAtTheNextStart) {
  QTemporaryDir logs;
  test::SimulatedDevices devices({"io:0,port=counter"});
  auto program = startCsvRun(logs.path(), 1);
  ASSERT_TRUE(waitFor(*program, QStringLiteral("running"), 15000))
      << lines_.join(' ').toStdString();
  constexpr int kRunAfterRunningMs = 1500;
  QThread::msleep(kRunAfterRunningMs);
  ::kill(static_cast<pid_t>(program->processId()), SIGKILL);
  ASSERT_TRUE(program->waitForFinished(5000));
  ASSERT_TRUE(QDir(logs.path()).entryList(QDir::Files).isEmpty());
  ASSERT_FALSE(QDir(path(QStringLiteral("journal"))).isEmpty());

  auto next = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*next, QStringLiteral("shown")));
  EXPECT_TRUE(lines_.contains(QStringLiteral("recovered 1"))) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*next), 0);

  const QStringList written = QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  ASSERT_EQ(written.size(), 1);
  const std::vector<double> times =
      rowTimes(logs.filePath(written.first()),
               QRegularExpression(QStringLiteral("^ *(\\d+) , ([01] , ){8}$")));
  ASSERT_FALSE(times.empty());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The run lasted at least kRunAfterRunningMs; at most a second of it may be missing.
  EXPECT_GE(times.back(), kRunAfterRunningMs - 1000.0);
  EXPECT_TRUE(QDir(path(QStringLiteral("journal"))).isEmpty());
}

// The user-interface thread stuck for good in the open of a FIFO during a run: the end signal still
// ends the program within its deadline, and the rows of the run come back at the next start.
TEST_F(ProgramFolder, AnEndSignalEndsTheProgramInTimeWhateverItWaitsForAndLosesNoRow) {
  QTemporaryDir logs;
  test::SimulatedDevices devices({"io:0,port=counter"});
  const QString fifo = path(QStringLiteral("stuck"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  auto program = startCsvRun(logs.path(), 1, {QStringLiteral("--block-on=") + fifo});
  ASSERT_TRUE(waitFor(*program, QStringLiteral("blocking"), 15000))
      << lines_.join(' ').toStdString();
  QElapsedTimer took;
  took.start();
  program->terminate();
  ASSERT_TRUE(program->waitForFinished(15000));
  EXPECT_LE(took.elapsed(), 3000);
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->exitCode(), kEndedByDeadline);
  EXPECT_TRUE(QString::fromUtf8(program->readAllStandardError())
                  .contains(QStringLiteral("終了処理が時間内に終わらないため")));
  EXPECT_TRUE(QDir(logs.path()).entryList(QDir::Files).isEmpty());

  lines_.clear();
  auto next = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*next, QStringLiteral("shown")));
  EXPECT_TRUE(lines_.contains(QStringLiteral("recovered 1"))) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*next), 0);
  const QStringList written = QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files);
  ASSERT_EQ(written.size(), 1);
  EXPECT_FALSE(rowTimes(logs.filePath(written.first()),
                        QRegularExpression(QStringLiteral("^ *(\\d+) , ([01] , ){8}$")))
                   .empty());
}

// Settings files that would hang, exhaust or stop the start: each is refused with its reason on
// stderr, the run goes on, and the end signal ends the program in order. publish.conf is never
// deleted; a settings record the program will not use is kept as <name>.rejected.
TEST_F(ProgramFolder, HostileSettingsFilesAreRefusedWithTheirReasonAndNeverHoldTheProgram) {
  test::SimulatedDevices devices({"io:0,port=counter"});
  const auto writeText = [this](const char* name, const QByteArray& text) {
    QFile file(path(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  };
  const auto makeFifo = [this](const char* name) {
    QFile::remove(path(QLatin1String(name)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QLatin1String(name))).constData(), 0600), 0);
  };
  // Its connections wait in the listen queue, never accepted, never answered.
  const int silentBroker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silentBroker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silentBroker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silentBroker, 8), 0);
  ASSERT_EQ(::getsockname(silentBroker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QByteArray silentPort = QByteArray::number(ntohs(address.sin_port));
  // A port nobody listens on: the publisher keeps trying, which must not hold the end either.
  const QByteArray broker = "[mqtt]\nurl=mqtt://127.0.0.1:1\nusername=u\n";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* told;
  } cases[] = {
      {"publish.conf a FIFO", [&] { makeFifo("publish.conf"); },
       "publish.conf を使いません: 通常のファイルではありません"},
      {"publish.conf a sparse gigabyte",
       [&] {
         writeText("publish.conf", broker);
         ASSERT_EQ(::truncate(QFile::encodeName(path(QStringLiteral("publish.conf"))).constData(),
                              off_t{1} << 30),
                   0);
       },
       "publish.conf を使いません: 大きすぎます"},
      {"password_file a FIFO",
       [&] {
         makeFifo("password");
         writeText("publish.conf", broker + "password_file=" +
                                       QFile::encodeName(path(QStringLiteral("password"))) + "\n");
       },
       "password: 通常のファイルではありません"},
      {"ca_file a FIFO",
       [&] {
         makeFifo("ca.pem");
         writeText("publish.conf", "[mqtt]\nurl=mqtts://127.0.0.1:1\nca_file=" +
                                       QFile::encodeName(path(QStringLiteral("ca.pem"))) + "\n");
       },
       "ca.pem: 通常のファイルではありません"},
      {"a broker that never answers",
       [&] { writeText("publish.conf", "[mqtt]\nurl=mqtt://127.0.0.1:" + silentPort + "\n"); },
       "配信: 未接続"},
      {"config.dat of another version",
       [&] {
         QByteArray bytes;
         QFile file(path(QStringLiteral("config.dat")));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         bytes = file.readAll();
         bytes[2] = 'X';
         ASSERT_TRUE(file.seek(0));
         ASSERT_EQ(file.write(bytes), bytes.size());
       },
       "config.dat を使いません: 別の製品か別の版のファイルです (config.dat.rejected "
       "に残しました)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir logs;
    for (const char* name : {"publish.conf", "password", "ca.pem", "config.dat.rejected"})
      QFile::remove(path(QLatin1String(name)));
    writeCsvConfig(logs.path(), 10);
    c.make();
    const bool confMade = QFileInfo::exists(path(QStringLiteral("publish.conf")));
    const qint64 confSize = QFileInfo(path(QStringLiteral("publish.conf"))).size();
    lines_.clear();
    err_.clear();
    auto program = start(QStringLiteral("shell_driver"), {QStringLiteral("--run")});
    ASSERT_TRUE(waitFor(*program, QStringLiteral("running"), 15000))
        << lines_.join(' ').toStdString();
    EXPECT_TRUE(waitForStderr(*program, QString::fromUtf8(c.told))) << err_.toStdString();
    EXPECT_EQ(endWithSigterm(*program), 0);
    // Never deleted nor changed.
    EXPECT_EQ(QFileInfo::exists(path(QStringLiteral("publish.conf"))), confMade);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("publish.conf"))).size(), confSize);
    // The run logs as set, unless the settings naming the log folder were the ones refused.
    const bool logged = !std::string(c.name).starts_with("config.dat");
    EXPECT_EQ(QDir(logs.path()).entryList({QStringLiteral("SD*.csv")}, QDir::Files).size(),
              logged ? 1 : 0);
  }
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("config.dat.rejected"))).isFile());
  ::close(silentBroker);
}

// A segment with one damaged row left by an earlier run: the start writes the other rows and
// tells once, in a box and on stderr, which file it wrote and how many rows it could not read.
TEST_F(ProgramFolder, ADamagedJournalIsToldInOneMessageAndOnStderr) {
  QTemporaryDir logs;
  ELM327_Info device;
  device.Param_ALL_Clear();
  device.t_ViewCh = 3;
  device.t_LogSaveFormat = 2;
  USB_IO_IF io;
  io.Param_ALL_Clear();
  io.HidCh.set(0, 0);
  io.FindDevice = 1;
  ORV_USB_Probe probe;
  probe.Param_ALL_Clear();
  Excel_OutputDB db;
  db.Param_ALL_Clear();
  db.csv_DB_Initialize(0, probe, io, device);
  const std::string run = journal_format::runRecord(
      QStringLiteral("20241216112310000-7"), 0, logs.path(), db.layout(probe, io, device),
      QDateTime(QDate(2024, 12, 16), QTime(20, 23, 10)).toMSecsSinceEpoch());
  std::string bytes = journal_format::fileHead() + run + run;
  std::size_t damaged = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    if (i == 5) damaged = bytes.size() + journal_format::kRecordHead + 4;
    journal_format::appendRowRecord(bytes, i, 100.0 * i, {{1.0 * i, true}});
  }
  bytes += journal_format::endRecord(10);
  bytes[damaged] ^= 0x40;
  QDir().mkpath(path(QStringLiteral("journal")));
  QFile segment(path(QStringLiteral("journal/run-20241216112310000-7-000000.kjr")));
  ASSERT_TRUE(segment.open(QIODevice::WriteOnly));
  segment.write(bytes.data(), static_cast<qint64>(bytes.size()));
  segment.close();

  auto program = start(QStringLiteral("shell_driver"));
  ASSERT_TRUE(waitFor(*program, QStringLiteral("modal"))) << lines_.join(' ').toStdString();
  EXPECT_TRUE(lines_.contains(QStringLiteral("recovered 1"))) << lines_.join(' ').toStdString();
  EXPECT_EQ(endWithSigterm(*program), 0);
  const QString written = logs.filePath(QStringLiteral("SD24121620-001.csv"));
  EXPECT_TRUE(QFile::exists(written));
  const QString err = QString::fromLocal8Bit(program->readAllStandardError());
  // Told once; the state strip's lines beside it are the window's.
  EXPECT_EQ(err.count(QStringLiteral("kestrine: 前回の記録が正常に終了しなかったため")), 1)
      << err.toStdString();
  EXPECT_TRUE(err.contains(written)) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("1 行を読み出せませんでした"))) << err.toStdString();
  EXPECT_TRUE(
      err.contains(path(QStringLiteral("journal/damaged/run-20241216112310000-7-000000.kjr"))))
      << err.toStdString();
}

}  // namespace
}  // namespace kestrine
