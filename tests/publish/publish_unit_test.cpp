// Settings, payloads, ledger and the backlog reader, without a broker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>

#include "logging/journal_recovery.h"
#include "logging/run_journal.h"
#include "logging/segment_hold.h"
#include "publish/backlog.h"
#include "publish/json_payload.h"
#include "publish/publish_ledger.h"
#include "publish/publish_settings.h"
#include "publish/publish_status.h"
#include "publish_fixture.h"
#include "tests/support/as_other_user.h"

namespace kestrine::publish {
namespace {

// Checks how publishing reads its settings and files, renders payloads, records its progress and
// walks a journal, with the tests playing the broker. The backlog tests write rows through
// RunJournal, let Backlog::poll() pick them up, take messages with next() and answer with
// acknowledged(). A segment file goes only when its log is reported durable and its rows are
// acknowledged or given up, so these tests watch which files remain. setSegmentHold() is given a
// pointer to a local Backlog and must be cleared before that object dies. writeFile() sets the
// mode with chmod, so the umask cannot alter it.
void writeFile(const QString& path, const QByteArray& bytes, int mode) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
}

TEST(PublishSettings, ReadsTheIniKeysAndKeepsDefaultsForMissingOnes) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("publish.conf"));
  writeFile(path,
            "[mqtt]\nurl=mqtts://broker.example:8884\nstation=line1-pc3\nusername=kes\n"
            "password_file=/run/pw\nca_file=/etc/ca.pem\nformat=sparkplug\nbacklog_mb=16\n",
            0644);
  const PublishSettings settings = loadPublishSettings(path);
  EXPECT_EQ(settings.url, u"mqtts://broker.example:8884");
  EXPECT_EQ(settings.station, u"line1-pc3");
  EXPECT_EQ(settings.username, u"kes");
  EXPECT_EQ(settings.passwordFile, u"/run/pw");
  EXPECT_EQ(settings.caFile, u"/etc/ca.pem");
  EXPECT_EQ(settings.format, PayloadFormat::Sparkplug);
  // The file above has no group key, so this is the default.
  EXPECT_EQ(settings.group, u"kestrine");
  EXPECT_EQ(settings.backlogMb, 16);
  EXPECT_TRUE(settings.enabled());

  const PublishSettings missing = loadPublishSettings(dir.filePath(QStringLiteral("none.conf")));
  EXPECT_FALSE(missing.enabled());
  // Without a file publishing is off, yet a station name is still filled in.
  EXPECT_FALSE(missing.station.isEmpty());
  EXPECT_EQ(missing.backlogMb, 1024);
}

TEST(PublishSettings, SavedSettingsReadBackAndLeaveNoScratchFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("publish.conf"));
  PublishSettings settings;
  settings.url = QStringLiteral("mqtt://127.0.0.1:1883");
  settings.station = QStringLiteral("st-1");
  // Nothing exists at this path: saving stores the path and does not need the file.
  settings.passwordFile = QStringLiteral("/home/x/pw");
  settings.backlogMb = 7;
  QString error;
  ASSERT_TRUE(savePublishSettings(path, settings, &error)) << error.toStdString();
  EXPECT_EQ(loadPublishSettings(path), settings);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("publish.conf")});
}

TEST(PublishSettings, BrokerUrls) {
  struct Case {
    const char* url;
    bool valid;
    bool tls;
    const char* host;
    int port;
  };
  for (const Case& c :
       {Case{"mqtt://127.0.0.1:1883", true, false, "127.0.0.1", 1883},
        Case{"mqtts://host.example", true, true, "host.example", 8883},
        Case{"mqtt://h", true, false, "h", 1883}, Case{"http://h:80", false, false, "", 0},
        Case{"mqtt://", false, false, "", 0}, Case{"", false, false, "", 0}}) {
    const BrokerAddress address = parseBrokerUrl(QString::fromUtf8(c.url));
    EXPECT_EQ(address.valid, c.valid) << c.url;
    // The other fields of a refused address are not checked; the values in those cases are only
    // fillers.
    if (!c.valid) continue;
    EXPECT_EQ(address.tls, c.tls) << c.url;
    EXPECT_EQ(address.host, QString::fromUtf8(c.host)) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
  }
}

