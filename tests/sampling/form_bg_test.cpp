// The engine against the real device libraries and simulated devices: what a run logs, computes
// and shows, and when it stops.
#include "sampling/form_bg.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "engine_on_devices.h"
#include "logging/excel_output_db.h"
#include "logging/journal_recovery.h"
#include "logging/run_journal.h"
#include "settings/elm327_info.h"
#include "tests/support/simulated_devices.h"

namespace kestrine {
namespace {

using test::EngineOnDevices;
using test::FakeSurface;
using test::SimulatedDevices;

constexpr int32_t kDark = 0x1E1E1E;
// The bits of a lost device: not dark like bits that are off.
constexpr int32_t kLostBits = 0x500050;
// No run of these tests needs more than a few seconds; a run still going then has hung.
constexpr int kRunTimeLimitMs = 20000;
// The first pass comes as soon as the sampling thread runs, which a loaded machine can delay by
// a few milliseconds; a run that skipped its first rows would be later by whole periods.
constexpr double kFirstPassMs = 50.0;

struct LogRow {
  double time;
  QStringList fields;
};

// Rows of a CSV log: the lines that start with the right-aligned elapsed time.
std::vector<LogRow> readRows(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  static const QRegularExpression row(QStringLiteral("^ *[0-9]+ , "));
  std::vector<LogRow> rows;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QString text = QString::fromLatin1(line).chopped(line.endsWith('\r') ? 1 : 0);
    if (!row.match(text).hasMatch()) continue;
    QStringList fields = text.split(QStringLiteral(" , "));
    const double time = fields.takeFirst().trimmed().toDouble();
    if (!fields.isEmpty() && fields.last().isEmpty()) fields.removeLast();
    rows.push_back({time, fields});
  }
  return rows;
}

QStringList logFiles(const QString& folder, const QString& pattern = QStringLiteral("*.csv")) {
  QStringList files;
  QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

QStringList bitTexts(int portByte) {
  QStringList bits;
  for (int k = 7; k >= 0; --k) bits << QString::number((portByte >> k) & 1);
  return bits;
}

// One engine wired to a fake window, the settings record and both device objects, with its logs
// going into a fresh folder.
class EngineRun : public EngineOnDevices {
 public:
  explicit EngineRun(int viewCh) : EngineOnDevices(viewCh) {
    device.t_LogSampling = 10;
    device.t_LogComment = QStringLiteral("engine run");
  }

  // Starts a run as the start control does and ends it after the display refresh at which done()
  // holds; returns the number of display refreshes the run had.
  int runUntil(const std::function<bool(int)>& done) {
    takeSettings();
    int refreshes = 0;
    // Connected after the engine's own handler, so each check sees a finished refresh.
    auto check = [&] {
      if (surface.rxFlag == 1 && done(++refreshes)) surface.rxFlag = 0;
    };
    QObject context;
    QObject::connect(&engine.TimerBackView, &QTimer::timeout, &context, check);
    QObject::connect(&engine.TimerUSB_Probe, &QTimer::timeout, &context, check);
    QTimer::singleShot(kRunTimeLimitMs, &context, [&] {
      timedOut = true;
      surface.rxFlag = 0;
    });
    surface.rxFlag = 1;
    engine.start_timer();
    return refreshes;
  }
  int runRefreshes(int count) {
    return runUntil([count](int n) { return n >= count; });
  }

  bool timedOut = false;
};

TEST(SamplingRun, BitLogRowsCarryTheDeviceBitsOnePeriodApart) {
  SimulatedDevices sim({"io:0,port=fixed:0xB4", "io:3,port=fixed:0x0F"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 20;
  run.runRefreshes(10);
  ASSERT_FALSE(run.timedOut);

  EXPECT_EQ(run.surface.statusTexts.front(), QStringLiteral("通信中　ログ出力(csv)"));
  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_GE(rows.size(), 3u);
  EXPECT_LE(rows.front().time, kFirstPassMs);
  const QStringList bits = bitTexts(0xB4) + bitTexts(0x0F);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].fields, bits) << "row " << r;
    if (r > 0) {
      EXPECT_GE(rows[r].time - rows[r - 1].time, 20.0) << "row " << r;
    }
  }
  EXPECT_FALSE(run.engine.TimerBackView.isActive());
}

// The names of the process's threads now, as top -H shows them.
QStringList threadNames() {
  QStringList names;
  for (const QFileInfo& task :
       QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(task.filePath() + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
  }
  return names;
}

// top -H and perf tell the run's threads apart by their names.
TEST(SamplingRun, TheRunsThreadsAreNamed) {
  SimulatedDevices sim({"io:0"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 1;
  QStringList during;
  run.runUntil([&](int) {
    during = threadNames();
    return true;
  });
  ASSERT_FALSE(run.timedOut);
  for (const char* name : {"kes-sampling", "kes-logwriter", "kes-journal"})
    EXPECT_TRUE(during.contains(QLatin1String(name)))
        << name << ": " << during.join(u' ').toStdString();
}

TEST(SamplingRun, FirstPassLogsARowWhateverThePeriod) {
  SimulatedDevices sim({"io:0,port=fixed:0x81"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  // Longer than the clock has run since boot on almost every machine.
  run.device.t_LogSampling = std::numeric_limits<int32_t>::max();
  run.runRefreshes(3);
  ASSERT_FALSE(run.timedOut);

  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LE(rows.front().time, kFirstPassMs);
  EXPECT_EQ(rows.front().fields, bitTexts(0x81));
}

class ViewModeValues : public testing::TestWithParam<int> {};

TEST_P(ViewModeValues, OnlyTheValueViewComputesAndShowsValues) {
  SimulatedDevices sim({"io:0,port=fixed:0xB4", "io:3,port=fixed:0x0F"});
  const int viewCh = GetParam();
  EngineRun run(viewCh);
  run.runRefreshes(3);
  ASSERT_FALSE(run.timedOut);

  if (viewCh == 3) {
    EXPECT_EQ(run.io.USBIO_Value.get(0), 180.0);
    EXPECT_EQ(run.io.USBIO_Value.get(3), 15.0);
    const std::map<int, QString> shown{{0, QStringLiteral("180")}, {3, QStringLiteral("15")}};
    EXPECT_EQ(run.surface.valueTexts, shown);
  } else {
    EXPECT_EQ(run.io.USBIO_Value.get(0), 0.0);
    EXPECT_EQ(run.io.USBIO_Value.get(3), 0.0);
    EXPECT_TRUE(run.surface.valueTexts.empty());
  }
  EXPECT_TRUE(run.surface.statisticsTexts.empty());
  EXPECT_EQ(run.surface.statusTexts.front(),
            QStringLiteral("通信中　ログ出力なし: ログファイルは書かれません"));
  EXPECT_TRUE(logFiles(run.logs.path(), QStringLiteral("*")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ViewModeValues, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& p) {
                           return "view" + std::to_string(p.param);
                         });

TEST(SamplingRun, ValueViewKeepsStatisticsOfAnalysedChannelsPerRefresh) {
  SimulatedDevices sim({"io:0,port=fixed:0xB4", "io:3,port=fixed:0x00"});
  EngineRun run(3);
  run.device.usbio_analysis.set(0, 1);
  run.device.usbio_analysis.set(3, 1);
  run.device.usbio_analysis.set(5, 1);
  const int refreshes = run.runRefreshes(6);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(refreshes, 6);

  // Seeded at the first refresh, counted at the five after it; a channel staying 0 is no
  // exception.
  for (int16_t ch : {0, 3}) {
    const double v = ch == 0 ? 180.0 : 0.0;
    EXPECT_EQ(run.io.USBIO_ValueMIN.get(ch), v);
    EXPECT_EQ(run.io.USBIO_ValueMAX.get(ch), v);
    EXPECT_EQ(run.io.USBIO_ValueAVG.get(ch), v);
    EXPECT_EQ(run.io.USBIO_ValueAVG_count.get(ch), 5) << "channel " << ch;
    EXPECT_EQ(run.io.USBIO_ValueSeeded.get(ch), 1);
  }
  using Texts = std::array<QString, 3>;
  const std::map<int, Texts> shown{
      {0, Texts{QStringLiteral("180"), QStringLiteral("180"), QStringLiteral("180")}},
      {3, Texts{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}}};
  EXPECT_EQ(run.surface.statisticsTexts, shown);
  // Channel 5 is analysed but has no device.
  EXPECT_EQ(run.io.USBIO_ValueAVG_count.get(5), 0);
  EXPECT_EQ(run.io.USBIO_ValueSeeded.get(5), 0);
}

TEST(SamplingRun, AnalysisOffLeavesStatisticsAtZero) {
  SimulatedDevices sim({"io:0,port=fixed:0xB4"});
  EngineRun run(3);
  run.runRefreshes(4);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.surface.valueTexts.at(0), QStringLiteral("180"));
  EXPECT_EQ(run.io.USBIO_ValueMIN.get(0), 0.0);
  EXPECT_EQ(run.io.USBIO_ValueMAX.get(0), 0.0);
  EXPECT_EQ(run.io.USBIO_ValueAVG.get(0), 0.0);
  EXPECT_EQ(run.io.USBIO_ValueAVG_count.get(0), 0);
  EXPECT_TRUE(run.surface.statisticsTexts.empty());
}

// The statistics of a value view take the value each refresh shows, the first (the seed)
// included: over changing readings they are the minimum, maximum and mean of what was shown.
TEST(SamplingRun, ValueViewsAverageEveryValueTheSeedIncluded) {
  struct View {
    int viewCh;
    const char* device;
    std::function<void(EngineRun&)> analyse;
  };
  const View views[] = {
      {3, "io:0,port=counter", [](EngineRun& run) { run.device.usbio_analysis.set(0, 1); }},
      {4, "probe:0,pin0=ramp:7", [](EngineRun& run) { run.probes.AN_pin_analysis.set(0, 1); }},
  };
  for (const View& view : views) {
    SCOPED_TRACE(view.viewCh);
    SimulatedDevices sim({view.device});
    EngineRun run(view.viewCh);
    view.analyse(run);
    std::vector<double> shown;
    // A loaded machine can hold the simulator past a refresh or two: run until the readings
    // changed.
    run.runUntil([&](int n) {
      shown.push_back(run.surface.valueTexts[0].toDouble());
      return n >= 4 &&
             std::adjacent_find(shown.begin(), shown.end(), std::not_equal_to<>()) != shown.end();
    });
    ASSERT_FALSE(run.timedOut);
    const auto [low, high] = std::minmax_element(shown.begin(), shown.end());
    ASSERT_NE(*low, *high) << "the readings did not change between refreshes";
    double mean = 0.0;
    for (double v : shown) mean += v / static_cast<double>(shown.size());
    const std::array<QString, 3>& statistics = run.surface.statisticsTexts[0];
    EXPECT_EQ(statistics[0].toDouble(), *high);
    EXPECT_EQ(statistics[1].toDouble(), *low);
    EXPECT_NEAR(statistics[2].toDouble(), mean, 1e-9 * std::abs(mean));
  }
}

TEST(SamplingRun, FullBufferIsWrittenAndTheOtherBufferTakesOver) {
  SimulatedDevices sim({"io:1,port=fixed:0x81"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  // Every pass logs a row, so the first buffer fills within a few seconds.
  run.device.t_LogSampling = 0;
  run.runUntil([&](int) { return run.engine.loggedRows() > 20002; });
  ASSERT_FALSE(run.timedOut);

  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 2);
  const std::vector<LogRow> first = readRows(files[0]);
  const std::vector<LogRow> second = readRows(files[1]);
  EXPECT_EQ(first.size(), 20001u);
  EXPECT_LE(first.front().time, kFirstPassMs);
  ASSERT_FALSE(second.empty());
  // The second file goes on from the run's start, where the first stopped.
  EXPECT_GE(second.front().time, first.back().time);
  EXPECT_EQ(second.back().fields, bitTexts(0x81));
  EXPECT_EQ(run.engine.Excel_DB().Excel_DB_ArayyCounter, static_cast<int32_t>(second.size()));
}

TEST(SamplingRun, LogFileThatCannotBeWrittenIsNamedInTheStatusLine) {
  SimulatedDevices sim({"io:0,port=fixed:0x01"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 0;
  // Workbook logs with no spreadsheet application running: no log file can be written.
  run.device.t_LogSaveFormat = 1;
  // The writer refuses the first buffer's file on its own thread: the run goes on until the
  // display has taken the refusal over (a sanitized build takes a while).
  run.runUntil([&](int) {
    return run.engine.loggedRows() > 20001 && !run.surface.statusTexts.empty() &&
           run.surface.statusTexts.back().contains(QStringLiteral("ログ出力失敗"));
  });
  ASSERT_FALSE(run.timedOut);

  // One failure at the buffer switch during the run, one for the last buffer after it.
  ASSERT_EQ(run.engine.Excel_DB().failures().size(), 2u);
  const QRegularExpression notice(
      QStringLiteral("^通信中　ログ出力\\(Excel\\)(　応答なし:[ ch0-9]+)?　ログ出力失敗: "
                     "SD[0-9]{8}-[0-9]{3}\\.xls "
                     "\\(.+\\)$"));
  // A loaded machine may also see the device miss its replies; the note of the file still shows.
  ASSERT_GE(run.surface.statusTexts.size(), 2u);
  EXPECT_TRUE(notice.match(run.surface.statusTexts.back()).hasMatch())
      << run.surface.statusTexts.back().toStdString();
}

// A file system of `kilobytes` for the logs; needs root (skipped otherwise).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int kilobytes) {
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0,
                       QByteArray("size=" + QByteArray::number(kilobytes) + "k").constData()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount(QFile::encodeName(folder.path()).constData());
  }
  bool mounted() const { return mounted_; }
  bool grow(int kilobytes) {
    return ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", MS_REMOUNT,
                   QByteArray("size=" + QByteArray::number(kilobytes) + "k").constData()) == 0;
  }

  QTemporaryDir folder;

 private:
  bool mounted_ = false;
};

TEST(SamplingRun, RowsThatAFullDiskRefusedAreKeptAndWrittenOnceThereIsRoom) {
  SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  SimulatedDevices sim({"io:0,port=counter"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 0;
  run.device.t_LogSaveFilePath = disk.folder.path();
  // About 46 bytes a row: 3000 rows do not fit into 64 KiB.
  run.runUntil([&](int) { return run.engine.loggedRows() > 3000; });
  ASSERT_FALSE(run.timedOut);
  const int32_t rows = run.engine.Excel_DB().Excel_DB_ArayyCounter;

  ASSERT_EQ(run.engine.Excel_DB().failures().size(), 1u);
  EXPECT_EQ(run.engine.Excel_DB().failures()[0].reason, QStringLiteral("No space left on device"));
  // No partial file under a log name.
  EXPECT_TRUE(logFiles(disk.folder.path(), QStringLiteral("*")).isEmpty());
  ASSERT_EQ(journalSegments(run.journal.path()).size(), 1);

  ASSERT_TRUE(disk.grow(4096));
  const JournalRecovery recovery = recoverJournal(run.journal.path(), QDateTime::currentDateTime());
  ASSERT_EQ(recovery.written.size(), 1);
  const std::vector<LogRow> recovered = readRows(recovery.written[0]);
  ASSERT_EQ(recovered.size(), static_cast<std::size_t>(rows));
  EXPECT_LE(recovered.front().time, kFirstPassMs);
  for (std::size_t i = 1; i < recovered.size(); ++i)
    ASSERT_GE(recovered[i].time, recovered[i - 1].time);
  EXPECT_TRUE(journalSegments(run.journal.path()).isEmpty());
}

struct ReattachCase {
  std::string name;
  int viewCh;
  std::vector<std::string> devices;
  // Trace lines of the re-attach's first request (tagged with the device number; the search
  // tagged with the slot) and of a read. Two reads after it come from the run: the
  // re-attach itself sends at most one.
  std::string reattached;
  std::string read;
  int32_t (*reading)(const EngineRun&);
};
void PrintTo(const ReattachCase& c, std::ostream* os) {
  *os << c.name;
}

class SamplingReattach : public testing::TestWithParam<ReattachCase> {};

TEST_P(SamplingReattach, TakesARepluggedDeviceBackWhileTheRunGoesOn) {
  const ReattachCase& c = GetParam();
  SimulatedDevices sim(c.devices);
  EngineRun run(c.viewCh);
  run.io.reattacher.interval = std::chrono::milliseconds(20);
  run.probes.reattacher.interval = std::chrono::milliseconds(20);
  const std::string device = c.read.substr(0, c.read.find(' ') + 1);
  const auto reattachedAndRead = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : sim.trace()) {
      if (line.starts_with(device)) lines.push_back(line);
    }
    // Two reads after the re-attach, whatever tags the run gives its requests.
    const auto reattached = std::find(lines.begin(), lines.end(), c.reattached);
    return std::count_if(reattached, lines.end(),
                         [&](const std::string& line) { return line.starts_with(c.read); }) >= 2;
  };
  run.runUntil([&](int) { return reattachedAndRead(); });
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(c.reading(run), 0x33);
}

// Device 3 is unplugged after a few replies and comes back 200 ms later as a fresh device, again
// and again, beside device 0 that always answers.
INSTANTIATE_TEST_SUITE_P(
    Loops, SamplingReattach,
    testing::Values(
        ReattachCase{"Digital",
                     3,
                     {"io:0,port=counter", "io:3,port=fixed:0x33,disconnect=6,replug=200"},
                     "01-io-3 F8 03",
                     "01-io-3 20 ",
                     [](const EngineRun& run) { return run.io.USBIO_J1_Data.get(3); }},
        ReattachCase{"Analog",
                     4,
                     {"probe:0,pin0=ramp:1", "probe:3,pin0=fixed:0x33,disconnect=5,replug=200"},
                     "01-probe-3 14 03",
                     "01-probe-3 15 ",
                     [](const EngineRun& run) { return run.probes.USBProbe_AN_Data.get(18); }}),
    [](const auto& instance) { return instance.param.name; });

// Rows on the clock with devices of five paces, each board counting its port reads: at every
// period no value is in two rows, a healthy board fills its cells, a slow one fills them as often
// as it answers, a silent one none, and one unplugged mid-run only before it went.
TEST(SamplingRun, EachBoardKeepsItsPaceAndNoValueIsLoggedTwice) {
  struct Board {
    const char* name;
    const char* spec;
    double leastFill;  // of the rows, by period: 1 ms, 10 ms, 0
    double leastFill10;
    double leastFill0;
  };
  const std::vector<Board> boards = {
      {"healthy", "io:0,port=counter", 0.95, 0.95, 0.95},
      // Two requests out, each answered after 20 ms.
      {"after 20 ms", "io:1,port=counter,delay=20", 0.9 * 2 / 20, 0.9, 0.9 / 20},
      {"every 50th reply 60 ms late", "io:2,port=counter,slow=50:60", 0.3, 0.4, 0.3},
      {"silent", "io:3,port=counter,silent=2", 0.0, 0.0, 0.0},
      {"unplugged", "io:4,port=counter,disconnect=300", 0.0, 0.0, 0.0},
  };
  std::vector<std::string> args = {"--delay", "1"};
  for (const Board& board : boards) args.emplace_back(board.spec);
  for (const int period : {1, 10, 0}) {
    SCOPED_TRACE("period " + std::to_string(period));
    // Fresh boards for each run: the silent and the unplugged one are used up.
    SimulatedDevices sim(args);
    EngineRun run(1);
    run.device.t_LogSave_Enable = 1;
    run.device.t_LogSampling = period;
    const int64_t wanted = period == 10 ? 150 : 1500;
    run.runUntil([&](int) { return run.engine.loggedRows() >= wanted; });
    ASSERT_FALSE(run.timedOut);
    std::vector<LogRow> rows;
    for (const QString& file : logFiles(run.logs.path())) {
      const std::vector<LogRow> more = readRows(file);
      rows.insert(rows.end(), more.begin(), more.end());
    }
    ASSERT_GE(static_cast<int64_t>(rows.size()), wanted);
    for (std::size_t d = 0; d < boards.size(); ++d) {
      SCOPED_TRACE(boards[d].name);
      std::optional<int> last;
      std::size_t filled = 0;
      for (const LogRow& row : rows) {
        ASSERT_EQ(row.fields.size(), 8 * static_cast<qsizetype>(boards.size()));
        const QStringList cells = row.fields.mid(8 * static_cast<qsizetype>(d), 8);
        if (cells.front().isEmpty()) {
          EXPECT_EQ(cells.join(QString()), QString()) << "a board's cells are all empty or none";
          continue;
        }
        int value = 0;
        for (const QString& bit : cells) value = value * 2 + bit.toInt();
        // The board counts every read (mod 256): a value logged twice would repeat.
        if (last) {
          EXPECT_NE(value, *last) << "at " << row.time;
        }
        last = value;
        ++filled;
      }
      const double fill = static_cast<double>(filled) / static_cast<double>(rows.size());
      EXPECT_GE(fill, period == 1    ? boards[d].leastFill
                      : period == 10 ? boards[d].leastFill10
                                     : boards[d].leastFill0);
      if (std::string(boards[d].name) == "silent") {
        EXPECT_EQ(filled, 0u);
      }
    }
    if (period > 0) {
      // On the clock: every row at a whole step of the period.
      for (const LogRow& row : rows) EXPECT_EQ(std::fmod(row.time, period), 0.0) << row.time;
    }
  }
}

TEST(SamplingRun, SilentDeviceIsShownLostAndLeavesItsCellsEmpty) {
  // Replies after 1 ms: the passes go on while the silent board is being given up (about half a
  // second), and at the devices' pace they stay within one log buffer.
  SimulatedDevices sim({"--delay", "1", "io:0,port=fixed:0x0F", "io:1,port=fixed:0xFF,silent=4"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 0;
  run.runUntil([&](int) { return run.surface.lostDevices[1]; });
  ASSERT_FALSE(run.timedOut);

  EXPECT_FALSE(run.surface.lostDevices[0]);
  EXPECT_TRUE(std::any_of(run.surface.statusTexts.begin(), run.surface.statusTexts.end(),
                          [](const QString& text) { return text.endsWith("応答なし: ch1"); }));
  for (int bit = 8; bit < 16; ++bit) EXPECT_EQ(run.surface.ledColours[bit], kLostBits) << bit;
  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_FALSE(rows.empty());
  // The first rows carry both devices; the last ones keep ch1's eight columns, empty.
  EXPECT_EQ(rows.front().fields, bitTexts(0x0F) + bitTexts(0xFF));
  EXPECT_EQ(rows.back().fields, bitTexts(0x0F) + QStringList(8, QString()));
}

// Whatever holds the window thread (a box, a dialog, an X server that does not answer), the
// passes go on: here a display refresh that does not return for 1.5 s.
TEST(SamplingRun, PassesGoOnWhileTheWindowThreadIsHeld) {
  SimulatedDevices sim({"io:0,port=counter", "io:1,port=fixed:0x3C"});
  EngineRun run(3);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 10;
  constexpr int kHeldMs = 1500;
  run.runUntil([&](int n) {
    if (n == 2) std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
    return n == 4;
  });
  ASSERT_FALSE(run.timedOut);

  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_GE(rows.back().time, kHeldMs);
  double longest = 0.0;
  for (std::size_t r = 1; r < rows.size(); ++r)
    longest = std::max(longest, rows[r].time - rows[r - 1].time);
  EXPECT_LT(longest, kHeldMs / 3) << rows.size() << " rows";
  // The refresh after the hold shows readings of a pass taken during it.
  EXPECT_EQ(run.surface.valueTexts.at(1), QStringLiteral("60"));
}

// A device that stops answering feeds no statistics from the passes it missed, before it is
// declared lost as after: a refresh that finds its last pass failed leaves them alone.
TEST(SamplingRun, StatisticsTakeOnlyValuesRead) {
  SimulatedDevices sim({"io:0,port=fixed:0x0F", "io:1,port=fixed:0xFF,silent=12"});
  EngineRun run(3);
  run.device.usbio_analysis.set(0, 1);
  run.device.usbio_analysis.set(1, 1);
  // Channel 1's count at each refresh, until it is shown lost.
  std::vector<int32_t> counts;
  const int refreshes = run.runUntil([&](int) {
    counts.push_back(run.io.USBIO_ValueAVG_count.get(1));
    return run.surface.lostDevices[1];
  });
  ASSERT_FALSE(run.timedOut);
  EXPECT_GE(run.io.USBIO_ValueAVG_count.get(0), refreshes - 2);
  // The refreshes after its first failed pass, the one that shows it lost among them, count
  // nothing more.
  std::size_t still = 0;
  while (still + 1 < counts.size() && counts[counts.size() - 2 - still] == counts.back()) ++still;
  EXPECT_GE(still, 2u) << "counted at every refresh until lost: " << counts.back();
}

TEST(SamplingRun, RunWithoutDevicesLogsOnPeriod) {
  SimulatedDevices sim({"hid:1234:5678"});
  EngineRun run(1);
  ASSERT_EQ(run.io.FindDevice, 0);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 50;
  run.runRefreshes(12);
  ASSERT_FALSE(run.timedOut);

  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_GE(rows.size(), 4u);
  std::vector<double> gaps;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    gaps.push_back(rows[r].time - rows[r - 1].time);
    EXPECT_GE(gaps.back(), 50.0) << "row " << r;
  }
  // The loop sleeps between rows and must wake in time for the next one: a loop that slept its
  // whole idle limit past each row would be late on every row, not on a few that a loaded
  // machine delays.
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], 60.0);
}

TEST(SamplingRun, RunWithoutDevicesAndPeriodZeroDoesNotSpin) {
  SimulatedDevices sim({"hid:1234:5678"});
  EngineRun run(1);
  run.device.t_LogSave_Enable = 1;
  run.device.t_LogSampling = 0;
  const int refreshes = run.runRefreshes(5);
  ASSERT_FALSE(run.timedOut);

  // Passes that read nothing sleep a step of the clock unless an event (a display refresh, the
  // run's start) wakes them: a spinning loop would log thousands of rows here.
  const QStringList files = logFiles(run.logs.path());
  ASSERT_EQ(files.size(), 1);
  const std::vector<LogRow> rows = readRows(files.front());
  ASSERT_GE(rows.size(), 10u);
  const double span = rows.back().time - rows.front().time;
  EXPECT_LE(static_cast<double>(rows.size()), span + 1 + refreshes + 4);
}

TEST(SamplingRun, CreatesItsOwnProbeObjectWhenNoneWasSet) {
  SimulatedDevices sim({"io:0"});
  EngineRun run(1);
  run.engine.USB_Probe = nullptr;
  run.device.t_LogSave_Enable = 1;
  run.runRefreshes(1);
  ASSERT_FALSE(run.timedOut);
  ASSERT_NE(run.engine.USB_Probe, nullptr);
  EXPECT_EQ(run.engine.USB_Probe->max_device, 8);
  EXPECT_EQ(logFiles(run.logs.path()).size(), 1);
}

}  // namespace
}  // namespace kestrine