TEST(PublishSettings, PasswordFileReadableByOthersIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("pw"));
  QString password;
  Reason error;
  // The line end that an editor leaves behind the password is not part of it: the value read back
  // is the bare word.
  writeFile(path, "s3cret\n", 0600);
  ASSERT_TRUE(readPasswordFile(path, &password, &error)) << error.system.toStdString();
  EXPECT_EQ(password, u"s3cret");
  // Each mode grants something beyond the owner: 0640 lets the group read, 0604 all others, 0660
  // lets the group read and write.
  for (const int mode : {0640, 0604, 0660}) {
    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
    EXPECT_FALSE(readPasswordFile(path, &password, &error)) << mode;
    // The variable still held the password from the successful read, so this shows that a refused
    // read clears it rather than leaving the old value.
    EXPECT_TRUE(password.isEmpty());
    EXPECT_FALSE(error.shown.contains(u"s3cret"));
    EXPECT_FALSE(error.system.contains(u"s3cret"));
    EXPECT_TRUE(error.shown.contains(u"chmod 600")) << error.shown.toStdString();
  }
  EXPECT_FALSE(readPasswordFile(dir.filePath(QStringLiteral("missing")), &password, &error));
  EXPECT_TRUE(error.shown.contains(u"ファイルまたはフォルダがありません"))
      << error.shown.toStdString();
  // A named pipe is refused at once, not waited on for a writer.
  const QString pipe = dir.filePath(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  EXPECT_FALSE(readPasswordFile(pipe, &password, &error));
  EXPECT_TRUE(error.shown.contains(u"通常のファイルではありません")) << error.shown.toStdString();
  // An empty path means that no password file is configured, which counts as success and not as a
  // missing file.
  EXPECT_TRUE(readPasswordFile(QString(), &password, &error));
}

// publish.conf and the files it names come from outside: anything but a regular file within the
// settings cap is refused at once with its reason (publishing off) and left as it is.
TEST(PublishSettings, FilesThatAreNoRegularFileOrTooLargeAreRefusedAndLeftAsTheyAre) {
  QTemporaryDir dir;
  // A temporary folder is open to its owner only. Another user must be able to pass through it, or
  // the locked file at the end would be refused because of the folder and not because of its own
  // mode.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QByteArray good = "[mqtt]\nurl=mqtt://broker.example:1883\n";
  const struct {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* reason;  // empty: read
  } cases[] = {
      {"regular", [&](const QString& p) { writeFile(p, good, 0644); }, ""},
      {"FIFO",
       [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       "通常のファイルではありません"},
      {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); },
       "通常のファイルではありません"},
      {"sparse gigabyte",
       [&](const QString& p) {
         // Valid settings followed by zeros up to 1 GiB, with hardly any disk space used. The good
         // lines at the head must not be taken over from a file that is too large.
         writeFile(p, good, 0644);
         ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), off_t{1} << 30), 0);
       },
       "大きすぎます"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString conf = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".conf"));
    c.make(conf);
    Reason refused;
    const PublishSettings settings = loadPublishSettings(conf, &refused);
    // An empty reason marks the one case that is to be read, so this compares "publishing on" with
    // "no reason expected".
    EXPECT_EQ(settings.enabled(), *c.reason == 0);
    EXPECT_TRUE(refused.shown.contains(QString::fromUtf8(c.reason))) << refused.shown.toStdString();
    // Needed beside the line above, because any text contains the empty string: for the regular
    // file only this check notices an unexpected reason.
    EXPECT_EQ(refused.isEmpty(), *c.reason == 0);
    EXPECT_TRUE(QFileInfo::exists(conf));
    // The TLS files the same way, before the TLS library would open them blocking.
    PublishSettings tls;
    // The content is no certificate, yet the regular file passes: this check looks at what kind of
    // file it is and how large, and leaves the content to the TLS library.
    tls.caFile = conf;
    Reason tlsRefused;
    EXPECT_EQ(checkTlsFiles(tls, &tlsRefused), *c.reason == 0);
    EXPECT_TRUE(tlsRefused.shown.contains(QString::fromUtf8(c.reason)));
  }
  // No permission to read: refused with the system's reason.
  const QString locked = dir.filePath(QStringLiteral("locked.conf"));
  writeFile(locked, good, 0);
  // Root may read a file of mode 0, so under root the refusal would not happen; the check
  // therefore goes through the other-user helper.
  EXPECT_TRUE(test::holdsAsOtherUser([&] {
    Reason refused;
    return !loadPublishSettings(locked, &refused).enabled() &&
           refused.shown.startsWith(u"locked.conf を使いません: ");
  }));
}

TEST(PublishLedger, AFifoInItsPlaceIsRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("run-x.kpub"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  PublishLedger ledger;
  QString error;
  // Opening a FIFO for reading normally blocks until a writer appears, so if the ledger opened it
  // that way this test would hang instead of failing.
  EXPECT_FALSE(ledger.open(path, &error));
  EXPECT_TRUE(error.contains(u"not a regular file")) << error.toStdString();
}

// Builds a journal row from its time and pairs of value and presence; a false presence makes the
// cell empty whatever its value.
JournalRow row(double time, std::initializer_list<std::pair<double, bool>> cells) {
  JournalRow out;
  out.time = time;
  for (const auto& [value, present] : cells) out.cells.push_back({value, present});
  return out;
}

TEST(JsonPayload, RowsCarryTheLogValuesWithNullForEmptyCells) {
  // The values are chosen for their text form. 0.1 + 0.2 is 0.30000000000000004 as a double and
  // must come out as 0.3, and 1e300 * 1e300 overflows to infinity, which JSON cannot express, so
  // it becomes null like an empty cell.
  const std::vector<JournalRow> rows = {
      row(0, {{1, true}, {0, true}, {0, false}}),
      row(1000, {{0.1 + 0.2, true}, {-1e-20, true}, {0, false}}),
      row(123456789, {{1e300 * 1e300, true}, {12, true}, {3, true}})};
  // The time leads each row, followed by its cells. The sequence number and the first row are
  // passed in separately; neither is worked out from the rows.
  EXPECT_EQ(rowsPayload(QStringLiteral("20261217093000123-42"), 7, 2000, rows),
            R"({"run":"20261217093000123-42","seq":7,"first":2000,"rows":[[0,1,0,null],)"
            R"([1000,0.3,-1e-20,null],[123456789,null,12,3]]})");
  EXPECT_EQ(statusPayload(true), R"({"state":"online"})");
  EXPECT_EQ(statusPayload(false), R"({"state":"offline"})");
}

TEST(JsonPayload, RunNamesEveryColumnWithItsDeviceAndComment) {
  // The run id holds the start in UTC, 09:30:00.123, while the payload tells local time with its
  // offset. Fixing the zone makes that 18:30:00.123+09:00 on any machine.
  qputenv("TZ", "Asia/Tokyo");
  LogLayout layout;
  layout.kind = LogLayout::Kind::Channel;
  layout.viewMode = 3;
  layout.loggingPeriod = 100;
  // The empty fourth title yields no column: the payload lists the time, ch0 and ch5 only.
  layout.titles = {QStringLiteral("経過時間 [ms]"), QStringLiteral("ch0"), QStringLiteral("ch5"),
                   QString()};
  layout.cells = 2;
  layout.devices = {0, 5};
  layout.groupComments = {QStringLiteral("圧力 \"A\""), QStringLiteral("tab\there")};
  EXPECT_EQ(runPayload(QStringLiteral("20261217093000123-42"), layout),
            R"({"run":"20261217093000123-42","start":"2026-12-17T18:30:00.123+09:00",)"
            R"("view_mode":3,"logging_period_ms":100,"columns":[{"title":"経過時間 [ms]"},)"
            R"({"title":"ch0","device":0,"comment":"圧力 \"A\""},)"
            R"({"title":"ch5","device":5,"comment":"tab\u0009here"}]})");
  // The environment belongs to the whole program, so the zone must not stay set for the tests that
  // follow.
  qunsetenv("TZ");
}

TEST(JsonPayload, AColumnTellsItsUnitOnlyWhereItHasOne) {
  qputenv("TZ", "Asia/Tokyo");
  LogLayout layout = test::driverLayout();
  // Units go by device, not by title: the first belongs to ch0, and the time column has none. An
  // empty unit leaves the key out instead of writing an empty text.
  layout.units = {QStringLiteral("V"), QString(), QStringLiteral("℃ \"x\""), QString()};
  EXPECT_EQ(runPayload(QStringLiteral("20261217093000123-42"), layout),
            R"({"run":"20261217093000123-42","start":"2026-12-17T18:30:00.123+09:00",)"
            R"("view_mode":3,"logging_period_ms":1,"columns":[{"title":"経過時間 [ms]"},)"
            R"({"title":"ch0","device":0,"comment":"a","unit":"V"},)"
            R"({"title":"ch3","device":3,"comment":"b"},)"
            R"({"title":"ch5","device":5,"comment":"c","unit":"℃ \"x\""},)"
            R"({"title":"ch9","device":9,"comment":"d"}]})");
  qunsetenv("TZ");
}

TEST(PublishLedger, ReadsBackWhatWasSyncedAndStopsAtADamagedTail) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("run-x.kpub"));
  {
    PublishLedger ledger;
    ASSERT_TRUE(ledger.open(path, nullptr));
    ledger.addRunAnnounced();
    ledger.addBatch({0, 0, 0, 0, 10});
    // The second batch starts at row 10, where the first one, of 10 rows, ended.
    ledger.addBatch({1, 0, 10, 10, 5});
    ledger.addAcknowledged(0);
    ledger.addGiveUp({1, 20, 40, 25});
    // The file is read back below, so the records must have reached it by now.
    ASSERT_TRUE(ledger.sync());
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  const LedgerState state = PublishLedger::parse(bytes);
  EXPECT_TRUE(state.runAnnounced);
  ASSERT_EQ(state.batches.size(), 2u);
  EXPECT_EQ(state.batches[1], (LedgerBatch{1, 0, 10, 10, 5}));
  EXPECT_EQ(state.acknowledged.size(), 1u);
  ASSERT_EQ(state.givenUp.size(), 1u);
  EXPECT_EQ(state.givenUp[0].rows, 25u);
  // A flipped byte in the third record ends the reading there.
  bytes[6 + 0 + 6 + 24 + 10] = static_cast<char>(bytes[6 + 6 + 24 + 10] ^ 0x40);
  // The first two records take 6 + 0 and 6 + 24 bytes, 36 in all, so offset 46 is byte 10 of the
  // third, the second batch. The batch before it survives; the acknowledgement behind it is
  // undamaged but no longer read.
  const LedgerState damaged = PublishLedger::parse(bytes);
  EXPECT_EQ(damaged.batches.size(), 1u);
  EXPECT_TRUE(damaged.acknowledged.empty());
  EXPECT_TRUE(PublishLedger::parse(bytes.left(bytes.size() - 3)).givenUp.empty());
}

TEST(PublishStatus, TextTellsConnectionReasonAndRows) {
  // The braces hold the connection, the reason as shown, the system's reason, the rows waiting and
  // the rows given up. Waiting rows are told even at 0, rows given up only when there are some.
  EXPECT_EQ(publishStatusText({true, {}, {}, 12, 0}), u"MQTT: 接続中 送信待ち 12 行");
  EXPECT_EQ(publishStatusText({false, QStringLiteral("接続を拒否されました"),
                               QStringLiteral("Connection refused"), 3, 0}),
            u"MQTT: 未接続 (接続を拒否されました: Connection refused) 送信待ち 3 行");
  EXPECT_EQ(publishStatusText({false, {}, {}, 0, 40}),
            u"MQTT: 未接続 送信待ち 0 行 保持上限により送信を断念した行 40");
}

TEST(SegmentNames, RunIdAndSequence) {
  QString run;
  int32_t sequence = 0;
  ASSERT_TRUE(
      parseSegmentName(QStringLiteral("run-20261217093000123-42-000003.kjr"), &run, &sequence));
  // The run id contains a hyphen itself, so the sequence is what follows the last one, read as a
  // number: 000003 gives 3.
  EXPECT_EQ(run, u"20261217093000123-42");
  EXPECT_EQ(sequence, 3);
  // Each name breaks one part of the form: a sequence of one digit, no run id, another prefix,
  // another suffix.
  for (const char* bad : {"run-x-3.kjr", "run-000003.kjr", "seg-a-000001.kjr", "run-a-000001.kpub"})
    EXPECT_FALSE(parseSegmentName(QString::fromUtf8(bad), &run, &sequence)) << bad;
}

// A run written through the real journal, read by the backlog, acknowledged by the test.
class BacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout.kind = LogLayout::Kind::Bit;
    layout.cells = 8;
    layout.titles = {QStringLiteral("経過時間 [ms]")};
    for (int k = 0; k < 8; ++k) layout.titles.append(QStringLiteral("b%1").arg(k));
    layout.devices = {2};
    layout.groupWidth = 8;
    // Must come last, since the heads are built from the fields set above. A field changed later
    // without a new call would leave heads that do not match, and the journal would keep no run.
    test::matchHeads(layout);
  }
  QString journalFolder() const { return dir.filePath(QStringLiteral("journal")); }
  QString ledgerFolder() const { return dir.filePath(QStringLiteral("ledger")); }
  // Spreads the low 8 bits of the row number over the cells, lowest first: row 5 gives 1, 0, 1 and
  // then zeros. The pattern repeats after 256 rows, so only the time tells such rows apart.
  LogCells cellsOf(int i) const {
    LogCells cells(8);
    for (int k = 0; k < 8; ++k) cells[k] = {static_cast<double>((i >> k) & 1), true};
    return cells;
  }
  // Takes every ready message; acknowledges them when asked.
  std::vector<Outgoing> drain(Backlog& backlog, bool acknowledge,
                              std::chrono::steady_clock::time_point now) {
    std::vector<Outgoing> out;
    // The second look comes a batch interval later: the rows short of a full batch are due then.
    for (const auto at : {now, now + Backlog::kBatchInterval}) {
      backlog.poll(at);
      while (auto message = backlog.next()) {
        // Has to happen before the move below, which leaves the message without its content.
        if (acknowledge) backlog.acknowledged(*message);
        out.push_back(std::move(*message));
      }
    }
    // The acknowledgements given after the last look take effect in a poll, such as the removal of
    // a finished segment, so one more is needed before a caller checks the files.
    backlog.poll(now + Backlog::kBatchInterval);
    return out;
  }
  QTemporaryDir dir;
  LogLayout layout;
};

TEST_F(BacklogTest, SegmentLeavesOnlyOnceItsLogIsDurableAndEveryBatchAcknowledged) {
  // A cap of 1 GiB is far above what these rows take, so none are given up here.
  Backlog backlog(journalFolder(), ledgerFolder(), int64_t{1} << 30);
  // From here on releasing a segment asks this backlog first, and the file stays as long as rows
  // of it are still to be acknowledged.
  setSegmentHold(&backlog);
  RunJournal journal(journalFolder());
  journal.startRun(layout, dir.path());
  for (int i = 0; i < 2500; ++i) journal.appendRow(i, cellsOf(i));
  const QString first = journal.endSegment();
  for (int i = 2500; i < 2600; ++i) journal.appendRow(i, cellsOf(i));
  // The journal writes on a thread of its own. Waiting for the first segment fixes its batches,
  // while the 100 rows of the second may or may not be there yet; hence "at least 4" messages
  // below.
  journal.waitEnded(first);
  auto now = std::chrono::steady_clock::now();

  std::vector<Outgoing> sent = drain(backlog, false, now);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0].kind, Outgoing::Kind::RunInfo);
  // 2500 rows of the first segment: 1000, 1000, 500, never across the segment's end.
  EXPECT_EQ(sent[1].batch, (LedgerBatch{0, 0, 0, 0, 1000}));
  EXPECT_EQ(sent[2].batch, (LedgerBatch{1, 0, 1000, 1000, 1000}));
  EXPECT_EQ(sent[3].batch, (LedgerBatch{2, 0, 2000, 2000, 500}));
  // A row's time equals its number here, so the last of the 500 rows in this batch must be 2499.
  EXPECT_EQ((*sent[3].rows)[sent[3].rowBegin + 499].time, 2499);

  // Log durable, nothing acknowledged: kept.
  journal.release(first);
  EXPECT_TRUE(QFile::exists(first));
  for (const Outgoing& message : sent) backlog.acknowledged(message);
  // The log was released earlier, so the acknowledgements were the last thing missing; the file
  // goes at the next poll, not inside acknowledged().
  backlog.poll(now);
  EXPECT_FALSE(QFile::exists(first));

  // Acknowledged first, log durable afterwards: the log writer deletes it.
  journal.endRun();
  // The clock is moved by hand and no real time passes: poll() sees only the moment it is given.
  now += std::chrono::milliseconds(200);
  // The second segment's rows, however the journal thread had written them at the first look,
  // follow on without a gap.
  uint64_t next = 2500;
  // Row numbers run through the whole run and do not restart with a segment, so the second segment
  // begins at 2500.
  for (const Outgoing& message : sent) {
    if (message.kind == Outgoing::Kind::Rows && message.batch.segment == 1) {
      EXPECT_EQ(message.batch.first, next);
      next += message.batch.count;
    }
  }
  for (const Outgoing& message : drain(backlog, true, now)) {
    EXPECT_EQ(message.batch.first, next);
    next += message.batch.count;
  }
  EXPECT_EQ(next, 2600u);
  // The first segment is gone, so the one name left in the folder is the second.
  const QString last = journalFolder() + u'/' + journalSegments(journalFolder()).value(0);
  EXPECT_TRUE(QFile::exists(last));
  // The run's last segment is known to be whole only once its log is durable.
  journal.release(last);
  backlog.poll(now);
  EXPECT_FALSE(QFile::exists(last));
  EXPECT_TRUE(QDir(ledgerFolder()).entryList(QDir::Files).isEmpty());
  setSegmentHold(nullptr);
}

// The run's description comes from the layout the journal kept: the units too, and none from a
// layout without them.
TEST_F(BacklogTest, TheRunDescriptionTellsTheUnitsTheJournalKept) {
  for (const bool withUnits : {true, false}) {
    SCOPED_TRACE(withUnits);
    QTemporaryDir folder;
    LogLayout values = test::driverLayout();
    // The second of the four devices is ch3, so only that column may carry a unit.
    if (withUnits) values.units = {QString(), QStringLiteral("kPa"), QString(), QString()};
    Backlog backlog(folder.filePath(QStringLiteral("journal")),
                    folder.filePath(QStringLiteral("ledger")), int64_t{1} << 30);
    RunJournal journal(folder.filePath(QStringLiteral("journal")));
    journal.startRun(values, folder.path());
    journal.appendRow(0, test::driverCells(0));
    journal.endRun();
    const std::vector<Outgoing> sent = drain(backlog, true, std::chrono::steady_clock::now());
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent[0].kind, Outgoing::Kind::RunInfo);
    ASSERT_TRUE(sent[0].layout);
    EXPECT_EQ(sent[0].layout->units, values.units);
    const std::string payload = runPayload(sent[0].runId, *sent[0].layout);
    // Searched with its quotes, so that only the key matches and not a word within some title.
    EXPECT_EQ(payload.find(R"("unit")") != std::string::npos, withUnits);
    if (withUnits) {
      EXPECT_NE(payload.find(R"({"title":"ch3","device":3,"comment":"b","unit":"kPa"})"),
                std::string::npos);
    }
  }
}

TEST_F(BacklogTest, RestartSendsTheUnacknowledgedBatchesAgainWithTheSameBoundaries) {
  QString segment;
  std::vector<Outgoing> before;
  {
    Backlog backlog(journalFolder(), ledgerFolder(), int64_t{1} << 30);
    RunJournal journal(journalFolder());
    journal.startRun(layout, dir.path());
    for (int i = 0; i < 1700; ++i) journal.appendRow(i, cellsOf(i));
    segment = journal.endRun();
    before = drain(backlog, false, std::chrono::steady_clock::now());
    ASSERT_EQ(before.size(), 3u);
    // The 1700 rows made three messages: the run's description, a batch of 1000 and one of 700.
    // Acknowledging the first and the last leaves a gap, the batch of 1000, which alone must come
    // back after the restart.
    backlog.acknowledged(before[0]);
    backlog.acknowledged(before[2]);
    backlog.poll(std::chrono::steady_clock::now());
  }
  // The earlier backlog is gone, so this one knows of batches and acknowledgements only through
  // the two folders.
  Backlog again(journalFolder(), ledgerFolder(), int64_t{1} << 30);
  setSegmentHold(&again);
  const std::vector<Outgoing> after = drain(again, true, std::chrono::steady_clock::now());
  ASSERT_EQ(after.size(), 1u);
  // The broker may have it: sent again, it is told so (Sparkplug marks it historical).
  for (const Outgoing& message : before) EXPECT_FALSE(message.resent);
  EXPECT_TRUE(after[0].resent);
  EXPECT_EQ(after[0].batch, before[1].batch);
  EXPECT_EQ(after[0].runId, before[1].runId);
  for (uint32_t i = 0; i < after[0].batch.count; ++i)
    EXPECT_EQ((*after[0].rows)[after[0].rowBegin + i], (*before[1].rows)[before[1].rowBegin + i]);
  // All is acknowledged, but the log has not been reported as written, so the segment must stay
  // until the next line does that.
  EXPECT_TRUE(QFile::exists(segment));
  discardJournalSegment(segment);
  again.poll(std::chrono::steady_clock::now());
  EXPECT_FALSE(QFile::exists(segment));
  setSegmentHold(nullptr);
}

TEST_F(BacklogTest, PastTheCapTheOldestRowsAreGivenUpButALogPendingSegmentStays) {
  // A cap of 1 byte: everything read is given up, nothing is sent.
  Backlog backlog(journalFolder(), ledgerFolder(), 1);
  setSegmentHold(&backlog);
  RunJournal journal(journalFolder());
  journal.startRun(layout, dir.path());
  for (int i = 0; i < 300; ++i) journal.appendRow(i, cellsOf(i));
  const QString first = journal.endSegment();
  for (int i = 300; i < 500; ++i) journal.appendRow(i, cellsOf(i));
  const QString last = journal.endRun();
  const auto now = std::chrono::steady_clock::now();
  backlog.poll(now);
  backlog.poll(now);
  while (auto message = backlog.next()) EXPECT_NE(message->kind, Outgoing::Kind::Rows);
  // Both segments count, 300 and 200 rows.
  EXPECT_EQ(backlog.rowsGivenUp(), 500u);
  EXPECT_EQ(backlog.rowsWaiting(), 0u);
  // The log files decide: a segment whose log is not written stays.
  EXPECT_TRUE(QFile::exists(first));
  journal.release(first);
  // Rows given up are settled just as acknowledged ones are, so the release removes the file at
  // once, without another poll.
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_TRUE(QFile::exists(last));
  setSegmentHold(nullptr);
}

// A segment larger than the whole cap keeps its newest batch, now and after a restart.
TEST_F(BacklogTest, ASegmentLargerThanTheCapKeepsItsNewestRows) {
  RunJournal journal(journalFolder());
  journal.startRun(layout, dir.path());
  for (int i = 0; i < 3000; ++i) journal.appendRow(i, cellsOf(i));
  const QString segment = journal.endRun();
  // The 3000 rows make three batches of about a third of the file each. Two of them, about 0.67 of
  // its size, exceed a cap of 0.6, so only the newest fits.
  const auto cap = static_cast<int64_t>(static_cast<double>(QFileInfo(segment).size()) * 0.6);
  // Its sequence number is 2: the two batches given up before it keep the numbers 0 and 1.
  const LedgerBatch newest{2, 0, 2000, 2000, 1000};
  {
    Backlog backlog(journalFolder(), ledgerFolder(), cap);
    backlog.poll(std::chrono::steady_clock::now());
    std::vector<LedgerBatch> sent;
    while (auto message = backlog.next())
      if (message->kind == Outgoing::Kind::Rows) sent.push_back(message->batch);
    EXPECT_EQ(sent, std::vector<LedgerBatch>{newest});
    EXPECT_EQ(backlog.rowsGivenUp(), 2000u);
  }
  Backlog again(journalFolder(), ledgerFolder(), cap);
  std::vector<LedgerBatch> sent;
  for (const Outgoing& message : drain(again, false, std::chrono::steady_clock::now()))
    if (message.kind == Outgoing::Kind::Rows) sent.push_back(message.batch);
  EXPECT_EQ(sent, std::vector<LedgerBatch>{newest});
  // The 2000 rows were given up by the earlier backlog; the new one neither sends them nor counts
  // them again.
  EXPECT_EQ(again.rowsGivenUp(), 0u);
}

TEST_F(BacklogTest, ASegmentKeptForPublishingIsNotWrittenAgainByTheNextStart) {
  QString segment;
  {
    Backlog backlog(journalFolder(), ledgerFolder(), int64_t{1} << 30);
    setSegmentHold(&backlog);
    RunJournal journal(journalFolder());
    // Nothing creates this folder beforehand, so its absence later shows that the recovery wrote
    // no log files.
    journal.startRun(layout, dir.filePath(QStringLiteral("logs")));
    for (int i = 0; i < 10; ++i) journal.appendRow(i, cellsOf(i));
    segment = journal.endRun();
    // Its log file is durable (as the log writer says), the broker has nothing yet.
    journal.release(segment);
    // The hold points at the local backlog, so it has to be cleared before the scope ends and
    // destroys that object.
    setSegmentHold(nullptr);
  }
  Backlog again(journalFolder(), ledgerFolder(), int64_t{1} << 30);
  setSegmentHold(&again);
  // The mark that the log is written outlives the backlog that set it. Without it the recovery
  // below would take the kept segment for an unwritten log and write its rows a second time.
  EXPECT_TRUE(again.logWritten(segment));
  const JournalRecovery recovery = recoverJournal(journalFolder(), QDateTime::currentDateTime());
  EXPECT_TRUE(recovery.written.isEmpty());
  EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("logs"))).exists());
  EXPECT_TRUE(QFile::exists(segment));
  // Published and acknowledged: the segment and its mark go.
  drain(again, true, std::chrono::steady_clock::now());
  EXPECT_FALSE(QFile::exists(segment));
  EXPECT_FALSE(again.logWritten(segment));
  EXPECT_TRUE(QDir(ledgerFolder()).entryList(QDir::Files).isEmpty());
  setSegmentHold(nullptr);
}

TEST_F(BacklogTest, ConnectionLostSendsTheUnacknowledgedAgainInOrder) {
  Backlog backlog(journalFolder(), ledgerFolder(), int64_t{1} << 30);
  RunJournal journal(journalFolder());
  journal.startRun(layout, dir.path());
  for (int i = 0; i < 2200; ++i) journal.appendRow(i, cellsOf(i));
  journal.endRun();
  const std::vector<Outgoing> first = drain(backlog, false, std::chrono::steady_clock::now());
  // The run's description and batches of 1000, 1000 and 200 rows.
  ASSERT_EQ(first.size(), 4u);
  // Index 0 is the description, so this acknowledges the batch with sequence number 1.
  backlog.acknowledged(first[2]);
  backlog.connectionLost();
  for (const Outgoing& message : first) EXPECT_FALSE(message.resent);
  std::vector<uint32_t> again;
  while (auto message = backlog.next()) {
    // The description has no batch of its own, so 99 stands for it in the list.
    again.push_back(message->kind == Outgoing::Kind::RunInfo ? 99 : message->batch.seq);
    EXPECT_TRUE(message->resent);
  }
  // The description comes first again, since the broker never confirmed it; number 1 is missing
  // because it was acknowledged before the connection was lost.
  EXPECT_EQ(again, (std::vector<uint32_t>{99, 0, 2}));
}

}  // namespace
}  // namespace kestrine::publish
